#pragma once

#include <array>
#include <cstdint>

#include "engine/target/SideSettings.h"

// How well a target's link carries its pings over the recent window.  The
// metrics show the numbers, so they never change.
enum class QualityLevel : uint8_t {
  ok = 0,
  warning = 1,
  critical = 2,
};

// "ok", "warning" or "critical".
const char* QualityLevelName(QualityLevel level);

// The link quality of one target over the pings of the last W seconds
// (TargetSide::nQualityWindowS): loss as a share of the packets sent, the
// mean good round trip, jitter, the population standard deviation of the
// round trips and their median and 95th percentile.
//
// Every sum is kept as pings come and go, so adding a ping costs the same
// however full the window is; only the percentiles are worked out when they
// are asked for.  The sums are exact integers, so nothing drifts however
// long the target runs.
//
// Jitter is the mean absolute difference of the round trips of consecutive
// good pings in the order they were sent; a pair with a lost ping between
// them is no pair.
//
// The level is judged after each ping once MIN_PINGS are in the window:
// each figure against its warning and critical threshold (0 is off), a
// threshold reached at or above its value, the worst figure winning.  A
// level is entered at once and left only when the figures have stayed below
// it for half the window.  A window in which every packet was lost is not a
// quality at all but a failure, which failure mode deals with: the level is
// then ok.
class CLinkQuality {
 public:
  // Pings a window judges at the least.
  static constexpr int MIN_PINGS = 5;
  // Pings the window holds at most: the longest window at the shortest
  // ping interval (5 s), and one.  Should pings come faster, the oldest
  // leave the window early.
  static constexpr int CAPACITY = 3600 / 5 + 1;
  // No round trip.
  static constexpr uint32_t NO_RTT = 0xFFFFFFFFU;

  // One ping as the window sees it.
  struct Ping {
    int64_t tMs;           // when it ended, on the monotonic clock in ms
    uint32_t nRttUs;       // its round trip in µs; NO_RTT for a bad ping or an unknown time
    bool bGood;            // an echo answered
    uint8_t nPacketsSent;  // echo requests sent for it, a confirm burst included
    uint8_t nPacketsLost;  // of them unanswered
  };

  // Adds a ping, lets the pings older than the window leave it and, when
  // bJudge, judges the level anew.  Answers the level now.
  QualityLevel Add(const Ping& ping, const TargetSide& side, bool bJudge = true);
  // Empties the window and returns the level to ok.
  void Clear();

  QualityLevel Level() const { return m_level; }
  int PingCount() const { return m_nCount; }
  uint64_t PacketsSent() const { return m_nPacketsSent; }
  uint64_t PacketsLost() const { return m_nPacketsLost; }
  // Good pings with a round trip.
  int RttCount() const { return m_nRttCount; }

  // lost / sent; NaN while no echo request of the window went out.
  double LossRatio() const;
  // Mean good round trip in µs; -1 without one.
  double MeanRttUs() const;
  // Mean absolute difference of consecutive good round trips in µs; -1 without a pair.
  double JitterUs() const;
  // Population standard deviation of the good round trips in µs; -1 without one.
  double MdevUs() const;
  // The good round trip at percentile p (1..100) by nearest rank: the
  // smallest that at least p % of them do not exceed; -1 without one.
  int64_t PercentileUs(int p) const;

  // Whether the window was ever built since the target came or was
  // cleared; the scheduler seeds an unbuilt window from the history ring.
  bool IsBuilt() const { return m_bBuilt; }
  void MarkBuilt() { m_bBuilt = true; }

 private:
  // One ping in the window: 16 bytes, so that the whole window stays small.
  struct Slot {
    uint32_t tMs;      // Ping::tMs, low 32 bits: only ever compared with a time less than an hour away
    uint32_t nRttUs;   // Ping::nRttUs
    uint32_t nPairUs;  // |rtt - rtt of the ping before| when both are good with a time; NO_RTT otherwise
    bool bGood;
    uint8_t nPacketsSent;
    uint8_t nPacketsLost;
  };
  static constexpr int NUM_LEVELS = 3;
  static constexpr int64_t NEVER = INT64_MIN;

  void DropOldest();
  QualityLevel Measure(const TargetSide& side) const;
  void Judge(int64_t nowMs, const TargetSide& side);

  // The sums first, the pings after them: a ping touches the sums, the
  // newest slot and the oldest.
  int m_nFirst = 0;  // slot of the oldest ping
  int m_nCount = 0;
  int64_t m_nNewestMs = 0;  // Ping::tMs of the newest ping
  uint64_t m_nPacketsSent = 0;
  uint64_t m_nPacketsLost = 0;
  int m_nRttCount = 0;
  int m_nPairs = 0;
  uint64_t m_nRttSumUs = 0;
  uint64_t m_nRttSquareSum = 0;  // of the round trips in µs²; 721 × (10 s)² stays far below 2^64
  uint64_t m_nPairSumUs = 0;
  QualityLevel m_level = QualityLevel::ok;
  bool m_bBuilt = false;
  // Per level, since when the figures have been below it (NEVER while they reach it).
  std::array<int64_t, NUM_LEVELS> m_belowSinceMs{NEVER, NEVER, NEVER};
  std::array<Slot, CAPACITY> m_slots{};
};
