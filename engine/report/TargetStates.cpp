#include "engine/report/TargetStates.h"

#include "engine/monitor/AlertState.h"
#include "engine/monitor/MaintenanceWindow.h"
#include "engine/monitor/Suppression.h"
#include "engine/target/Target.h"

TargetStates ReadTargetStates(const CTarget& target, int64_t tWall, const IClock& clock) {
  TargetStates states;
  states.bFailure = target.m_bFailMode;
  // Warning and critical alike: the link carries pings, not as it should.
  states.bDegraded = target.m_quality.Level() != QualityLevel::ok;
  states.bUnreachable = target.m_alert.eStatus == AlertStatus::unreachable;
  // The window as the side record holds it now, not as the alerts last
  // worked it out: those look again only when something could change.
  states.bMaintenance = MaintenanceAt(MaintenanceWindowOf(target.m_side), tWall, clock).bIn;
  return states;
}
