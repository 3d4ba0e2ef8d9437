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
