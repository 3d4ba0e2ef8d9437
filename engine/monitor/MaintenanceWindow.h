#pragma once

#include <cstdint>

#include "engine/target/SettingLimits.h"

class IClock;

// A weekly maintenance window in local time: on each chosen day it begins
// when the local clock reaches its start and lasts its duration, which may
// run past midnight and up to a whole week.  A start that the clock skips
// (the hour lost when daylight saving begins) begins the window at the
// moment of the jump; a start that the clock shows twice (the hour repeated
// when it ends) begins it the first time.  The duration is real time, so a
// window lasts as long on those nights as on any other.

// Days as bits: bit 0 Monday ... bit 6 Sunday.
constexpr int MAINTENANCE_ALL_DAYS = 0x7F;
constexpr SettingLimits MAINTENANCE_DAYS_LIMITS{0, MAINTENANCE_ALL_DAYS};
// Start, minutes after local midnight.
constexpr SettingLimits MAINTENANCE_START_LIMITS{0, 24 * 60 - 1};
// Duration, minutes: a minute to a week.
constexpr SettingLimits MAINTENANCE_DURATION_LIMITS{1, 7 * 24 * 60};

struct MaintenanceWindow {
  int32_t nDays = 0;              // the days it begins on; 0: no window
  int32_t nStartMinute = 0;       // local start, minutes after midnight
  int32_t nDurationMinutes = 60;  // how long it lasts

  bool operator==(const MaintenanceWindow& other) const = default;
};

// Whether a time lies in a window, and when that next changes.
struct MaintenanceState {
  bool bIn = false;
  // In a window: the end of it (of the last of windows that overlap or
  // touch).  Outside: the start of the next one, 0 when there is none
  // (no day chosen).  Wall seconds.
  int64_t tChange = 0;
};

MaintenanceState MaintenanceAt(const MaintenanceWindow& window, int64_t tWall, const IClock& clock);

// The first moment at which the local clock reads tLocal (seconds since
// 1970-01-01 in local time) or later.
int64_t FirstMomentOfLocalTime(int64_t tLocal, const IClock& clock);

// The day of the week of a local date (days since 1970-01-01): 0 Monday ... 6 Sunday.
int WeekdayOfLocalDay(int64_t nLocalDay);
