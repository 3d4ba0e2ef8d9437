#pragma once

#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "engine/alerts/FailureMailer.h"

// A mailer that keeps what it is given.  By default every message is taken
// at once with the outcome m_outcome (or the next of m_nextOutcomes); with m_bAutoComplete off the messages
// wait until the test calls Complete.
class FakeFailureMailer final : public IFailureMailer {
 public:
  void Send(const CMapiMessage& message, std::function<void(const MailOutcome&)> done) override {
    m_sent.push_back(message);
    if (m_bAutoComplete) {
      MailOutcome outcome = m_outcome;
      if (!m_nextOutcomes.empty()) {
        outcome = m_nextOutcomes.front();
        m_nextOutcomes.pop_front();
      }
      done(outcome);
    } else {
      m_pending.push_back(std::move(done));
    }
  }

  // Ends the oldest waiting message with outcome.
  void Complete(const MailOutcome& outcome) {
    auto done = std::move(m_pending.front());
    m_pending.erase(m_pending.begin());
    done(outcome);
  }

  static MailOutcome Sent() { return {1700000000, true, 0, ""}; }
  static MailOutcome Failed(int status, const char* error) { return {1700000000, false, status, error}; }

  bool m_bAutoComplete = true;
  std::deque<MailOutcome> m_nextOutcomes;  // the outcomes of the next messages taken at once, in order
  MailOutcome m_outcome = Sent();          // and of every one after them
  std::vector<CMapiMessage> m_sent;
  std::vector<std::function<void(const MailOutcome&)>> m_pending;
};
