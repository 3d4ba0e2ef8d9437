#include "engine/alerts/ProgramMailer.h"

#include <utility>

ProgramMailer::ProgramMailer(std::function<std::string()> mailProgram, IClock& clock, int sendTimeoutMs)
    : m_mailProgram(std::move(mailProgram)), m_clock(clock), m_nSendTimeoutMs(sendTimeoutMs) {}

void ProgramMailer::Send(const CMapiMessage& message, std::function<void(const MailOutcome&)> done) {
  MailOutcome outcome;
  CMapiMail mail(m_mailProgram(), m_nSendTimeoutMs);
  if (!mail.Logon()) {
    outcome.strError = "No mail program is available.";
  } else {
    outcome.bSent = mail.Send(message);
    if (outcome.bSent) outcome.nExitStatus = 0;
  }
  outcome.tTime = m_clock.WallSeconds();
  done(outcome);
}
