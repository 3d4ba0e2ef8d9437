/*
 * Keeps the arithmetic of hourly records: sorting round trips into buckets, finding local hour
 * starts, and joining stretches of time. MergeHourRecords walks two sorted lists and hands records
 * of the same hour to AppendPart, which adds the sums and passes the outage fields through RunsOf
 * and JoinRuns. Joining depends on order: the left argument must be the earlier stretch, because
 * its tail meets the other's lead. Most 32-bit sums stop at their maximum instead of wrapping.
 */
#include "engine/report/HourRecord.h"

#include <algorithm>
#include <limits>

#include "engine/Clock.h"

namespace {

// Compares against the room left above a, so the test itself cannot wrap.
uint32_t AddSaturating(uint32_t a, uint32_t b) {
  return b > std::numeric_limits<uint32_t>::max() - a ? std::numeric_limits<uint32_t>::max() : a + b;
}

uint16_t AddSaturating16(uint16_t a, uint16_t b) {
  const uint32_t sum = uint32_t{a} + b;
  return static_cast<uint16_t>(std::min<uint32_t>(sum, std::numeric_limits<uint16_t>::max()));
}

// For a positive b the result lies in 0..b-1 even when a is negative: -1 modulo 3600 gives 3599,
// where % alone gives -1.
int64_t FloorMod(int64_t a, int64_t b) {
  const int64_t m = a % b;
  return m < 0 ? m + b : m;
}

}  // namespace

int RttBucketOf(uint32_t nRttUs) {
  // The first edge above the round trip ends its bucket.
  const auto* const it = std::upper_bound(RTT_BUCKET_EDGES_US.begin(), RTT_BUCKET_EDGES_US.end(), nRttUs);
  // A round trip equal to an edge belongs to the bucket above it: 99 us gives 0, 100 us gives 1,
  // 5000000 us gives 31.
  return static_cast<int>(it - RTT_BUCKET_EDGES_US.begin());
}

uint32_t RttBucketLowUs(int nBucket) {
  // Bucket numbers out of range are clamped, so the edge index stays within the array; bucket 1
  // starts at edge 0, 100 us.
  return nBucket <= 0 ? 0 : RTT_BUCKET_EDGES_US[static_cast<size_t>(std::min(nBucket, RTT_BUCKETS - 1) - 1)];
}

uint32_t RttBucketHighUs(int nBucket) {
  return nBucket >= RTT_BUCKETS - 1 ? RTT_TOP_US
                                    : RTT_BUCKET_EDGES_US[static_cast<size_t>(std::max(nBucket, 0))];
}

bool HourRecord::IsEmpty() const {
  if (nFlags != 0 || nMonitoredMs != 0 || nFailureMs != 0 || nDegradedMs != 0 || nUnreachableMs != 0 ||
      nMaintenanceMs != 0 || nOutagesBegun != 0 || nLeadMs != 0 || nInnerMs != 0 || nTailMs != 0 ||
      nPacketsSent != 0 || nPacketsLost != 0 || nRttSumUs != 0 || nRttCount != 0) {
    return false;
  }
  return std::all_of(rtt.begin(), rtt.end(), [](uint16_t n) { return n == 0; });
}

template <class N>
N OutageRuns<N>::Longest() const {
  return std::max(nInner, std::max(bStarts ? nLead : N{0}, bEnds ? nTail : N{0}));
}

// With a ending 5000 ms into an outage and b starting with 3000 ms of it, the joined outage is
// 8000 ms. Whether that becomes lead, tail or inner depends on which side the outage fills from
// end to end. It is not counted again in nBegun.
template <class N>
void JoinRuns(OutageRuns<N>& a, const OutageRuns<N>& b) {
  if (!a.bStarts && !a.bEnds && a.nBegun == 0 && a.nInner == 0) {
    // a holds no outage: the stretch is b's.
    a = b;
    return;
  }
  OutageRuns<N> r;
  r.bStarts = a.bStarts;
  r.bEnds = b.bEnds;
  r.nLead = a.nLead;
  r.nTail = b.nTail;
  r.nInner = std::max(a.nInner, b.nInner);
  r.nBegun = a.nBegun + b.nBegun;
  if (a.bEnds && b.bStarts) {
    const N nJoined = a.nTail + b.nLead;
    if (a.bOne && b.bOne) {
      r.bOne = true;
      // Lead and tail both hold the full length, since a later join may extend the outage from
      // either side.
      r.nLead = nJoined;
      r.nTail = nJoined;
    } else if (a.bOne) {
      r.nLead = nJoined;  // the outage a was in throughout ends within b
    } else if (b.bOne) {
      r.nTail = nJoined;  // the outage a ends in goes on through b
    } else {
      r.nInner = std::max(r.nInner, nJoined);
    }
  } else {
    // a's last outage ended with a, unless it is a's lead, which stays the lead.
    if (a.bEnds && !a.bOne) r.nInner = std::max(r.nInner, a.nTail);
    if (b.bStarts) {
      r.nBegun += 1;
      // When b is one outage throughout, its length is already in r.nTail and may still grow, so
      // it is not closed into nInner.
      if (!b.bOne) r.nInner = std::max(r.nInner, b.nLead);
    }
  }
  // The lengths copied above mean nothing without their flag, so they are cleared.
  if (!r.bStarts) r.nLead = 0;
  if (!r.bEnds) r.nTail = 0;
  a = r;
}

// The template bodies are visible only here, so other sources can link to these two number types
// alone.
template struct OutageRuns<uint32_t>;
template struct OutageRuns<uint64_t>;
template void JoinRuns(OutageRuns<uint32_t>& a, const OutageRuns<uint32_t>& b);
template void JoinRuns(OutageRuns<uint64_t>& a, const OutageRuns<uint64_t>& b);

OutageRuns<uint32_t> RunsOf(const HourRecord& record) {
  OutageRuns<uint32_t> runs;
  runs.bStarts = record.StartsInOutage();
  runs.bEnds = record.EndsInOutage();
  runs.bOne = record.OneOutage();
  runs.nLead = record.nLeadMs;
  runs.nInner = record.nInnerMs;
  runs.nTail = record.nTailMs;
  runs.nBegun = record.nOutagesBegun;
  return runs;
}

void AppendPart(HourRecord& earlier, const HourRecord& later) {
  if (earlier.IsEmpty()) {
    // An empty record still names its hour, so its start is kept while everything else comes from
    // later.
    const int64_t tStart = earlier.tStart;
    earlier = later;
    earlier.tStart = tStart;
    return;
  }
  HourRecord& a = earlier;
  const HourRecord& b = later;
  OutageRuns<uint32_t> runs = RunsOf(a);
  JoinRuns(runs, RunsOf(b));
  a.nFlags =
      static_cast<uint16_t>((runs.bStarts ? HOUR_STARTS_IN_OUTAGE : 0) |
                            (runs.bEnds ? HOUR_ENDS_IN_OUTAGE : 0) | (runs.bOne ? HOUR_ONE_OUTAGE : 0));
  a.nLeadMs = runs.nLead;
  a.nInnerMs = runs.nInner;
  a.nTailMs = runs.nTail;
  a.nOutagesBegun = runs.nBegun;
  a.nMonitoredMs = AddSaturating(a.nMonitoredMs, b.nMonitoredMs);
  a.nFailureMs = AddSaturating(a.nFailureMs, b.nFailureMs);
  a.nDegradedMs = AddSaturating(a.nDegradedMs, b.nDegradedMs);
  a.nUnreachableMs = AddSaturating(a.nUnreachableMs, b.nUnreachableMs);
  a.nMaintenanceMs = AddSaturating(a.nMaintenanceMs, b.nMaintenanceMs);
  a.nPacketsSent = AddSaturating(a.nPacketsSent, b.nPacketsSent);
  a.nPacketsLost = AddSaturating(a.nPacketsLost, b.nPacketsLost);
  a.nRttSumUs += b.nRttSumUs;
  a.nRttCount = AddSaturating(a.nRttCount, b.nRttCount);
  // Buckets stop at 65535 while nRttCount goes on, so the bucket total can fall below the count.
  for (size_t i = 0; i < a.rtt.size(); ++i) a.rtt[i] = AddSaturating16(a.rtt[i], b.rtt[i]);
}

// Both lists must be sorted by tStart without duplicates; one pass then suffices. Hours 1, 3
// merged with 2, 3 give 1, 2 and a joined 3.
void MergeHourRecords(std::vector<HourRecord>& records, const std::vector<HourRecord>& later) {
  std::vector<HourRecord> merged;
  merged.reserve(records.size() + later.size());
  size_t i = 0;
  size_t j = 0;
  while (i < records.size() || j < later.size()) {
    if (j == later.size() || (i < records.size() && records[i].tStart < later[j].tStart)) {
      merged.push_back(records[i++]);
    } else if (i == records.size() || later[j].tStart < records[i].tStart) {
      merged.push_back(later[j++]);
    } else {
      HourRecord joined = records[i++];
      AppendPart(joined, later[j++]);
      merged.push_back(joined);
    }
  }
  records.swap(merged);
}

void AddRoundTrip(HourRecord& record, uint32_t nRttUs) {
  const size_t bucket = static_cast<size_t>(RttBucketOf(nRttUs));
  record.rtt[bucket] = AddSaturating16(record.rtt[bucket], 1);
  record.nRttSumUs += nRttUs;
  record.nRttCount = AddSaturating(record.nRttCount, 1);
}

int64_t LocalHourStart(int64_t wallSeconds, const IClock& clock) {
  const int64_t local = wallSeconds + clock.LocalOffsetSeconds(wallSeconds);
  // At an offset of 19800 s, second 1000 reads locally as 20800, which is 2800 s into its hour, so
  // the hour began at -1800.
  return wallSeconds - FloorMod(local, HOUR_SECONDS);
}
