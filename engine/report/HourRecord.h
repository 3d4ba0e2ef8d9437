#pragma once

#include <array>
#include <cstdint>
#include <vector>

class IClock;

// One local clock hour of a target's monitoring, as the hourly aggregates
// keep it for months after the history ring has moved on.  A record may
// also be a part of an hour (what was gathered between two writes); the
// parts of one hour are joined with AppendPart.
//
// Time in states is counted in milliseconds of monitoring: only while the
// group runs and the target is enabled.  Stopped and disabled time is not
// part of the monitored period and counts nowhere.

// Seconds of one hour.
constexpr int64_t HOUR_SECONDS = 3600;
constexpr uint32_t HOUR_MS = 3600000;

// The round-trip histogram: 32 buckets on a logarithmic scale.  Bucket 0
// holds round trips below 100 us, bucket 31 those of 5 s and more; bucket k
// (1..30) holds [RTT_BUCKET_EDGES_US[k - 1], RTT_BUCKET_EDGES_US[k]).  The
// edges are 100 us * 50000^(k/30), k = 0..30, rounded to whole
// microseconds: each bucket is about 43 % wider than the one below.  They
// are part of the hourly file format and never change.
constexpr int RTT_BUCKETS = 32;
constexpr std::array<uint32_t, RTT_BUCKETS - 1> RTT_BUCKET_EDGES_US = {
    100,    143,    206,    295,    423,     607,     871,     1249,    1791,   2569,   3684,
    5284,   7579,   10870,  15590,  22361,   32071,   45999,   65975,   94627,  135721, 194661,
    279197, 400446, 574349, 823774, 1181519, 1694623, 2430554, 3486083, 5000000};
// The top of the last bucket when a percentile falls in it: the longest
// reply time-out a target can have.
constexpr uint32_t RTT_TOP_US = 10000000;

// The bucket of a round trip in microseconds.
int RttBucketOf(uint32_t nRttUs);
// The lower and upper bound of bucket nBucket, microseconds.
uint32_t RttBucketLowUs(int nBucket);
uint32_t RttBucketHighUs(int nBucket);

// An outage is a stretch of failure mode while monitored.  It ends when the
// target leaves failure mode, goes under maintenance, or stops being
// monitored.  A record tells, besides the outages that began in it, how the
// stretches lie in it, so that the longest outage of any run of hours can be
// found from the records alone:
//   - bStartsInOutage: the record begins inside an outage that began
//     before it (in the hour or part before);
//   - bEndsInOutage: the record ends inside an outage that goes on after it;
//   - bOneOutage: both, and it is the same outage throughout;
//   - nLeadMs: failure time of the outage it begins in, until that ended
//     (or the record did);
//   - nTailMs: failure time of the outage it ends in, from the start of that
//     outage or of the record;
//   - nInnerMs: the longest outage that began and ended within the record.
enum HourFlags : uint16_t {
  HOUR_STARTS_IN_OUTAGE = 1,
  HOUR_ENDS_IN_OUTAGE = 2,
  HOUR_ONE_OUTAGE = 4,
};

struct HourRecord {
  int64_t tStart = 0;           // first second of the local clock hour, seconds since 1970 UTC
  uint16_t nFlags = 0;          // HourFlags
  uint32_t nMonitoredMs = 0;    // time monitored: the group ran and the target was enabled
  uint32_t nFailureMs = 0;      // of it in failure mode (and not under maintenance)
  uint32_t nDegradedMs = 0;     // of it with a degraded quality
  uint32_t nUnreachableMs = 0;  // of it unreachable behind a failed parent
  uint32_t nMaintenanceMs = 0;  // of it under maintenance
  uint32_t nOutagesBegun = 0;   // outages that began in it
  uint32_t nLeadMs = 0;         // see HourFlags
  uint32_t nInnerMs = 0;
  uint32_t nTailMs = 0;
  uint32_t nPacketsSent = 0;                // echo requests sent, confirm bursts included
  uint32_t nPacketsLost = 0;                // of them unanswered
  uint64_t nRttSumUs = 0;                   // sum of the good round trips, microseconds
  uint32_t nRttCount = 0;                   // good round trips in nRttSumUs
  std::array<uint16_t, RTT_BUCKETS> rtt{};  // good round trips per bucket (saturating)

  bool StartsInOutage() const { return (nFlags & HOUR_STARTS_IN_OUTAGE) != 0; }
  bool EndsInOutage() const { return (nFlags & HOUR_ENDS_IN_OUTAGE) != 0; }
  bool OneOutage() const { return (nFlags & HOUR_ONE_OUTAGE) != 0; }
  // Nothing was counted in it.
  bool IsEmpty() const;
};

// The outages of a stretch of time (a record, a part of an hour, a run of
// hours) as far as joining stretches needs them, in milliseconds held in N.
template <class N>
struct OutageRuns {
  bool bStarts = false;  // it begins inside an outage that began before it
  bool bEnds = false;    // it ends inside an outage that goes on after it
  bool bOne = false;     // both, and the same outage throughout
  N nLead = 0;           // failure time of the outage it begins in, within it
  N nInner = 0;          // the longest outage that began and ended within it
  N nTail = 0;           // failure time of the outage it ends in, within it
  N nBegun = 0;          // outages that began within it

  // Outages within the stretch, one that it begins in included.
  N Count() const { return nBegun + (bStarts ? 1 : 0); }
  // The longest of them, as far as it lies within the stretch.
  N Longest() const;
};

// Joins b, the stretch that follows a, onto a.  An outage that a ends in and
// b begins in becomes one; b beginning in an outage that a does not end in
// (a part lost in between) counts that outage as one of b's.
template <class N>
void JoinRuns(OutageRuns<N>& a, const OutageRuns<N>& b);

OutageRuns<uint32_t> RunsOf(const HourRecord& record);

// Joins later, the part of an hour that follows earlier, onto earlier: the
// sums add up and the outages join (JoinRuns).
void AppendPart(HourRecord& earlier, const HourRecord& later);

// Joins later (sorted by start, one per hour) into records: a record of an
// hour records already holds is joined onto it as the part that came after
// (AppendPart); the others are added in their place.
void MergeHourRecords(std::vector<HourRecord>& records, const std::vector<HourRecord>& later);

// Counts one good round trip of nRttUs microseconds in the histogram and the sum.
void AddRoundTrip(HourRecord& record, uint32_t nRttUs);

// The first second of the local clock hour that holds wallSeconds, by the
// clock's local offsets (daylight saving included).  In a zone whose offset
// is not a whole number of hours the hours start where the local clock
// reads a full hour all the same.
int64_t LocalHourStart(int64_t wallSeconds, const IClock& clock);
