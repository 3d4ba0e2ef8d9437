#pragma once

#include <cstdint>
#include <string>

#include "engine/target/SettingLimits.h"

// Per-target settings and records that the target file has no field for.
// They are kept in a small text file beside the target file, default when
// that file is absent, and are checked and brought into their ranges on
// reading as the stored settings are.
//
// A new one is added here, in the record and in VisitSideFields, nowhere
// else: the side file's reader and writer and the properties dialog's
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

struct TargetSide {
  // Settings (the properties dialog).
  int32_t nQualityWindowS = 300;  // quality is judged over the pings of the last this many seconds
  int32_t nWarnRttMs = 200;       // mean good round trip at or above it: warning
  int32_t nCritRttMs = 500;       // ... critical
  int32_t nWarnLossPercent = 20;  // loss at or above it: warning
  int32_t nCritLossPercent = 60;  // ... critical
  int32_t nWarnJitterMs = 0;      // jitter at or above it: warning; 0 off
  int32_t nCritJitterMs = 0;      // ... critical; 0 off
  int32_t nRetries = 0;           // confirm burst: echoes sent after a time-out before the ping is bad
  bool bEmailOnCritical = false;  // e-mail when quality becomes critical
  bool bGraphBand = true;         // the graph draws the round-trip band, not the average line alone

  // Records (monitoring; cleared with the statistics).
  uint32_t nMinRttUs = RTT_NONE_US;  // smallest good round trip, microseconds; RTT_NONE_US before one
  uint32_t nMaxRttUs = 0;            // largest good round trip, microseconds
  uint64_t nRttUsSum = 0;            // sum of the good round trips with a microsecond time
  uint64_t nRttUsCount = 0;          // how many good round trips went into nRttUsSum
  uint64_t nPacketsSent = 0;         // echo requests sent, confirm bursts included
  uint64_t nPacketsLost = 0;         // of them unanswered

  // Lines of the side file under keys this version does not know (a newer
  // one wrote them), kept to be written back as they were; one per line.
  std::string strKeptLines;

  static constexpr uint32_t RTT_NONE_US = 0xFFFFFFFFU;
};

// One side field: its key in the side file, the member, its role and, for a
// number with a range, the range.
template <class T>
struct SideField {
  using Type = T;
  const char* key;
  T TargetSide::*pMember;
  FieldRole role;
  const SettingLimits* pLimits = nullptr;
};

// Calls visit(SideField<T>) for every side field, in the side file's order.
template <class Visit>
void VisitSideFields(Visit&& visit) {
  using S = TargetSide;
  const FieldRole setting = FieldRole::setting;
  const FieldRole record = FieldRole::record;
  visit(SideField<int32_t>{"QualityWindowSeconds", &S::nQualityWindowS, setting, &QUALITY_WINDOW_LIMITS});
  visit(SideField<int32_t>{"WarningRoundTripMs", &S::nWarnRttMs, setting, &QUALITY_MS_LIMITS});
  visit(SideField<int32_t>{"CriticalRoundTripMs", &S::nCritRttMs, setting, &QUALITY_MS_LIMITS});
  visit(SideField<int32_t>{"WarningLossPercent", &S::nWarnLossPercent, setting, &QUALITY_LOSS_LIMITS});
  visit(SideField<int32_t>{"CriticalLossPercent", &S::nCritLossPercent, setting, &QUALITY_LOSS_LIMITS});
  visit(SideField<int32_t>{"WarningJitterMs", &S::nWarnJitterMs, setting, &QUALITY_MS_LIMITS});
  visit(SideField<int32_t>{"CriticalJitterMs", &S::nCritJitterMs, setting, &QUALITY_MS_LIMITS});
  visit(SideField<int32_t>{"RetriesBeforeBadPing", &S::nRetries, setting, &RETRIES_LIMITS});
  visit(SideField<bool>{"EmailOnCritical", &S::bEmailOnCritical, setting});
  visit(SideField<bool>{"GraphBand", &S::bGraphBand, setting});
  visit(SideField<uint32_t>{"MinRoundTripUs", &S::nMinRttUs, record});
  visit(SideField<uint32_t>{"MaxRoundTripUs", &S::nMaxRttUs, record});
  visit(SideField<uint64_t>{"RoundTripUsSum", &S::nRttUsSum, record});
  visit(SideField<uint64_t>{"RoundTripUsCount", &S::nRttUsCount, record});
  visit(SideField<uint64_t>{"PacketsSent", &S::nPacketsSent, record});
  visit(SideField<uint64_t>{"PacketsLost", &S::nPacketsLost, record});
}
