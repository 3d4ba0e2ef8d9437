#pragma once

#include <cstdint>
#include <string>

#include "engine/target/SettingLimits.h"

// Per-target settings that the target file has no field for.  They are kept
// in a small text file beside the target file (storage/TargetSidecar.h),
// default when that file is absent, and are checked and brought into their
// ranges on reading as the stored settings are.
//
// A new setting is added here, in the record and in VisitSideSettings,
// nowhere else: the sidecar's reader and writer and the properties dialog's
// snapshot go through that one list.

// The window over which a target's quality is judged, seconds.
constexpr SettingLimits QUALITY_WINDOW_LIMITS{60, 3600};
// Round-trip and jitter thresholds, ms; 0 switches a threshold off.
constexpr SettingLimits QUALITY_MS_LIMITS{0, 10000};
// Loss thresholds, percent of packets; 0 switches a threshold off.  100 %
// loss is failure mode's, so a threshold stops short of it.
constexpr SettingLimits QUALITY_LOSS_LIMITS{0, 99};
// Echoes sent at once after a time-out before a ping counts as bad.
constexpr SettingLimits RETRIES_LIMITS{0, 5};

struct TargetSideSettings {
  int32_t nQualityWindowS = 300;  // quality is judged over the pings of the last this many seconds
  int32_t nWarnRttMs = 200;       // mean good round trip at or above it: warning
  int32_t nCritRttMs = 500;       // ... critical
  int32_t nWarnLossPercent = 20;  // loss at or above it: warning
  int32_t nCritLossPercent = 60;  // ... critical
  int32_t nWarnJitterMs = 0;      // jitter at or above it: warning; 0 off
  int32_t nCritJitterMs = 0;      // ... critical; 0 off
  int32_t nRetries = 0;           // confirm burst: echoes sent after a time-out before the ping is bad
  bool bEmailOnCritical = false;  // e-mail when quality becomes critical
};

// One side setting: its key in the sidecar, the member and, for a number,
// its range.
template <class T>
struct SideField {
  using Type = T;
  const char* key;
  T TargetSideSettings::*pMember;
  const SettingLimits* pLimits = nullptr;
};

// Calls visit(SideField<T>) for every side setting, in the sidecar's order.
template <class Visit>
void VisitSideSettings(Visit&& visit) {
  using S = TargetSideSettings;
  visit(SideField<int32_t>{"QualityWindowSeconds", &S::nQualityWindowS, &QUALITY_WINDOW_LIMITS});
  visit(SideField<int32_t>{"WarningRoundTripMs", &S::nWarnRttMs, &QUALITY_MS_LIMITS});
  visit(SideField<int32_t>{"CriticalRoundTripMs", &S::nCritRttMs, &QUALITY_MS_LIMITS});
  visit(SideField<int32_t>{"WarningLossPercent", &S::nWarnLossPercent, &QUALITY_LOSS_LIMITS});
  visit(SideField<int32_t>{"CriticalLossPercent", &S::nCritLossPercent, &QUALITY_LOSS_LIMITS});
  visit(SideField<int32_t>{"WarningJitterMs", &S::nWarnJitterMs, &QUALITY_MS_LIMITS});
  visit(SideField<int32_t>{"CriticalJitterMs", &S::nCritJitterMs, &QUALITY_MS_LIMITS});
  visit(SideField<int32_t>{"RetriesBeforeBadPing", &S::nRetries, &RETRIES_LIMITS});
  visit(SideField<bool>{"EmailOnCritical", &S::bEmailOnCritical});
}
