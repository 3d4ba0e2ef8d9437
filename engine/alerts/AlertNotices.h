#pragma once

#include "engine/target/LinkQuality.h"

class CTarget;
struct MailOutcome;

// Where the scheduler tells the user, beside the sound and the e-mail, that
// a target has entered or left failure mode: the desktop's notifications in
// the window, nothing when the monitor runs without a desktop.  Called on
// the scheduler's thread once the target's state is complete.
//
// What a notice says must stay true while it is shown, so the notices also
// hear when what they told of is no longer watched: a target switched off,
// monitoring stopped (both from the scheduler), the group unloaded and the
// program ending (from the window or the session that owns the group).
class IAlertNotices {
 public:
  virtual void OnFailureModeEntered(const CTarget& target) = 0;
  virtual void OnFailureModeLeft(const CTarget& target) = 0;
  // The target's link quality went from before to now (target.m_quality
  // holds the figures).  Does nothing unless overridden, so that notices
  // which tell only of failures need not know of it.
  virtual void OnQualityChanged(const CTarget& /*target*/, QualityLevel /*before*/, QualityLevel /*now*/) {}
  // The target is no longer monitored (disabled, or about to leave the
  // group): whatever is shown of its failure goes.
  virtual void OnTargetWithdrawn(const CTarget& /*target*/) {}
  // Monitoring has stopped: no failure shown holds any longer.
  virtual void OnMonitoringStopped() {}
  // The group's targets are about to go (another group, or none); and the
  // program is about to end.  Everything shown of them goes.
  virtual void OnGroupUnloaded() {}
  virtual void OnProgramEnding() {}
  // The mail program is done with the target's failure e-mail (sent or
  // not; target.m_lastMail holds the outcome already).  Does nothing unless
  // overridden: the desktop's notices leave it to the list and the dialog.
  virtual void OnMailOutcome(const CTarget& /*target*/, const MailOutcome& /*outcome*/) {}

 protected:
  ~IAlertNotices() = default;
};

// No notices at all (no desktop, or notices switched off).
class NoAlertNotices final : public IAlertNotices {
 public:
  void OnFailureModeEntered(const CTarget& /*target*/) override {}
  void OnFailureModeLeft(const CTarget& /*target*/) override {}
  void OnQualityChanged(const CTarget& /*target*/, QualityLevel /*before*/, QualityLevel /*now*/) override {}
};
