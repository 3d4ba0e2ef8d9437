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

// Subject of the e-mail on critical link quality.
constexpr const char* QUALITY_EMAIL_SUBJECT = "Quillmere Target Quality Critical";

// The e-mail of a target whose link quality has become critical: to its
// m_strEmail, naming it as the failure e-mail does, then the figures of its
// quality window: loss in percent of the packets, mean round trip and
// jitter in ms with one decimal ("(none)" without a good ping or a pair of
// them), and the window's length.
CMapiMessage ComposeQualityEmail(const CTarget& target);

// Whether e-mail can be sent at all through the program at mailProgram.
bool IsMailAvailable(const std::string& mailProgram);
