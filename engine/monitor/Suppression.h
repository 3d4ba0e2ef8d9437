#pragma once

#include <cstdint>

#include "engine/monitor/MaintenanceWindow.h"

class IClock;
struct TargetSide;

// Why a target's failure alerts are held: the user knows (acknowledged,
// until the target answers again), asked for quiet for a while (muted,
// until a time), or its weekly maintenance window is open.  Pinging and the
// history go on all the same.
enum SuppressionReason : uint32_t {
  SUPPRESSED_ACKNOWLEDGED = 1U,
  SUPPRESSED_MUTED = 2U,
  SUPPRESSED_MAINTENANCE = 4U,
};

// The mute lengths offered beside "until a time", minutes.
constexpr int MUTE_CHOICES_MINUTES[] = {15, 60, 8 * 60};

struct Suppression {
  uint32_t nReasons = 0;          // SuppressionReason bits
  int64_t tMutedUntil = 0;        // while muted: when it ends (wall seconds)
  int64_t tMaintenanceUntil = 0;  // while in maintenance: when the window ends
  // When this could next change by itself (a mute or window ending, or the
  // next window beginning); 0 when only the user or a recovery changes it.
  int64_t tNextChange = 0;

  bool Any() const { return nReasons != 0; }
};

// The suppression a target's side record gives at tWall.
Suppression SuppressionAt(const TargetSide& side, int64_t tWall, const IClock& clock);

// The target's maintenance window as its side record holds it.
MaintenanceWindow MaintenanceWindowOf(const TargetSide& side);
