#pragma once

#include <functional>
#include <string>

#include "engine/Clock.h"
#include "engine/alerts/FailureMailer.h"

// Sends e-mail through the machine's mail program (see CMapiMail).  The
// program is looked up for every message, so a changed setting or a newly
// installed program takes effect without a restart.
class ProgramMailer final : public IFailureMailer {
 public:
  // mailProgram answers the path of the mail program ("" for none) when a
  // message is to go out.
  ProgramMailer(std::function<std::string()> mailProgram, IClock& clock,
                int sendTimeoutMs = MAIL_SEND_TIMEOUT_MS);

  void Send(const CMapiMessage& message, std::function<void(const MailOutcome&)> done) override;
  // How long the program may take over one message (tests).
  void SetSendTimeoutMs(int ms) { m_nSendTimeoutMs = ms; }

 private:
  std::function<std::string()> m_mailProgram;
  IClock& m_clock;
  int m_nSendTimeoutMs;
};
