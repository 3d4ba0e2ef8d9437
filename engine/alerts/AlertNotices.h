#pragma once

#include "engine/target/LinkQuality.h"

class CTarget;

// Where the scheduler tells the user, beside the sound and the e-mail, that
// a target has entered or left failure mode: the desktop's notices in the
// window, nothing when the monitor runs without a desktop.  Called on the
// scheduler's thread once the target's state is complete.
class IAlertNotices {
 public:
  virtual void OnFailureModeEntered(const CTarget& target) = 0;
  virtual void OnFailureModeLeft(const CTarget& target) = 0;
  // The target's link quality went from before to now (target.m_quality
  // holds the figures).  Does nothing unless overridden, so that notices
  // which tell only of failures need not know of it.
  virtual void OnQualityChanged(const CTarget& /*target*/, QualityLevel /*before*/, QualityLevel /*now*/) {}
  // The target is in failure mode behind a parent that does not answer
  // either (target.m_alert names it): it raises nothing of its own, and
  // its parent's notice names it.
  virtual void OnUnreachable(const CTarget& /*target*/) {}
  // The target started flapping, or stopped (its failure mode tells
  // whether it is now down): one notice each, in place of the alerts of
  // each change meanwhile.
  virtual void OnFlapping(const CTarget& /*target*/, bool /*bStarted*/) {}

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
