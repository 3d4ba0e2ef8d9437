/*
 * Words targets' failures, recoveries, failure e-mails and recorded events as lines of the service
 * log. The notice methods write as soon as they are called: entering failure mode keeps its start
 * under the target's id, and leaving it takes that entry out again to tell how long it lasted.
 * LogNewEvents works by polling instead, comparing each target's history ring with the count kept
 * from the previous call. A ring holds only so much, so events overwritten between two calls are
 * not told.
 */
#include "session/LogNotices.h"

#include <cstdio>

#include "engine/Clock.h"
#include "engine/alerts/MailOutcome.h"
#include "engine/ping/Pinger.h"
#include "engine/target/StoredText.h"
#include "engine/target/Target.h"

namespace {

// "3 h 4 min", "5 min 2 s", "12 s".
std::string DurationText(int64_t seconds) {
  // A wall clock set back between the two times gives a negative span, told as "0 s". 11045
  // seconds give 3 h and 184 % 60 = 4 min; the 5 s left over are dropped once there are hours.
  if (seconds < 0) seconds = 0;
  const int64_t h = seconds / 3600;
  const int64_t min = seconds / 60 % 60;
  const int64_t s = seconds % 60;
  if (h > 0) return std::to_string(h) + " h " + std::to_string(min) + " min";
  if (min > 0) return std::to_string(min) + " min " + std::to_string(s) + " s";
  return std::to_string(s) + " s";
}

// Events a target has recorded since its history was last cleared, as far
// as its ring tells: its position, plus a ring for every time it wrapped is
// unknown, so a wrapped ring counts from one full ring on.
int64_t EventsRecorded(const CTarget& t) {
  return t.m_bHistoryWrapped ? HISTORY_SIZE + t.m_nHistoryPos : t.m_nHistoryPos;
}

std::string EventText(const HistoryEntry& e, uint32_t nRttUs) {
  switch (e.wEvent) {
    case EVENT_GOOD_PING: {
      // Without a microsecond figure the entry's whole milliseconds are told; with one, 45 us
      // reads "0.045 ms".
      if (nRttUs == RTT_US_UNKNOWN) return "good ping, " + std::to_string(e.wValue) + " ms";
      char text[48];
      std::snprintf(text, sizeof text, "good ping, %.3f ms", nRttUs / 1000.0);
      return text;
    }
    case EVENT_BAD_PING: return std::string("bad ping, ") + CPinger::GetResultText(e.wValue);
    case EVENT_ENABLED: return "enabled";
    case EVENT_RUN: return "run";
    case EVENT_DISABLED: return "disabled";
    case EVENT_STOP: return "stop";
    default: return "event " + std::to_string(e.wEvent);
  }
}

}  // namespace

LogNotices::LogNotices(ServiceLog& log, const IClock& clock) : m_log(log), m_clock(clock) {}

std::string LogNotices::NameOf(const CTarget& target) {
  const std::string name = StoredTextToUtf8(target.GetDisplayName());
  const std::string address = StoredTextToUtf8(target.m_strIpAddress);
  return name == address || address.empty() ? name : name + " (" + address + ")";
}

void LogNotices::OnFailureModeEntered(const CTarget& target) {
  // A start time of 0 means none is set, so the failure counts from now.
  m_failedSince[target.m_nId] =
      target.m_tFailModeSince != 0 ? target.m_tFailModeSince : m_clock.WallSeconds();
  std::string text = NameOf(target) + " has failed: " + std::to_string(target.m_nBadPingsForFail) +
                     (target.m_nBadPingsForFail == 1 ? " bad ping" : " bad pings in a row");
  // NewestIndex needs a non-empty history. A newest entry of another kind holds no ping result, so
  // the reason is then left out.
  if (!target.IsHistoryEmpty()) {
    const HistoryEntry& last = target.m_history[static_cast<size_t>(target.NewestIndex())];
    if (last.wEvent == EVENT_BAD_PING)
      text += std::string(", the last: ") + CPinger::GetResultText(last.wValue);
  }
  m_log.Write(LogPriority::warning, text);
}

void LogNotices::OnFailureModeLeft(const CTarget& target) {
  std::string text = NameOf(target) + " answers again";
  const auto it = m_failedSince.find(target.m_nId);
  // Without a noted start the line goes out with no duration.
  if (it != m_failedSince.end()) {
    text += " after " + DurationText(static_cast<int64_t>(m_clock.WallSeconds()) - it->second) +
            " in failure mode";
    m_failedSince.erase(it);
  }
  m_log.Write(LogPriority::notice, text);
}

void LogNotices::OnMailOutcome(const CTarget& target, const MailOutcome& outcome) {
  const std::string about = "the failure e-mail about " + NameOf(target) + " to " + target.m_strEmail;
  if (outcome.bSent) {
    m_log.Write(LogPriority::notice, about + " was sent");
  } else {
    m_log.Write(LogPriority::warning, about + " could not be sent: " + MailFailureReason(outcome));
  }
}

void LogNotices::LogNewEvents(const TargetList& targets) {
  if (!m_log.Shows(LogPriority::debug)) return;
  for (int i = 0; i < targets.m_nTargets; ++i) {
    const CTarget& t = targets[i];
    const int64_t nNow = EventsRecorded(t);
    // emplace leaves an existing entry alone, so it->second is still the count of the previous
    // call.
    const auto [it, bFirst] = m_seenEvents.emplace(t.m_nId, nNow);
    if (bFirst) continue;
    int64_t nNew = nNow - it->second;
    // With the ring already wrapped, going from position HISTORY_SIZE - 2 to 3 lowers the count by
    // HISTORY_SIZE - 5; adding one ring gives the 5 new events.
    if (nNow < it->second) {
      // Either the ring came round once more, or the history was cleared
      // and starts again from nothing.
      nNew = t.m_bHistoryWrapped ? nNow + HISTORY_SIZE - it->second : nNow;
    }
    if (nNew > HISTORY_SIZE) nNew = HISTORY_SIZE;
    it->second = nNow;
    const std::string name = NameOf(t);
    for (int64_t k = nNew; k > 0; --k) {
      // The position is the slot written next, so k = 1 is the newest event and the lines run
      // oldest first. At position 3, k = 5 gives -2, whose remainder stays negative in C++; adding
      // HISTORY_SIZE makes it the second last slot.
      const int64_t index = ((t.m_nHistoryPos - k) % HISTORY_SIZE + HISTORY_SIZE) % HISTORY_SIZE;
      const size_t at = static_cast<size_t>(index);
      m_log.Write(LogPriority::debug, name + ": " + EventText(t.m_history[at], t.m_historyUs[at]));
    }
  }
}
