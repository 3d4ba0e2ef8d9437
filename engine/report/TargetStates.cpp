#include "engine/report/TargetStates.h"

#include "engine/target/Target.h"

TargetStates ReadTargetStates(const CTarget& target) {
  TargetStates states;
  states.bFailure = target.m_bFailMode;
  // Warning and critical alike: the link carries pings, not as it should.
  states.bDegraded = target.m_quality.Level() != QualityLevel::ok;
  return states;
}
