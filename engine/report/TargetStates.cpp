#include "engine/report/TargetStates.h"

#include "engine/target/Target.h"

TargetStates ReadTargetStates(const CTarget& target) {
  TargetStates states;
  states.bFailure = target.m_bFailMode;
  return states;
}
