/*
 * Turns a target's state changes into calls on the sink, and holds them back while the target is
 * suppressed or flapping. The gate itself keeps only the clock and the sink; what it remembers
 * lies in each target. There eStatus is the last decision, bHeld marks a failure waiting for its
 * suppression to end, and bTold that a recovery is owed. The event methods act at once, while Poll
 * has to run regularly to release held failures and report flapping.
 */
#include "engine/monitor/AlertGate.h"

#include <algorithm>

#include "engine/Clock.h"
#include "engine/target/Target.h"

namespace {

// A suppression is worked out again at least this often, so that a change
// of the local time zone reaches a maintenance window.
constexpr int64_t SUPPRESSION_RECHECK_S = 60;

}  // namespace

CAlertGate::CAlertGate(const IClock& clock, IAlertSink& sink) : m_clock(clock), m_sink(sink) {}

void CAlertGate::OnRun(CTarget& target) {
  // Clears bHeld and bTold as well, so a failure from an earlier run neither gets told late nor
  // causes a recovery notice.
  target.m_alert = TargetAlertState{};
  target.m_alert.flap.Start(m_clock.TickCount(), false, target.m_nPingRate);
}

const Suppression& CAlertGate::SuppressionOf(CTarget& target) {
  return SuppressionOf(target, m_clock.WallSeconds());
}

const Suppression& CAlertGate::SuppressionOf(CTarget& target, int64_t now) {
  TargetAlertState& a = target.m_alert;
  const TargetSide& side = target.m_side;
  const MaintenanceWindow window = MaintenanceWindowOf(side);
  // The kept result serves until it falls due or one of its inputs differs from the copy taken
  // with it. A due time of 0 forces the work.
  if (a.tSuppressionDue == 0 || now >= a.tSuppressionDue ||
      side.bAcknowledged != a.bSuppressionAcknowledged || side.tMutedUntil != a.tSuppressionMutedUntil ||
      !(window == a.suppressionWindow)) {
    a.suppression = SuppressionAt(side, now, m_clock);
    a.tSuppressionDue = now + SUPPRESSION_RECHECK_S;
    // At 1000 the result falls due at 1060, or at 1030 if a change is expected then. A next change
    // that is not in the future is ignored.
    if (a.suppression.tNextChange > now)
      a.tSuppressionDue = std::min(a.tSuppressionDue, a.suppression.tNextChange);
    a.bSuppressionAcknowledged = side.bAcknowledged;
    a.tSuppressionMutedUntil = side.tMutedUntil;
    a.suppressionWindow = window;
  }
  return a.suppression;
}

void CAlertGate::Tell(CTarget& target, FailureCause cause) {
  TargetAlertState& a = target.m_alert;
  // The flags are settled before the sink is called, so that it finds the failure already marked
  // as told.
  a.bHeld = false;
  a.bTold = true;
  a.eCause = cause;
  m_sink.RaiseFailureAlerts(target, cause);
}

void CAlertGate::OnFailed(CTarget& target) {
  TargetAlertState& a = target.m_alert;
  // Read before the status is overwritten, since it decides which cause is told.
  const bool bWasUnreachable = a.eStatus == AlertStatus::unreachable;
  a.eStatus = AlertStatus::failed;
  a.nBehindTarget = 0;
  a.behindGateway = IpAddress{};
  // A flapping target's failures are told when it stops.
  if (a.flap.IsFlapping()) return;
  if (SuppressionOf(target).Any()) {
    // Poll tells it once the suppression has ended.
    a.bHeld = true;
    return;
  }
  Tell(target, bWasUnreachable ? FailureCause::parentAnswers : FailureCause::entered);
}

void CAlertGate::OnUnreachable(CTarget& target) {
  TargetAlertState& a = target.m_alert;
  a.eStatus = AlertStatus::unreachable;
  a.bHeld = false;
  // Set although the target raises no failure alerts of its own, so that its return is still told.
  a.bTold = true;
  m_sink.TellUnreachable(target);
}

void CAlertGate::OnRecovered(CTarget& target) {
  TargetAlertState& a = target.m_alert;
  a.eStatus = AlertStatus::normal;
  a.bHeld = false;
  a.nBehindTarget = 0;
  a.behindGateway = IpAddress{};
  // Comes before the flapping check, so a recovery ends the acknowledgement even when no notice
  // goes out.
  target.m_side.bAcknowledged = false;
  // While it flaps, the notice that it stopped is the recovery.
  if (a.flap.IsFlapping()) return;
  // False when the failure was held and never told; the recovery then stays silent as well.
  const bool bTold = a.bTold;
  a.bTold = false;
  if (bTold) m_sink.TellRecovery(target);
}

void CAlertGate::OnAnswered(CTarget& target) {
  if (!target.m_bFailMode && target.m_alert.eStatus == AlertStatus::normal)
    target.m_side.bAcknowledged = false;
}

void CAlertGate::Poll(CTarget& target, uint32_t nowTick, int64_t nowWall) {
  TargetAlertState& a = target.m_alert;
  // Kept current for what shows it (the list, the tray, the metrics).
  SuppressionOf(target, nowWall);
  // Flapping goes first: when it stops, OnFlapChange may tell the failure and clear bHeld, which
  // keeps the check below from telling it twice.
  const FlapChange change = a.flap.Observe(nowTick, target.m_bFailMode);
  if (change != FlapChange::none) OnFlapChange(target, change);
  if (a.bHeld && a.eStatus == AlertStatus::failed && !a.flap.IsFlapping() &&
      !SuppressionOf(target, nowWall).Any())
    Tell(target, FailureCause::suppressionEnded);
}

void CAlertGate::OnFlapChange(CTarget& target, FlapChange change) {
  TargetAlertState& a = target.m_alert;
  if (change == FlapChange::started) {
    // Remembers whether the start was told, so that a stop is not announced for flapping the user
    // never heard of.
    a.bFlapTold = !SuppressionOf(target).Any();
    if (a.bFlapTold) m_sink.TellFlapping(target, true);
    return;
  }
  const bool bFlapTold = a.bFlapTold;
  a.bFlapTold = false;
  if (!target.m_bFailMode) {
    // Up again: the recovery, when anything was told.
    if (bFlapTold || a.bTold) m_sink.TellFlapping(target, false);
    // OnRecovered leaves this set while the target flaps, so it is cleared here.
    a.bTold = false;
    return;
  }
  switch (a.eStatus) {
    case AlertStatus::failed:
      if (SuppressionOf(target).Any()) {
        a.bHeld = true;
      } else {
        Tell(target, FailureCause::flappingStopped);
      }
      break;
    case AlertStatus::unreachable:
      if (bFlapTold) m_sink.TellFlapping(target, false);
      break;
    case AlertStatus::normal:
    case AlertStatus::checking:
      // Its failure is being decided; the decision tells it.
      break;
  }
}

bool CAlertGate::Acknowledge(CTarget& target) {
  if (!target.m_bFailMode) return false;
  target.m_side.bAcknowledged = true;
  // Drops a held failure for good; otherwise it would be told when the acknowledgement ends.
  target.m_alert.bHeld = false;
  // The changed acknowledgement makes the kept result stale, so it is renewed now rather than at
  // the next pass.
  SuppressionOf(target);
  return true;
}

void CAlertGate::Mute(CTarget& target, int64_t tUntil) {
  const int64_t now = m_clock.WallSeconds();
  // 0 stands for no mute; a time equal to now already counts as past.
  target.m_side.tMutedUntil = tUntil > now ? static_cast<uint64_t>(tUntil) : 0;
  // Run at once so that ending a mute releases a held failure without waiting for the next pass.
  Poll(target, m_clock.TickCount(), now);
}

void CAlertGate::Unmute(CTarget& target) { Mute(target, 0); }
