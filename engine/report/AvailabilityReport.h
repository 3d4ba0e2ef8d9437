#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/report/HourRecord.h"
#include "engine/report/LocalDays.h"

class IClock;

// How available the targets of a group were over a period of whole local
// days, from their hourly records.
//
// For a target:
//   availability = 1 - failure time / (monitored time - maintenance time),
//     where only monitored time counts (the group ran and the target was
//     enabled): a target watched for one hour of a day is judged over that
//     hour.  Undefined without such time.
//   outages: stretches of failure mode within the period, one that was
//     going on when the period began included; the longest of them and the
//     mean time to recover (failure time / outages) count only what lies
//     within the period.
//   loss: packets lost / packets sent; p50 and p95: percentiles of the good
//     round trips, interpolated linearly within their histogram bucket.
// For the group: availability is the mean of its targets' (of those with
// monitored time), and every other figure is taken over the targets'
// records together: outages and times add up, the longest is the longest
// of any target, loss and percentiles pool the packets and round trips.

// The period: days first..last, both included, and where each one begins.
struct ReportPeriod {
  LocalDate first;
  LocalDate last;
  // Local start of each day and, last, of the day after the period: one
  // more than there are days.
  std::vector<int64_t> dayStarts;

  size_t DayCount() const { return dayStarts.empty() ? 0 : dayStarts.size() - 1; }
  int64_t Begin() const { return dayStarts.front(); }
  int64_t End() const { return dayStarts.back(); }
};
ReportPeriod MakeReportPeriod(const LocalDate& first, const LocalDate& last, const IClock& clock);

// What the report is made from: one target and its hourly records, oldest
// first (as the hourly file holds them).
struct ReportSource {
  std::string strName;     // as the list shows it
  std::string strAddress;  // its IP address
  std::vector<HourRecord> records;
};

// The figures of a target or of the group over the period.  A figure that
// is undefined (no monitored time, no outage, no packet, no good round
// trip) is NaN.
struct ReportFigures {
  uint64_t nMonitoredMs = 0;
  uint64_t nFailureMs = 0;
  uint64_t nMaintenanceMs = 0;
  uint64_t nDegradedMs = 0;
  uint64_t nUnreachableMs = 0;
  uint64_t nOutages = 0;
  uint64_t nLongestOutageMs = 0;
  uint64_t nPacketsSent = 0;
  uint64_t nPacketsLost = 0;
  uint64_t nRttCount = 0;
  std::array<uint64_t, RTT_BUCKETS> rtt{};
  double dAvailability = 0;  // 0..1
  double dMttrSeconds = 0;
  double dLoss = 0;  // 0..1
  double dP50Us = 0;
  double dP95Us = 0;
};

// One hour of the heatmap: the availability and the p95 round trip of that
// local hour of that day; NaN where nothing was monitored or no good round
// trip came.  The hour a day repeats when the clocks go back holds both.
struct ReportCell {
  float fAvailability;
  float fP95Us;
};
constexpr int REPORT_HOURS = 24;
using ReportDay = std::array<ReportCell, REPORT_HOURS>;

// Each target's own heatmap is kept for periods of at most this many days;
// over a longer period the group's alone, which keeps a year's report quick
// and its page small.
constexpr size_t REPORT_TARGET_MAPS_MAX_DAYS = 31;

struct TargetReport {
  std::string strName;
  std::string strAddress;
  ReportFigures figures;
  // One per day of the period; for a target, empty over a period longer
  // than REPORT_TARGET_MAPS_MAX_DAYS.
  std::vector<ReportDay> days;
};

struct AvailabilityReport {
  ReportPeriod period;
  std::vector<TargetReport> targets;  // in the order of the sources
  TargetReport group;                 // named "Group", no address
};

AvailabilityReport BuildAvailabilityReport(const std::vector<ReportSource>& sources,
                                           const ReportPeriod& period, const IClock& clock);

// The percentile p (0..1) of a histogram of round trips, microseconds,
// linearly interpolated within its bucket; NaN for an empty histogram.
template <class N>
double RttPercentileUs(const std::array<N, RTT_BUCKETS>& histogram, double p);
