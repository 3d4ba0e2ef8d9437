#pragma once

#include <cstdint>

#include "engine/monitor/AlertState.h"

class CTarget;
class IClock;

// What the gate lets through to the user.
class IAlertSink {
 public:
  // The sound, the e-mail and the failure notice of a target.
  virtual void RaiseFailureAlerts(CTarget& target, FailureCause cause) = 0;
  // The notice that a target whose failure the user was told of answers again.
  virtual void TellRecovery(CTarget& target) = 0;
  // The target is unreachable behind its parent: the parent's notice names it.
  virtual void TellUnreachable(CTarget& target) = 0;
  // It started flapping, or stopped (its failure mode tells whether it is
  // now down); one notice each.
  virtual void TellFlapping(CTarget& target, bool bStarted) = 0;

 protected:
  ~IAlertSink() = default;
};

// Decides which of a target's alerts reach the user, and when.
//  - A failure is told once: its alerts go out when it is decided, unless
//    it is suppressed (acknowledged, muted, in maintenance) or the target
//    flaps.  Held while suppressed, it is told once when the suppression
//    ends and the target is still down; if the target answers first,
//    nothing is told at all.
//  - An unreachable target raises nothing of its own; its parent's notice
//    names it.  When it later turns out to be down on its own (its parent
//    answers), its failure is told as above.
//  - A recovery is told whenever its failure was told, whatever holds the
//    alerts meanwhile.  It ends an acknowledgement.
//  - While a target flaps, one notice tells that it started and one that
//    it stopped, in place of the alerts of each change: stopping while down
//    raises the failure alerts; stopping while up is the recovery.
class CAlertGate {
 public:
  CAlertGate(const IClock& clock, IAlertSink& sink);

  // Run: the state starts afresh (the side record's settings stay).
  void OnRun(CTarget& target);
  // Its failure is decided: failed on its own, or (from unreachable) its
  // parent answers again.
  void OnFailed(CTarget& target);
  // Its failure is decided: unreachable behind the parent recorded in it.
  void OnUnreachable(CTarget& target);
  // It has left failure mode.
  void OnRecovered(CTarget& target);
  // It answered a ping.  Outside failure mode this ends an acknowledgement
  // carried over from an earlier run, as answering again would have.
  void OnAnswered(CTarget& target);
  // Once per pass for a monitored target: its suppression worked out (when
  // it may have changed), its flapping slots, and the end of a suppression
  // that held its alert.  nowTick and nowWall are the pass's readings of
  // the clock, read once for every target.
  void Poll(CTarget& target, uint32_t nowTick, int64_t nowWall);

  // The user's commands.  Acknowledge holds only a target in failure mode
  // (false otherwise).  A mute until a time in the past, or Unmute, ends it.
  bool Acknowledge(CTarget& target);
  void Mute(CTarget& target, int64_t tUntil);
  void Unmute(CTarget& target);

  // The target's suppression now, worked out again when it may have changed.
  const Suppression& SuppressionOf(CTarget& target);
  // The same at nowWall, wall seconds.
  const Suppression& SuppressionOf(CTarget& target, int64_t nowWall);

 private:
  void Tell(CTarget& target, FailureCause cause);
  void OnFlapChange(CTarget& target, FlapChange change);

  const IClock& m_clock;
  IAlertSink& m_sink;
};
