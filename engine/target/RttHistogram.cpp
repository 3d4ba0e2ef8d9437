#include "engine/target/RttHistogram.h"

void RttHistogram::Add(uint32_t us) {
  const auto bound = std::lower_bound(RTT_BUCKET_BOUNDS_US.begin(), RTT_BUCKET_BOUNDS_US.end(), us);
  if (bound != RTT_BUCKET_BOUNDS_US.end())
    ++nInBucket[static_cast<size_t>(bound - RTT_BUCKET_BOUNDS_US.begin())];
  ++nCount;
  nSumUs += us;
}

uint64_t RttHistogram::AtOrBelow(size_t i) const {
  uint64_t n = 0;
  for (size_t k = 0; k <= i && k < nInBucket.size(); ++k) n += nInBucket[k];
  return n;
}
