#pragma once

#include "engine/Clock.h"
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

// Pings every enabled target of the group on its own interval, records the
// outcome, keeps the statistics and moves each target into and out of
// failure mode, raising the alerts on the way in.
class CScheduler {
 public:
  CScheduler(TargetList& targets, CPinger& pinger, IClock& clock, ISoundPlayer& sound, IFailureMailer& mailer,
             IMonitorHost& host);

  // The Run button: starts monitoring when it is off, stops it when it is on.
  void OnRunStop();
  // One pass over the targets; the host calls it every MONITOR_TICK_MS while running.
  void MonitorTick();

  bool IsRunning() const { return m_bRunning; }

  // Index of the target whose properties dialog is open, -1 for none: the
  // pass refreshes that target's statistics after each of its pings.
  int m_nDialogTarget = -1;

 private:
  // The interval in seconds after which t is due again.
  static int IntervalSeconds(const CTarget& t);
  void PingTarget(CTarget& t);
  void CountBadPing(CTarget& t);
  static void CountGoodPing(CTarget& t, int32_t rtt);
  // Raises the two alerts of a target that has just entered failure mode.
  void RaiseAlerts(CTarget& t);
  // The mail program has finished with the failure e-mail of the target
  // with id nTargetId, which may have left the group meanwhile.
  void OnMailOutcome(uint64_t nTargetId, const MailOutcome& outcome);

  TargetList& m_targets;
  CPinger& m_pinger;
  IClock& m_clock;
  ISoundPlayer& m_sound;
  IFailureMailer& m_mailer;
  IMonitorHost& m_host;
  bool m_bRunning = false;
};
