#pragma once

// Puts a target's quality window where a test wants it, as the scheduler
// would after a run of pings: the pings go through CLinkQuality::Add with
// the target's own thresholds, so the level is the one they earn.

#include <cstdint>

#include "engine/target/Target.h"

// nPings pings one second apart, ending at endMs (monotonic ms); the last
// nLost of them lost (one echo request each, unanswered), the others
// answered in rttUs, or, when jitterUs is given, alternately in rttUs and
// rttUs + jitterUs.
inline QualityLevel FeedQuality(CTarget& t, int nPings, int nLost, uint32_t rttUs, uint32_t jitterUs = 0,
                                int64_t endMs = 1000000) {
  for (int i = 0; i < nPings; ++i) {
    const bool bGood = i < nPings - nLost;
    const uint32_t rtt = rttUs + (i % 2 == 1 ? jitterUs : 0);
    const CLinkQuality::Ping ping{endMs - (nPings - 1 - i) * 1000, bGood ? rtt : CLinkQuality::NO_RTT, bGood,
                                  1, static_cast<uint8_t>(bGood ? 0 : 1)};
    t.m_quality.Add(ping, t.m_side);
  }
  return t.m_quality.Level();
}
