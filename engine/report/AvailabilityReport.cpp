/*
 * Turns hour records of monitored targets into availability, outage, loss and round-trip figures
 * over a span of local days, for each target and for the group. MakeReportPeriod lays out the day
 * boundaries from the clock, and BuildAvailabilityReport takes that period with the sources. It
 * walks a target's records once, in time order, adding to running totals and to the hour cells of
 * the current day, which are emptied into the maps when the day changes. Finished targets are
 * added to the group, whose own figures are derived last. A ratio or percentile without data is
 * not-a-number, so it cannot be mistaken for zero.
 */
#include "engine/report/AvailabilityReport.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/Clock.h"

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t DAY_SECONDS = 86400;

// The remainder in 0..b-1 for a positive b. The % operator keeps the sign of a, so -3600 modulo
// 86400 would be -3600; adding b gives 82800, which is hour 23 of the day before.
int64_t FloorMod(int64_t a, int64_t b) {
  const int64_t m = a % b;
  return m < 0 ? m + b : m;
}

// The share of the monitored time outside maintenance that was free of failure. With 3600000 ms
// monitored, 600000 ms of maintenance and 300000 ms of failure it is 1 - 300000 / 3000000 = 0.9.
// The first test also keeps the unsigned subtraction from wrapping around, and the result stops at
// 0 when failure exceeds the remaining period.
double AvailabilityOf(uint64_t nMonitoredMs, uint64_t nFailureMs, uint64_t nMaintenanceMs) {
  if (nMonitoredMs <= nMaintenanceMs) return NOT_A_NUMBER;
  const double period = static_cast<double>(nMonitoredMs - nMaintenanceMs);
  return std::max(0.0, 1.0 - static_cast<double>(nFailureMs) / period);
}

// The figures that follow from the sums.
void FinishFigures(ReportFigures& f) {
  // Outage count, failure time, packet counts and f.rtt must be final before this runs; none of
  // the results is updated afterwards.
  f.dMttrSeconds = f.nOutages > 0
                       ? static_cast<double>(f.nFailureMs) / 1000.0 / static_cast<double>(f.nOutages)
                       : NOT_A_NUMBER;
  f.dLoss = f.nPacketsSent > 0
                ? std::min(1.0, static_cast<double>(f.nPacketsLost) / static_cast<double>(f.nPacketsSent))
                : NOT_A_NUMBER;
  f.dP50Us = RttPercentileUs(f.rtt, 0.50);
  f.dP95Us = RttPercentileUs(f.rtt, 0.95);
}

// One hour of one day while a target's records are gathered: nearly
// always one record, read where it lies; the sums only for an hour that
// more records fall in (the hour a day repeats when the clocks go back).
struct CellSums {
  // Points into the source's own records, so those must stay in place until finishDay has read the
  // cell.
  const HourRecord* pFirst = nullptr;
  bool bSummed = false;
  uint64_t nMonitoredMs = 0;
  uint64_t nFailureMs = 0;
  uint64_t nMaintenanceMs = 0;
  uint64_t nRtt = 0;  // round trips in rtt
  std::array<uint32_t, RTT_BUCKETS> rtt{};

  // The first record is only remembered. A second one brings the first into the sums before
  // itself, and later ones add just themselves, so no record is counted twice.
  void Add(const HourRecord& r) {
    if (pFirst == nullptr) {
      pFirst = &r;
      return;
    }
    if (!bSummed) {
      bSummed = true;
      AddToSums(*pFirst);
    }
    AddToSums(r);
  }
  void AddToSums(const HourRecord& r) {
    nMonitoredMs += r.nMonitoredMs;
    nFailureMs += r.nFailureMs;
    nMaintenanceMs += r.nMaintenanceMs;
    nRtt += r.nRttCount;
    for (size_t b = 0; b < rtt.size(); ++b) rtt[b] += r.rtt[b];
  }
};

// The group's share of one cell: the targets' availabilities to average,
// and their round trips together.
struct GroupCell {
  // Each target counts once in the cell's mean, however much of the hour it was monitored.
  double dAvailabilitySum = 0;
  uint32_t nAvailabilities = 0;
  uint64_t nRtt = 0;
  std::array<uint32_t, RTT_BUCKETS> rtt{};
};

// The outages of a record, counted in 64 bits to be joined over many hours.
OutageRuns<uint64_t> WideRunsOf(const HourRecord& record) {
  const OutageRuns<uint32_t> runs = RunsOf(record);
  OutageRuns<uint64_t> wide;
  wide.bStarts = runs.bStarts;
  wide.bEnds = runs.bEnds;
  wide.bOne = runs.bOne;
  wide.nLead = runs.nLead;
  wide.nInner = runs.nInner;
  wide.nTail = runs.nTail;
  wide.nBegun = runs.nBegun;
  return wide;
}

ReportCell EmptyCell() {
  return {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()};
}

// The local hour (0..23) of day nDay that the record starting at tStart covers.
int HourOfDay(int64_t tStart, const ReportPeriod& period, size_t nDay, const IClock& clock) {
  const int64_t dayStart = period.dayStarts[nDay];
  int64_t hour = 0;
  if (period.dayStarts[nDay + 1] - dayStart == DAY_SECONDS) {
    // A day without a change of offset: its hours follow from its start.
    hour = (tStart - dayStart) / HOUR_SECONDS;
  } else {
    // Counting from the day's start would be wrong after a change. If the offset goes from +1 h to
    // +2 h at 01:00 UTC, a record starting then lies 2 hours after local midnight but covers local
    // hour 3.
    hour = FloorMod(tStart + clock.LocalOffsetSeconds(tStart), DAY_SECONDS) / HOUR_SECONDS;
  }
  // The result indexes arrays of REPORT_HOURS entries, so it is kept in range whatever the clock
  // returns.
  return static_cast<int>(std::clamp<int64_t>(hour, 0, REPORT_HOURS - 1));
}

}  // namespace

// Estimates a percentile by finding the bucket that holds the rank and interpolating evenly
// between its bounds. With 90 round trips in one bucket and 10 in the next, p = 0.95 gives rank
// 95; the upper bucket has 90 before it, so the answer lies (95 - 90) / 10 = half way through it.
// An empty histogram gives not-a-number.
template <class N>
double RttPercentileUs(const std::array<N, RTT_BUCKETS>& histogram, double p) {
  uint64_t nTotal = 0;
  for (const N n : histogram) nTotal += n;
  if (nTotal == 0) return NOT_A_NUMBER;
  const double rank = std::clamp(p, 0.0, 1.0) * static_cast<double>(nTotal);
  // The bucket that holds the rank: the first whose round trips with those
  // below reach it.  For a high percentile it is found from the top, where
  // few round trips lie.
  int bucket = -1;
  uint64_t nBefore = 0;
  if (p > 0.5) {
    uint64_t nAbove = 0;
    for (int b = RTT_BUCKETS - 1; b >= 0; --b) {
      const uint64_t n = histogram[static_cast<size_t>(b)];
      if (n == 0) continue;
      // The same bucket the upward search would choose: fewer than rank round trips lie below it,
      // and with its own the rank is reached.
      if (static_cast<double>(nTotal - nAbove - n) < rank) {
        bucket = b;
        nBefore = nTotal - nAbove - n;
        break;
      }
      nAbove += n;
    }
  } else {
    for (int b = 0; b < RTT_BUCKETS; ++b) {
      const uint64_t n = histogram[static_cast<size_t>(b)];
      // Without this, p = 0 would choose an empty first bucket, and the fraction below would
      // divide by zero.
      if (n == 0) continue;
      if (static_cast<double>(nBefore + n) >= rank) {
        bucket = b;
        break;
      }
      nBefore += n;
    }
  }
  // The index must not be -1 past this point.
  if (bucket < 0) return RttBucketHighUs(RTT_BUCKETS - 1);
  const double n = static_cast<double>(histogram[static_cast<size_t>(bucket)]);
  const double fraction = std::clamp((rank - static_cast<double>(nBefore)) / n, 0.0, 1.0);
  const double low = RttBucketLowUs(bucket);
  const double high = RttBucketHighUs(bucket);
  return low + (high - low) * fraction;
}

// The template's body is visible only here, so a histogram with another count type needs its own
// line.
template double RttPercentileUs(const std::array<uint16_t, RTT_BUCKETS>& histogram, double p);
template double RttPercentileUs(const std::array<uint32_t, RTT_BUCKETS>& histogram, double p);
template double RttPercentileUs(const std::array<uint64_t, RTT_BUCKETS>& histogram, double p);

// Holds one boundary more than there are days, since readers look at dayStarts[nDay + 1]: two days
// give three entries. Each boundary is asked of the clock because a local day can last 23 or 25
// hours. A last date before the first still yields one day.
ReportPeriod MakeReportPeriod(const LocalDate& first, const LocalDate& last, const IClock& clock) {
  ReportPeriod period;
  period.first = first;
  period.last = last;
  const int64_t nDays = std::max<int64_t>(1, DayNumber(last) - DayNumber(first) + 1);
  period.dayStarts.reserve(static_cast<size_t>(nDays + 1));
  for (int64_t d = 0; d <= nDays; ++d) period.dayStarts.push_back(LocalDayStart(AddDays(first, d), clock));
  return period;
}

// Each source's records must be sorted by tStart, since the binary search, the day changes and the
// joining of outages depend on that order.
AvailabilityReport BuildAvailabilityReport(const std::vector<ReportSource>& sources,
                                           const ReportPeriod& period, const IClock& clock) {
  AvailabilityReport report;
  report.period = period;
  const size_t nDays = period.DayCount();
  // For longer periods the targets' own maps stay empty; the group's map is filled regardless.
  const bool bTargetMaps = nDays <= REPORT_TARGET_MAPS_MAX_DAYS;
  std::vector<GroupCell> groupCells(nDays * REPORT_HOURS);
  ReportFigures& group = report.group.figures;
  double dAvailabilitySum = 0;
  int nAvailabilities = 0;

  report.targets.reserve(sources.size());
  for (const ReportSource& source : sources) {
    TargetReport target;
    target.strName = source.strName;
    target.strAddress = source.strAddress;
    if (bTargetMaps) {
      target.days.assign(nDays, ReportDay{});
      for (ReportDay& day : target.days) day.fill(EmptyCell());
    }
    ReportFigures& f = target.figures;
    // The histogram in 32 bits while records come, in 64 every so often:
    // 65536 hours of up to 65535 round trips a bucket fit in 32 bits.
    std::array<uint32_t, RTT_BUCKETS> rtt{};
    uint32_t nSinceWidened = 0;
    const auto widen = [&] {
      for (size_t b = 0; b < rtt.size(); ++b) f.rtt[b] += rtt[b];
      rtt.fill(0);
      nSinceWidened = 0;
    };
    OutageRuns<uint64_t> runs;
    std::array<CellSums, REPORT_HOURS> cells{};

    // Empties the current day's cells into the target's map and the group's cells, then resets
    // them for the next day. Hours without a record are skipped and keep their empty values.
    const auto finishDay = [&](size_t nDay) {
      for (int h = 0; h < REPORT_HOURS; ++h) {
        CellSums& c = cells[static_cast<size_t>(h)];
        if (c.pFirst == nullptr) continue;
        const HourRecord& one = *c.pFirst;
        const double availability =
            c.bSummed ? AvailabilityOf(c.nMonitoredMs, c.nFailureMs, c.nMaintenanceMs)
                      : AvailabilityOf(one.nMonitoredMs, one.nFailureMs, one.nMaintenanceMs);
        const uint64_t nRtt = c.bSummed ? c.nRtt : one.nRttCount;
        if (bTargetMaps) {
          ReportCell& cell = target.days[nDay][static_cast<size_t>(h)];
          cell.fAvailability = static_cast<float>(availability);
          if (nRtt > 0) {
            cell.fP95Us =
                static_cast<float>(c.bSummed ? RttPercentileUs(c.rtt, 0.95) : RttPercentileUs(one.rtt, 0.95));
          }
        }
        GroupCell& g = groupCells[nDay * REPORT_HOURS + static_cast<size_t>(h)];
        // A single not-a-number added here would spoil the group's sum for the hour.
        if (!std::isnan(availability)) {
          g.dAvailabilitySum += availability;
          ++g.nAvailabilities;
        }
        if (nRtt > 0) {
          // Two plain loops rather than a choice in one: each adds whole rows.
          if (c.bSummed) {
            for (size_t b = 0; b < g.rtt.size(); ++b) g.rtt[b] += c.rtt[b];
          } else {
            for (size_t b = 0; b < g.rtt.size(); ++b) g.rtt[b] += one.rtt[b];
          }
          g.nRtt += nRtt;
        }
        c = CellSums{};
      }
    };

    const std::vector<HourRecord>& records = source.records;
    auto it = std::lower_bound(records.begin(), records.end(), period.Begin(),
                               [](const HourRecord& r, int64_t t) { return r.tStart < t; });
    size_t nDay = 0;
    for (; it != records.end() && it->tStart < period.End(); ++it) {
      const HourRecord& r = *it;
      // The finished day must be flushed before nDay moves, or its hours would land on the wrong
      // day. The inner loop steps over days without records; it stays within dayStarts because
      // tStart is before the period's end.
      if (r.tStart >= period.dayStarts[nDay + 1]) {
        finishDay(nDay);
        while (r.tStart >= period.dayStarts[nDay + 1]) ++nDay;
      }
      f.nMonitoredMs += r.nMonitoredMs;
      f.nFailureMs += r.nFailureMs;
      f.nMaintenanceMs += r.nMaintenanceMs;
      f.nDegradedMs += r.nDegradedMs;
      f.nUnreachableMs += r.nUnreachableMs;
      f.nPacketsSent += r.nPacketsSent;
      f.nPacketsLost += r.nPacketsLost;
      f.nRttCount += r.nRttCount;
      for (size_t b = 0; b < rtt.size(); ++b) rtt[b] += r.rtt[b];
      if (++nSinceWidened == 65536) widen();
      JoinRuns(runs, WideRunsOf(r));

      cells[static_cast<size_t>(HourOfDay(r.tStart, period, nDay, clock))].Add(r);
    }
    // No later record follows to flush the last day reached.
    if (nDays > 0) finishDay(nDay);
    // Moves the remaining 32-bit counts into f.rtt, which FinishFigures and the group's histogram
    // read below.
    widen();

    f.nOutages = runs.Count();
    f.nLongestOutageMs = runs.Longest();
    f.dAvailability = AvailabilityOf(f.nMonitoredMs, f.nFailureMs, f.nMaintenanceMs);
    FinishFigures(f);
    if (!std::isnan(f.dAvailability)) {
      dAvailabilitySum += f.dAvailability;
      ++nAvailabilities;
    }

    group.nMonitoredMs += f.nMonitoredMs;
    group.nFailureMs += f.nFailureMs;
    group.nMaintenanceMs += f.nMaintenanceMs;
    group.nDegradedMs += f.nDegradedMs;
    group.nUnreachableMs += f.nUnreachableMs;
    group.nOutages += f.nOutages;
    group.nLongestOutageMs = std::max(group.nLongestOutageMs, f.nLongestOutageMs);
    group.nPacketsSent += f.nPacketsSent;
    group.nPacketsLost += f.nPacketsLost;
    group.nRttCount += f.nRttCount;
    for (size_t b = 0; b < group.rtt.size(); ++b) group.rtt[b] += f.rtt[b];
    report.targets.push_back(std::move(target));
  }

  report.group.strName = "Group";
  // An unweighted mean of the targets: 1.0 and 0.5 give 0.75 even if one was monitored far longer.
  // Targets without an availability are left out. Loss, repair time and percentiles instead come
  // from the pooled sums.
  group.dAvailability = nAvailabilities > 0 ? dAvailabilitySum / nAvailabilities : NOT_A_NUMBER;
  FinishFigures(group);
  report.group.days.assign(nDays, ReportDay{});
  for (size_t d = 0; d < nDays; ++d) {
    for (size_t h = 0; h < REPORT_HOURS; ++h) {
      const GroupCell& g = groupCells[d * REPORT_HOURS + h];
      ReportCell& cell = report.group.days[d][h];
      cell.fAvailability = g.nAvailabilities > 0 ? static_cast<float>(g.dAvailabilitySum / g.nAvailabilities)
                                                 : std::numeric_limits<float>::quiet_NaN();
      cell.fP95Us = g.nRtt > 0 ? static_cast<float>(RttPercentileUs(g.rtt, 0.95))
                               : std::numeric_limits<float>::quiet_NaN();
    }
  }
  return report;
}
