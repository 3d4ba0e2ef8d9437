#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "engine/Clock.h"
#include "engine/alerts/AlertNotices.h"
#include "engine/alerts/FailureMailer.h"
#include "engine/alerts/SoundPlayer.h"
#include "engine/ping/Pinger.h"
#include "engine/target/TargetList.h"

// What the scheduler needs from the window that hosts it.
class IMonitorHost {
 public:
  virtual void UpdateButtons() = 0;
  virtual void RefreshList() = 0;
  // Monitoring was switched on or off: start or stop the 200 ms timer that
  // calls MonitorTick, and show the Run button's caption and image for it.
  virtual void MonitoringChanged(bool bRunning) = 0;

 protected:
  ~IMonitorHost() = default;
};

// Period of the timer that drives MonitorTick.
constexpr int MONITOR_TICK_MS = 200;

// When a failure e-mail that the mail program refused is tried again while
// its target stays in failure mode: each delay counts from the refusal of
// the try before.  After the last, no more until the next failure.
constexpr std::array<uint32_t, 3> MAIL_RETRY_DELAYS_MS = {60000, 300000, 900000};

// A pass that finds the machine asleep for at least this long since the
// pass before (the tick count ran on, the monotonic counter did not) marks
// a suspend and resume in every target's history.
constexpr uint32_t RESUME_MIN_SLEEP_MS = 2000;

// Pings every enabled target of the group on its own interval, records the
// outcome, keeps the statistics and moves each target into and out of
// failure mode, raising the alerts on the way in.
//
// A pass sends the pings of every target that is due at once and returns;
// each outcome is applied when the ping engine hands it over, target by
// target, in the order of steps of one ping: record the event, count, the
// failure-mode machine, the alerts and the dialog's statistics; the list is
// refreshed once for all the outcomes that the engine hands over together.
// A ping that times out first sends its target's confirm burst, if it has
// one (TargetSide::nRetries), and ends when the burst does; after the
// failure-mode machine comes the link quality of the ping.  A target is
// never pinged again while its ping is in flight.  A ping in flight whose
// target stops being monitored (Stop, Remove, another group, a changed
// address, Close) is dropped with CancelPing: nothing of it is recorded,
// and the target's interval starts again from the next ping.  An outcome
// that arrives for a target that has gone finds nothing and is dropped too,
// and so does one for a target that is switched off.
//
// Beyond a single pass: a failure e-mail that the mail program refused is
// sent again after each of MAIL_RETRY_DELAYS_MS while its target stays in
// failure mode, enabled and wanting e-mail; and a pass that follows a
// suspend records it (see MonitorTick).
class CScheduler {
 public:
  // The three alerts leave through sound, mailer and notices.
  CScheduler(TargetList& targets, CPinger& pinger, IClock& clock, ISoundPlayer& sound, IFailureMailer& mailer,
             IAlertNotices& notices, IMonitorHost& host);
  ~CScheduler();

  CScheduler(const CScheduler&) = delete;
  CScheduler& operator=(const CScheduler&) = delete;

  // The Run button: starts monitoring when it is off, stops it when it is
  // on (dropping the pings in flight first).
  void OnRunStop();
  // One pass over the targets; the host calls it every MONITOR_TICK_MS while running.
  // When the machine slept since the pass before, every target's history
  // first gets EVENT_STOP at the time of that pass and EVENT_RUN now, so that
  // the sleep reads as a break, and the pings in flight across it are
  // dropped; the tick count includes the sleep, so every target whose
  // interval has passed is due in this very pass.
  void MonitorTick();

  // Switches target on or off, recording EVENT_ENABLED or EVENT_DISABLED.
  // Off cancels its ping in flight (also one whose outcome is being handed
  // over in the current batch), its e-mail retries and its failure notice:
  // after EVENT_DISABLED nothing of it moves until it is switched on again.
  void SetTargetEnabled(CTarget& target, bool bEnabled);

  // The due test of a pass: the interval of t has passed at tick now.
  static bool IsDue(const CTarget& t, uint32_t now);
  // The interval in seconds after which t is due again.
  static int IntervalSeconds(const CTarget& t);

  bool IsRunning() const { return m_bRunning; }

  // Drops target's ping in flight, if it has one.
  void CancelPing(CTarget& target);
  // Drops every ping in flight.
  void CancelAllPings();

  // Index of the target whose properties dialog is open, -1 for none: its
  // statistics are refreshed after each of its pings.
  int m_nDialogTarget = -1;

 private:
  void StartPing(CTarget& t);
  // The ping engine's outcome for the target with id nTargetId.
  void OnPingDone(uint64_t nTargetId, const PingOutcome& outcome);
  void ApplyOutcome(CTarget& t, const PingOutcome& outcome);
  // The index of the group's target with id nTargetId, -1 when it has gone.
  int IndexOf(uint64_t nTargetId) const;
  void CountBadPing(CTarget& t);
  static void CountGoodPing(CTarget& t, int32_t rtt);
  // Raises the two alerts of a target that has just entered failure mode.
  void RaiseAlerts(CTarget& t);
  // Hands the failure e-mail of t to the mailer.
  void SendFailureEmail(CTarget& t);
  // The mail program has finished with the failure e-mail of the target
  // with id nTargetId, which may have left the group meanwhile.
  void OnMailOutcome(uint64_t nTargetId, const MailOutcome& outcome);

  // What one ping cost in echo requests.
  struct PingPackets {
    uint8_t nSent;
    uint8_t nLost;
  };
  // The echo requests of one echo with this outcome: none when it failed
  // before it left (no socket, a refused send), else one, lost unless answered.
  static PingPackets PacketsOf(const PingOutcome& outcome);
  // The rest of target i's ping once its outcome is final: the record,
  // the counts and the failure-mode machine, then its quality, the
  // dialog's statistics and the list.
  void EndPing(int i, CTarget& t, const PingOutcome& outcome, PingPackets packets);

  // Link quality and the confirm burst (SchedulerQuality.cpp).
  //
  // After a time-out of t's echo, sends its confirm burst and answers true:
  // the ping then ends when the burst does.  False when t has no burst or
  // the ping did not time out.
  bool StartConfirmBurst(CTarget& t, const PingOutcome& outcome);
  // One echo of the burst of the target with id nTargetId has ended.
  void OnBurstEchoDone(uint64_t nTargetId, const PingOutcome& outcome);
  // Drops t's burst in flight, if it has one.
  void CancelBurst(CTarget& t);
  // The microsecond statistics, the packet counters, the round-trip
  // histogram, the quality window and its level, and what a change of the
  // level raises.
  void ApplyQuality(CTarget& t, const PingOutcome& outcome, PingPackets packets);
  void OnQualityChanged(CTarget& t, QualityLevel before);
  void OnQualityMailOutcome(uint64_t nTargetId, const MailOutcome& outcome);
  // bench/engine_monitor_bench.cpp times the steps of a ping on their own.
  friend struct SchedulerBenchAccess;
  // Retries of refused failure e-mails.
  // t is still failing, monitored and wanting its failure e-mail.
  bool StillWantsFailureEmail(const CTarget& t) const;
  // After an outcome of t's failure e-mail: plans the next retry, or none.
  void PlanMailRetry(const CTarget& t, const MailOutcome& outcome);
  void SendDueMailRetries(uint32_t now);

  // Suspend and resume: notes each pass, and records a resume when the
  // machine slept since the pass before.
  void NotePass(uint32_t now);
  void RecordResume(int32_t tBeforeSleep);

  TargetList& m_targets;
  CPinger& m_pinger;
  IClock& m_clock;
  ISoundPlayer& m_sound;
  IFailureMailer& m_mailer;
  IAlertNotices& m_notices;
  IMonitorHost& m_host;
  bool m_bRunning = false;
  bool m_bRefreshQueued = false;  // the list is refreshed once the current batch of outcomes is in

  // A refused failure e-mail waiting to be tried again.
  struct MailRetry {
    size_t nTried = 0;           // retries sent since the failure began
    uint32_t dwRefusedTick = 0;  // when the last try was refused
    bool bWaiting = false;       // a retry waits for its delay (false while one is with the mailer)
  };
  std::map<uint64_t, MailRetry> m_mailRetries;  // by target id

  // The pass before, while running (or Run): its tick, monotonic time and wall time.
  bool m_bPassSeen = false;
  uint32_t m_dwLastPassTick = 0;
  int64_t m_nLastPassMonoNs = 0;
  int32_t m_tLastPassWall = 0;
};
