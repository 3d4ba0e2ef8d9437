#include "engine/target/RttHistogram.h"

void RttHistogram::Add(uint32_t us) {
  // Counted rather than searched: round trips jump about, and a search's
  // branches would be guessed wrong at nearly every step.
  size_t bucket = 0;
  for (const uint32_t bound : RTT_BUCKET_BOUNDS_US) bucket += us > bound ? 1 : 0;
  if (bucket < nInBucket.size()) ++nInBucket[bucket];
  ++nCount;
  nSumUs += us;
}

uint64_t RttHistogram::AtOrBelow(size_t i) const {
  uint64_t n = 0;
  for (size_t k = 0; k <= i && k < nInBucket.size(); ++k) n += nInBucket[k];
  return n;
}
