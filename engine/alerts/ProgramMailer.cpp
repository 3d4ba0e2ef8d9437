/*
 * Runs each e-mail's mail program on a worker thread and reports the outcome on the owner's
 * thread. Send registers a job under a number; the worker runs the process and posts the outcome
 * with that number, and Deliver finds the job, joins its thread and calls done. The job list has
 * no lock, so Send, Deliver and the destructor must all run on the owner's thread. Workers touch
 * only their own process and the posting function. Posted calls share a small Owner record that
 * outlives the mailer and tells them whether it still exists.
 */
#include "engine/alerts/ProgramMailer.h"

#include <signal.h>
#include <string.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/alerts/MailProcess.h"

// A job must not be destroyed while its worker is joinable, since std::thread would then end the
// program. Deliver and the destructor therefore join first.
struct ProgramMailer::Job {
  uint64_t nId = 0;
  std::function<void(const MailOutcome&)> done;
  std::unique_ptr<MailProcess> pProcess;  // null when nothing was run
  std::thread worker;                     // runs pProcess
};

namespace {

// 30000 gives "30 seconds", 1000 "1 second" and 1500 "1500 ms".
std::string SecondsText(int ms) {
  if (ms % 1000 != 0) return std::to_string(ms) + " ms";
  return ms == 1000 ? "1 second" : std::to_string(ms / 1000) + " seconds";
}

// The outcome of one run, its time still to be set.
MailOutcome OutcomeOf(const MailProcessResult& result, const std::string& program, int timeoutMs) {
  MailOutcome outcome;
  outcome.bSent = result.Accepted();
  if (outcome.bSent) {
    outcome.nExitStatus = 0;
    return outcome;
  }
  std::string reason;
  switch (result.end) {
    case MailProcessResult::End::exited:
      outcome.nExitStatus = result.nExitStatus;
      // Status 0 gets this far only when the input was not wholly read, because Accepted was
      // false. A non-zero status leaves reason empty, and the program's own error line then stands
      // alone.
      if (result.nExitStatus == 0) reason = "The mail program exited before it had read the whole message.";
      break;
    case MailProcessResult::End::signalled: {
      // Null for a number that has no description; the text then gives the number only.
      const char* name = sigdescr_np(result.nSignal);
      reason = "The mail program was ended by signal " + std::to_string(result.nSignal) +
               (name != nullptr ? std::string(" (") + name + ")" : std::string()) + ".";
      break;
    }
    case MailProcessResult::End::timedOut:
      reason = "The mail program did not finish within " + SecondsText(timeoutMs) + " and was stopped.";
      break;
    case MailProcessResult::End::cancelled: reason = "The e-mail was cancelled."; break;
    case MailProcessResult::End::notStarted: {
      const char* error = strerrordesc_np(result.nError);
      reason = "The mail program " + program + " could not be started" +
               (error != nullptr ? std::string(": ") + error : std::string()) + ".";
      break;
    }
    case MailProcessResult::End::lost: reason = "The mail program's exit status was lost."; break;
  }
  if (reason.empty()) {
    outcome.strError = result.strFirstErrorLine;
  } else if (result.strFirstErrorLine.empty()) {
    outcome.strError = reason;
  } else {
    outcome.strError = reason + " It said: " + result.strFirstErrorLine;
  }
  return outcome;
}

}  // namespace

ProgramMailer::ProgramMailer(std::function<MailProgramChoice()> lookUp, IClock& clock,
                             PostToOwner postToOwner, int sendTimeoutMs)
    : m_lookUp(std::move(lookUp)),
      m_clock(clock),
      m_postToOwner(std::move(postToOwner)),
      m_nSendTimeoutMs(sendTimeoutMs),
      m_pOwner(std::make_shared<Owner>(Owner{this})) {}

ProgramMailer::~ProgramMailer() {
  // Outcomes already posted find no mailer and are dropped.
  m_pOwner->pMailer = nullptr;
  // All are cancelled before the first join, so the programs stop side by side and the wait does
  // not add up job by job.
  for (const auto& job : m_jobs) {
    if (job->pProcess) job->pProcess->Cancel();
  }
  // Workers still use m_postToOwner until they end, so they must be joined before the members are
  // destroyed.
  for (const auto& job : m_jobs) {
    if (job->worker.joinable()) job->worker.join();
  }
}

void ProgramMailer::Send(const CMapiMessage& message, std::function<void(const MailOutcome&)> done) {
  auto job = std::make_unique<Job>();
  job->nId = m_nNextJob++;
  job->done = std::move(done);
  const uint64_t id = job->nId;
  std::shared_ptr<Owner> owner = m_pOwner;
  // The outer lambda may hold this, because the destructor joins the workers that call it. The
  // inner one can run after the mailer is gone, so it holds only the shared Owner and the job
  // number.
  auto deliverLater = [this, owner, id](MailOutcome outcome) {
    m_postToOwner([owner, id, outcome = std::move(outcome)]() mutable {
      if (owner->pMailer != nullptr) owner->pMailer->Deliver(id, std::move(outcome));
    });
  };

  // The program and the message are settled here, on the caller's thread:
  // the look-up and the clock belong to it.
  const MailProgramChoice choice = m_lookUp();
  CMapiMail mail(choice.strPath, m_nSendTimeoutMs);
  MailCommand command;
  std::string whyNot;
  if (!mail.Logon()) {
    whyNot = MailProgramProblem(choice);
    // The look-up and Logon test the file separately, so it can vanish in between while choice
    // still says available. An empty whyNot would then be taken below as leave to run.
    if (whyNot.empty()) whyNot = "No mail program is available.";
  } else {
    mail.PrepareSend(message, m_clock, command, whyNot);
  }
  if (!whyNot.empty()) {
    MailOutcome outcome;
    outcome.strError = whyNot;
    m_jobs.push_back(std::move(job));
    deliverLater(std::move(outcome));
    return;
  }

  job->pProcess =
      std::make_unique<MailProcess>(command.strProgram, command.args, command.strInput, m_nSendTimeoutMs);
  try {
    // The worker gets a plain pointer to the process, which stays put when the job moves into
    // m_jobs. Program and timeout are copied, so a later SetSendTimeoutMs does not touch a run in
    // progress.
    job->worker = std::thread(
        [process = job->pProcess.get(), program = command.strProgram, timeoutMs = m_nSendTimeoutMs,
         deliverLater] { deliverLater(OutcomeOf(process->Run(), program, timeoutMs)); });
  } catch (const std::system_error&) {
    // No thread to be had: a failed send, not an exception in the caller.
    job->pProcess.reset();
    MailOutcome outcome;
    outcome.strError = "The mail program could not be run: no thread was available.";
    deliverLater(std::move(outcome));
  }
  // The worker may post its outcome before this line. That does no harm as long as postToOwner
  // queues the call, since Deliver cannot run on this thread until Send has returned.
  m_jobs.push_back(std::move(job));
}

void ProgramMailer::Deliver(uint64_t nJob, MailOutcome outcome) {
  const auto at =
      std::find_if(m_jobs.begin(), m_jobs.end(), [nJob](const auto& job) { return job->nId == nJob; });
  if (at == m_jobs.end()) return;
  // The job leaves the list before done is called, so done may call Send, which changes m_jobs,
  // and Pending no longer counts this message.
  std::unique_ptr<Job> job = std::move(*at);
  m_jobs.erase(at);
  // The worker posted this as its last act: the join does not wait.
  if (job->worker.joinable()) job->worker.join();
  // The time is that of delivery, read here because the clock belongs to the owner's thread.
  outcome.tTime = m_clock.WallSeconds();
  job->done(outcome);
}
