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

void SendFailureEmail(CTarget& target, const std::string& mailProgram, int sendTimeoutMs) {
  if (target.m_strEmail.empty()) return;
  const CMapiMessage message = ComposeFailureEmail(target);
  // A new sender for every e-mail: the mail program is looked for anew.
  CMapiMail mail(mailProgram, sendTimeoutMs);
  if (!mail.Logon()) return;
  mail.Send(message);
  // Set whether or not the send succeeded: the mail system was reached, and
  // a message it refused would be refused again on every later failure.
  target.m_bEmailSent = true;
}

bool IsMailAvailable(const std::string& mailProgram) {
  const CMapiMail mail(mailProgram);
  return mail.IsAvailable();
}
