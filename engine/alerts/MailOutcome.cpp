/*
 * Picks the most specific text known for a failed mail, so the result is never empty.
 */
#include "engine/alerts/MailOutcome.h"

std::string MailFailureReason(const MailOutcome& outcome) {
  if (outcome.nExitStatus > 0) {
    const std::string status = "Exit status " + std::to_string(outcome.nExitStatus);
    return outcome.strError.empty() ? status + "." : status + ": " + outcome.strError;
  }
  // Status 0 or -1 gets here, and neither is printed as it would explain nothing.
  if (!outcome.strError.empty()) return outcome.strError;
  // Exit status 0 without the whole message taken, or nothing known.
  return outcome.nExitStatus == 0 ? "The mail program exited without taking the whole message."
                                  : "The mail program failed.";
}
