#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Clock.h"
#include "engine/alerts/FailureMailer.h"
#include "engine/alerts/MapiMail.h"

// Hands call to the thread that owns a mailer, to be run there later (from
// its event loop).  Called from the mailer's worker threads, so it must be
// safe from any thread.  The window gives one that queues the call on its
// event loop; the engine tests give a queue that they drain.
using PostToOwner = std::function<void(std::function<void()> call)>;

// Sends e-mail through the machine's mail program (see CMapiMail and
// MailProcess) without making its caller wait.  Send composes the command on
// the calling thread, runs the program on a worker thread of its own, and
// brings the outcome back through postToOwner, where done runs.  The program
// is looked up for every message, so a changed setting or a newly installed
// program takes effect without a restart.
class ProgramMailer final : public IFailureMailer {
 public:
  // lookUp answers the mail program when a message is to go out; clock
  // gives the time of each outcome.
  ProgramMailer(std::function<MailProgramChoice()> lookUp, IClock& clock, PostToOwner postToOwner,
                int sendTimeoutMs = MAIL_SEND_TIMEOUT_MS);
  // Kills the mail programs still running (with their process groups),
  // waits for their threads and drops every outcome not yet delivered, so
  // that no done runs after it.  Never waits for a program's bound.
  ~ProgramMailer() override;
  ProgramMailer(const ProgramMailer&) = delete;
  ProgramMailer& operator=(const ProgramMailer&) = delete;

  // done always runs later, through postToOwner, even when nothing is run
  // (no mail program, a refused address).
  void Send(const CMapiMessage& message, std::function<void(const MailOutcome&)> done) override;
  // How long the program may take over one message, for the messages sent after.
  void SetSendTimeoutMs(int ms) { m_nSendTimeoutMs = ms; }
  // Messages whose outcome has not been delivered yet.
  size_t Pending() const { return m_jobs.size(); }

 private:
  struct Job;
  // What a posted outcome needs to find its mailer: null once it is gone.
  struct Owner {
    ProgramMailer* pMailer;
  };

  // Runs on the owner's thread: ends job nJob with outcome.
  void Deliver(uint64_t nJob, MailOutcome outcome);

  std::function<MailProgramChoice()> m_lookUp;
  IClock& m_clock;
  PostToOwner m_postToOwner;
  int m_nSendTimeoutMs;
  std::shared_ptr<Owner> m_pOwner;
  std::vector<std::unique_ptr<Job>> m_jobs;  // messages not yet delivered, oldest first
  uint64_t m_nNextJob = 1;
};
