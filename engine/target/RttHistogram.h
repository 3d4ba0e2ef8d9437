#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The upper bounds of the round-trip histogram's buckets, in µs: from a LAN
// (0.1 ms) to a radio link that is about to fail (5 s).
constexpr std::array<uint32_t, 15> RTT_BUCKET_BOUNDS_US = {
    100, 250, 500, 1000, 2500, 5000, 10000, 25000, 50000, 100000, 250000, 500000, 1000000, 2500000, 5000000};

// The good round trips of a target since the program started or its
// history was last cleared, counted into RTT_BUCKET_BOUNDS_US.  Only ever
// grows until cleared, so it can be shown as a histogram of counters.
struct RttHistogram {
  std::array<uint64_t, RTT_BUCKET_BOUNDS_US.size()> nInBucket{};  // round trips in (bound i-1, bound i]
  uint64_t nCount = 0;  // every round trip, the slow ones above 5 s too
  uint64_t nSumUs = 0;  // their sum in µs

  void Add(uint32_t us);
  // Round trips at or below bound i.
  uint64_t AtOrBelow(size_t i) const;
};
