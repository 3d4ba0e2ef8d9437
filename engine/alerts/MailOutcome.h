#pragma once

#include <cstdint>
#include <string>

// How the last e-mail of a target ended.  Kept in memory only: the row's
// tooltip and the properties dialog show it.
struct MailOutcome {
  int32_t tTime = 0;     // wall seconds when the outcome was known; 0 while none is
  bool bSent = false;    // the mail program took the message and exited with status 0
  int nExitStatus = -1;  // the program's exit status; -1 when it did not exit by itself or never ran
  std::string strError;  // why it failed: the first line of the program's error output, led by our
                         // reason when the program did not exit by itself or never ran; "" when sent
};

// Why a failed e-mail failed, as one text: the exit status, when the program
// exited with one other than 0, and strError ("Exit status 75: msmtp: cannot
// connect to ...", "Exit status 1.", "The mail program did not finish ...").
std::string MailFailureReason(const MailOutcome& outcome);
