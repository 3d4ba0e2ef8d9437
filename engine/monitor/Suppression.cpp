/*
 * Works out from a target's side record which reasons hold its alerts back at one wall time, and
 * the earliest moment that answer can change by itself.
 */
#include "engine/monitor/Suppression.h"

#include <algorithm>

#include "engine/target/SideSettings.h"

MaintenanceWindow MaintenanceWindowOf(const TargetSide& side) {
  return {side.nMaintenanceDays, side.nMaintenanceStartMinute, side.nMaintenanceMinutes};
}

Suppression SuppressionAt(const TargetSide& side, int64_t tWall, const IClock& clock) {
  Suppression s;
  if (side.bAcknowledged) s.nReasons |= SUPPRESSED_ACKNOWLEDGED;
  const auto tMute = static_cast<int64_t>(side.tMutedUntil);
  if (side.tMutedUntil != 0 && tMute > tWall) {
    s.nReasons |= SUPPRESSED_MUTED;
    s.tMutedUntil = tMute;
    s.tNextChange = tMute;
  }
  const MaintenanceState m = MaintenanceAt(MaintenanceWindowOf(side), tWall, clock);
  if (m.bIn) {
    s.nReasons |= SUPPRESSED_MAINTENANCE;
    s.tMaintenanceUntil = m.tChange;
  }
  // Zero means no known change and must stay out of the minimum; a mute ending at 500 and a window
  // change at 300 give 300.
  if (m.tChange != 0) s.tNextChange = s.tNextChange == 0 ? m.tChange : std::min(s.tNextChange, m.tChange);
  return s;
}
