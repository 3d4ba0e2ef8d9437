#pragma once

#include <functional>

#include "engine/alerts/MailOutcome.h"
#include "engine/alerts/MapiMail.h"

// Sends e-mail without making its caller wait.  Send returns at once; done
// runs later on the thread that called Send (from its event loop), exactly
// once, unless the mailer is destroyed first.
class IFailureMailer {
 public:
  virtual ~IFailureMailer() = default;
  virtual void Send(const CMapiMessage& message, std::function<void(const MailOutcome&)> done) = 0;
};
