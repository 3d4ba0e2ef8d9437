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

// Whether e-mail can be sent at all through the program at mailProgram.
bool IsMailAvailable(const std::string& mailProgram);
