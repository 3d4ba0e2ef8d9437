#include "engine/alerts/FailureEmail.h"

#include "engine/target/StoredText.h"

namespace {

// A stored text as the UTF-8 the message declares: files from other systems
// hold Windows-1252.
std::string OrNotDefined(const std::string& stored) {
  return stored.empty() ? std::string("(not defined)") : StoredTextToUtf8(stored);
}

}  // namespace

CMapiMessage ComposeFailureEmail(const CTarget& target) {
  CMapiMessage message;
  message.m_To.push_back(target.m_strEmail);
  message.m_strSubject = FAILURE_EMAIL_SUBJECT;
  // Labels padded to 17 characters, lines ended by CR LF.
  message.m_strBody = "IP Address:      " + target.m_strIpAddress + "\r\n" +
                      "Description:     " + OrNotDefined(target.m_strDescription) + "\r\n" +
                      "URL:             " + OrNotDefined(target.m_strUrl) + "\r\n";
  return message;
}

bool IsMailAvailable(const std::string& mailProgram) {
  const CMapiMail mail(mailProgram);
  return mail.IsAvailable();
}
