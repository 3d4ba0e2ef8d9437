#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/alerts/AlertNotices.h"
#include "engine/target/TargetList.h"
#include "session/ServiceLog.h"

class IClock;

// The scheduler's notices as lines of the service log, for a run without a
// desktop: a target that fails (warning), one that answers again (notice),
// and how each failure e-mail went (sent: notice; failed: warning).  With
// the verbose detail, LogNewEvents adds one line per event recorded.
class LogNotices final : public IAlertNotices {
 public:
  // clock gives the times that the lines tell.
  LogNotices(ServiceLog& log, const IClock& clock);

  void OnFailureModeEntered(const CTarget& target) override;
  void OnFailureModeLeft(const CTarget& target) override;
  void OnMailOutcome(const CTarget& target, const MailOutcome& outcome) override;

  // Writes a debug line for each event recorded in a target of targets since
  // the last call (at most one ring's worth); the first call only notes where
  // each target's history stands.  Does nothing unless the log shows debug
  // lines.
  void LogNewEvents(const TargetList& targets);

  // "Barn (198.18.1.6)", or the address alone when it is the display name.
  static std::string NameOf(const CTarget& target);

 private:
  ServiceLog& m_log;
  const IClock& m_clock;
  std::map<uint64_t, int32_t> m_failedSince;  // by target id: wall seconds it entered failure mode
  std::map<uint64_t, int64_t> m_seenEvents;   // by target id: events recorded when last looked at
};
