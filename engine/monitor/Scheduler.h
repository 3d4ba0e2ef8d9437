#pragma once

#include <memory>

#include "engine/Clock.h"
#include "engine/alerts/AlertNotices.h"
#include "engine/alerts/FailureMailer.h"
#include "engine/alerts/SoundPlayer.h"
#include "engine/monitor/AlertGate.h"
#include "engine/monitor/FailureTriage.h"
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
// that arrives for a target that has gone finds nothing and is dropped too.
//
// Which alerts reach the user, and when, the alert gate decides (see
// CAlertGate): suppression, flapping and the parent.  With the triage on,
// a target about to enter failure mode first has its path probed and its
// failure decided against its parent; its alerts wait for both (a couple
// of seconds at most), so that they can tell where the path ends, and an
// unreachable target raises none of its own.
class CScheduler final : private IAlertSink {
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
  void MonitorTick();

  bool IsRunning() const { return m_bRunning; }

  // Drops target's ping in flight, if it has one.
  void CancelPing(CTarget& target);
  // Drops every ping in flight.
  void CancelAllPings();

  // Index of the target whose properties dialog is open, -1 for none: its
  // statistics are refreshed after each of its pings.
  int m_nDialogTarget = -1;

  // Alerts that stay switched on (SchedulerAlerts.cpp).
  //
  // Switches on the triage of failures: the path probe and the parent
  // check, with gatewayFor naming the gateway of the route to a target.
  void EnableTriage(GatewayLookup gatewayFor);
  // The user's commands on a target: acknowledge its failure (false when it
  // is not in failure mode), mute it until a time (wall seconds), unmute it.
  bool Acknowledge(CTarget& target);
  void Mute(CTarget& target, int64_t tUntil);
  void Unmute(CTarget& target);
  const Suppression& SuppressionOf(CTarget& target) { return m_gate.SuppressionOf(target); }

 private:
  // The interval in seconds after which t is due again.
  static int IntervalSeconds(const CTarget& t);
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
  // The alerts (SchedulerAlerts.cpp).
  //
  // t has just entered failure mode: decide its failure, at once or
  // through the triage.
  void EnterFailureMode(CTarget& t);
  void OnTriaged(uint64_t nTargetId, const PathProbeResult* pPath, const TriageDecision& decision);
  // t has left failure mode: its recovery, and the targets unreachable
  // behind it that are still down now fail on their own.
  void OnLeftFailureMode(CTarget& t);
  // An unreachable target that is still down asks its parent again.
  void RecheckUnreachable(CTarget& t);
  // The list is refreshed once the current batch of outcomes is in.
  void QueueRefresh();
  // IAlertSink: what the gate lets through.
  void RaiseFailureAlerts(CTarget& target, FailureCause cause) override;
  void TellRecovery(CTarget& target) override;
  void TellUnreachable(CTarget& target) override;
  void TellFlapping(CTarget& target, bool bStarted) override;

  // bench/engine_monitor_bench.cpp times the steps of a ping on their own.
  friend struct SchedulerBenchAccess;

  TargetList& m_targets;
  CPinger& m_pinger;
  IClock& m_clock;
  ISoundPlayer& m_sound;
  IFailureMailer& m_mailer;
  IAlertNotices& m_notices;
  IMonitorHost& m_host;
  bool m_bRunning = false;
  bool m_bRefreshQueued = false;  // the list is refreshed once the current batch of outcomes is in
  CAlertGate m_gate{m_clock, *this};
  std::unique_ptr<CFailureTriage> m_pTriage;  // none while the triage is off
};
