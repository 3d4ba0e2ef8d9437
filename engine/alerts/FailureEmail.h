#pragma once

#include <string>

#include "engine/alerts/MapiMail.h"
#include "engine/target/Target.h"

// Subject of the failure e-mail.
constexpr const char* FAILURE_EMAIL_SUBJECT = "Quillmere Target Failure";

// The failure e-mail of target: to its m_strEmail, naming its IP address,
// description and URL ("(not defined)" for an empty description or URL).
// The description and URL are decoded from their stored bytes (see
// StoredTextToUtf8), so that the body is the UTF-8 its header declares.
CMapiMessage ComposeFailureEmail(const CTarget& target);

// Sends the failure e-mail of a target that has just entered failure mode
// through the mail program at mailProgram.  Nothing happens when the target
// has no address.  Once the logon has succeeded the target's m_bEmailSent is
// set, whether or not the mail program then accepted the message; when the
// mail program is not available the latch stays clear, so the next entry
// into failure mode tries again.  Silent: the result is the latch.
void SendFailureEmail(CTarget& target, const std::string& mailProgram,
                      int sendTimeoutMs = MAIL_SEND_TIMEOUT_MS);

// Whether e-mail can be sent at all: the start-up probe behind the main
// window's m_bMapiAvailable.
bool IsMailAvailable(const std::string& mailProgram);
