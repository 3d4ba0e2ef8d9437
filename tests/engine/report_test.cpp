// The availability report from hourly records: the figures (availability,
// outages, MTTR, loss, percentiles) of a target and of the group, local days
// across changes of daylight saving, the heatmap's hours, and the CSV and
// HTML texts.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "engine/report/AvailabilityReport.h"
#include "engine/report/LocalDays.h"
#include "engine/report/ReportCsv.h"
#include "engine/report/ReportHtml.h"
#include "engine/report/ReportText.h"
#include "tests/engine/report_test_support.h"

namespace {

// Both are signed, so products such as 1410 * M stay in 64 bits. The figures of a report are
// unsigned, which is why the comparisons below cast to uint64_t.
constexpr int64_t M = MINUTE_MS;
constexpr int64_t H = HOUR_OF_MS;

// Uses EXPECT and not ASSERT because a fatal assertion can't be used in a function that returns a
// value. A text that does not parse therefore marks the test as failed, prints the text, and the
// test runs on with whatever date then holds.
LocalDate Date(const char* text) {
  LocalDate date;
  EXPECT_TRUE(ParseLocalDate(text, date)) << text;
  return date;
}

// The report of one target whose records rig gathered, over the days from..to.
AvailabilityReport ReportOf(AggregatesRig& rig, const char* from, const char* to) {
  // The period is built with the rig's own clock, so that its days are cut with the same local
  // offset as the records were gathered under. Both dates are inclusive: the same date twice is a
  // period of one day.
  ReportSource source;
  source.strName = "Roof";
  source.strAddress = "198.18.0.2";
  source.records = rig.Records();
  return BuildAvailabilityReport({source}, MakeReportPeriod(Date(from), Date(to), rig.clock), rig.clock);
}

// The stretches add up to exactly 24 hours: the outage runs from 10:00 to 10:30 and the
// maintenance from 14:00 to 15:00. Maintenance leaves the divisor of the availability, but stays
// in the monitored time, which is still the whole day.
TEST(AvailabilityReport, HalfAnHourFailedAndAnHourOfMaintenanceInADay) {
  AggregatesRig rig(MAY_FIRST_2024);
  rig.Run({{10 * H}, {30 * M, true}, {30 * M}, {3 * H}, {H, false, true, true}, {9 * H}});
  const AvailabilityReport report = ReportOf(rig, "2024-05-01", "2024-05-01");
  ASSERT_EQ(report.targets.size(), 1U);
  const ReportFigures& f = report.targets[0].figures;
  // 1 - 1800 s / (86400 s - 3600 s)
  EXPECT_NEAR(f.dAvailability, 1.0 - 1800.0 / 82800.0, 1e-12);
  // 1 - 1800 / 82800 is 0.97826, rounded to two decimals of a percent. The failure time goes along
  // because the text depends on it when the ratio would round up to 100.
  EXPECT_EQ(AvailabilityPercentText(f.dAvailability, f.nFailureMs), "97.83");
  EXPECT_EQ(f.nMonitoredMs, static_cast<uint64_t>(24 * H));
  EXPECT_EQ(f.nMaintenanceMs, static_cast<uint64_t>(H));
  EXPECT_EQ(f.nOutages, 1U);
  EXPECT_EQ(f.nLongestOutageMs, static_cast<uint64_t>(30 * M));
  EXPECT_DOUBLE_EQ(f.dMttrSeconds, 1800.0);
  // The heatmap: the failed hour half available, the maintenance hour undefined.
  const ReportDay& day = report.targets[0].days.at(0);
  // Cell 10 has 30 of 60 minutes failed. In cell 14 the maintenance takes up the whole hour, so
  // nothing is left to divide by and the cell is NaN, which is neither 0 nor 1.
  EXPECT_FLOAT_EQ(day[10].fAvailability, 0.5F);
  EXPECT_TRUE(std::isnan(day[14].fAvailability));
  EXPECT_FLOAT_EQ(day[15].fAvailability, 1.0F);
}

// What a period of days should report. A dMttrSeconds of NAN stands for a period without an
// outage, where there is no mean to take.
struct OutageCase {
  const char* from;
  const char* to;
  uint64_t nOutages;
  int64_t nLongestMs;
  double dMttrSeconds;
  int64_t nFailureMs;
};

class OutagesOverPeriods : public ::testing::TestWithParam<OutageCase> {};

TEST_P(OutagesOverPeriods, CountWhatLiesWithinThePeriod) {
  // Two days from 2024-05-01 00:00 UTC: outages of 10 min at 01:10, of
  // 75 min at 02:50 (across two hours into a third), and of an hour from
  // 23:30 across midnight.
  AggregatesRig rig(MAY_FIRST_2024);
  // Running total in minutes: failures at 70 to 80, 170 to 245 and 1410 to 1470, with the end at
  // 2880, which is 48 hours. Changing one stretch shifts those after it, and the outage across
  // midnight (minute 1440) must keep 30 minutes on either side.
  rig.Run({{70 * M}, {10 * M, true}, {90 * M}, {75 * M, true}, {1165 * M}, {60 * M, true}, {1410 * M}});
  const OutageCase& c = GetParam();
  const ReportFigures f = ReportOf(rig, c.from, c.to).targets.at(0).figures;
  EXPECT_EQ(f.nOutages, c.nOutages);
  EXPECT_EQ(f.nLongestOutageMs, static_cast<uint64_t>(c.nLongestMs));
  // NaN is within no distance of anything, itself included, so EXPECT_NEAR would fail on it even
  // where NaN is expected.
  if (std::isnan(c.dMttrSeconds)) {
    EXPECT_TRUE(std::isnan(f.dMttrSeconds));
  } else {
    EXPECT_NEAR(f.dMttrSeconds, c.dMttrSeconds, 1e-9);
  }
  EXPECT_EQ(f.nFailureMs, static_cast<uint64_t>(c.nFailureMs));
}

// The outages of single days do not add up to those of the period: 3 and 1 by day, but 3 over
// both, as the one across midnight is joined again. The mean goes from 115 min / 3 = 2300 s for
// the first day to 145 min / 3 = 2900 s for both. The last case lies after the end of the records.
INSTANTIATE_TEST_SUITE_P(
    Days, OutagesOverPeriods,
    ::testing::Values(
        // The first day holds the first half-hour of the outage across midnight.
        OutageCase{"2024-05-01", "2024-05-01", 3, 75 * M, (10 + 75 + 30) * 60.0 / 3, 115 * M},
        // The second day begins inside it: it counts, as far as it lies within.
        OutageCase{"2024-05-02", "2024-05-02", 1, 30 * M, 30 * 60.0, 30 * M},
        OutageCase{"2024-05-01", "2024-05-02", 3, 75 * M, (10 + 75 + 60) * 60.0 / 3, 145 * M},
        OutageCase{"2024-05-03", "2024-05-09", 0, 0, NAN, 0}));

// A source without records is still listed as a target. Its ratios, means and percentiles are NaN,
// not 0, so that it can't be read as a target that was down, and its percentage is an empty text.
TEST(AvailabilityReport, LeavesUndefinedWhatHadNoTime) {
  ReportSource never;
  never.strName = "Never watched";
  const ZoneClock clock;
  const AvailabilityReport report = BuildAvailabilityReport(
      {never}, MakeReportPeriod(Date("2024-05-01"), Date("2024-05-01"), clock), clock);
  const ReportFigures& f = report.targets.at(0).figures;
  EXPECT_TRUE(std::isnan(f.dAvailability));
  EXPECT_TRUE(std::isnan(f.dMttrSeconds));
  EXPECT_TRUE(std::isnan(f.dLoss));
  EXPECT_TRUE(std::isnan(f.dP50Us));
  EXPECT_TRUE(std::isnan(report.group.figures.dAvailability));
  EXPECT_EQ(AvailabilityPercentText(f.dAvailability, 0), "");
}

// A record of one hour with the given times and packets.
HourRecord Hour(int64_t tStart, uint32_t nMonitoredMs, uint32_t nFailureMs, uint32_t nSent, uint32_t nLost) {
  // nMonitoredMs includes the failure time, so nFailureMs must not exceed it. Flags and the
  // round-trip histogram keep their defaults; callers fill in buckets themselves.
  HourRecord r;
  r.tStart = tStart;
  r.nMonitoredMs = nMonitoredMs;
  r.nFailureMs = nFailureMs;
  r.nPacketsSent = nSent;
  r.nPacketsLost = nLost;
  if (nFailureMs > 0) {
    r.nOutagesBegun = 1;
    // The failure is entered as an outage that begins and ends inside the hour, even when it fills
    // the hour. Neighbouring failed hours made this way count as separate outages and are not
    // joined.
    r.nInnerMs = nFailureMs;
  }
  return r;
}

// The group's availability is the mean of its targets, (0.9 + 1.0) / 2 = 0.95; weighting by time
// would give 14 / 15. Its loss is pooled instead: 10 lost of 10 * 10 + 5 * 60 = 400 packets is
// 0.025, where the mean of the two loss rates would be 0.05. The numbers are chosen so that mixing
// up the two methods fails.
TEST(AvailabilityReport, AveragesTheGroupsTargetsAndPoolsTheirPackets) {
  const ZoneClock clock;
  std::vector<ReportSource> sources(3);
  for (int h = 0; h < 10; ++h) {
    sources[0].records.push_back(Hour(MAY_FIRST_2024 + h * 3600, HOUR_MS, h == 3 ? HOUR_MS : 0, 10, 1));
  }
  for (int h = 0; h < 5; ++h)
    sources[1].records.push_back(Hour(MAY_FIRST_2024 + h * 3600, HOUR_MS, 0, 60, 0));
  // The group's p95 comes from both targets' buckets added up. Of ten round trips the rank is 9.5:
  // nine lie in bucket 7, and the remaining 0.5 of the one entry in bucket 20 is halfway from
  // 94627 to 135721 us, so 115174 us.
  sources[0].records[5].rtt[7] = 9;   // 9 round trips of about 1 ms
  sources[1].records[0].rtt[20] = 1;  // one of about 100 ms
  // The third target was never monitored: it does not pull the mean down.
  const AvailabilityReport report = BuildAvailabilityReport(
      sources, MakeReportPeriod(Date("2024-05-01"), Date("2024-05-01"), clock), clock);
  const ReportFigures& g = report.group.figures;
  EXPECT_NEAR(report.targets[0].figures.dAvailability, 0.9, 1e-12);
  EXPECT_NEAR(report.targets[1].figures.dAvailability, 1.0, 1e-12);
  EXPECT_NEAR(g.dAvailability, 0.95, 1e-12);
  EXPECT_EQ(g.nPacketsSent, 400U);
  EXPECT_EQ(g.nPacketsLost, 10U);
  EXPECT_NEAR(g.dLoss, 0.025, 1e-12);
  EXPECT_EQ(g.nOutages, 1U);
  EXPECT_EQ(g.nLongestOutageMs, HOUR_MS);
  EXPECT_EQ(g.nMonitoredMs, 15ULL * HOUR_MS);
  // p95 of ten: the tenth lies in the 100 ms bucket.
  EXPECT_NEAR(g.dP95Us, 94627 + (135721 - 94627) * 0.5, 1e-6);
  EXPECT_EQ(report.group.strName, "Group");
  // The group's hours: 03:00 had one target failed and one answering.
  EXPECT_FLOAT_EQ(report.group.days[0][3].fAvailability, 0.5F);
  // At 07:00 the second target had no record, so the first alone decides the cell. At 12:00
  // neither had one, and the cell is undefined.
  EXPECT_FLOAT_EQ(report.group.days[0][7].fAvailability, 1.0F);
  EXPECT_TRUE(std::isnan(report.group.days[0][12].fAvailability));
}

// A histogram, given by its filled buckets, and the percentiles expected of it. NAN in dP50Us
// means that both percentiles must be undefined.
struct PercentileCase {
  const char* name;
  std::vector<std::pair<int, uint32_t>> buckets;  // bucket, count
  double dP50Us;
  double dP95Us;
};

class Percentiles : public ::testing::TestWithParam<PercentileCase> {};

// The expected values take the rank p * total, find the bucket that holds it and go up from its
// low edge by the share of its entries needed. For "twoBuckets", p50 has rank 50 of 100, so 50/90
// of bucket 7; p95 has rank 95, of which 90 are used up, so 5/10 of bucket 20.
TEST_P(Percentiles, InterpolateWithinTheirBucket) {
  std::array<uint64_t, RTT_BUCKETS> histogram{};
  // Assigns and does not add: a bucket listed twice would keep its last count.
  for (const auto& [bucket, count] : GetParam().buckets) histogram[static_cast<size_t>(bucket)] = count;
  const double p50 = RttPercentileUs(histogram, 0.50);
  const double p95 = RttPercentileUs(histogram, 0.95);
  if (std::isnan(GetParam().dP50Us)) {
    EXPECT_TRUE(std::isnan(p50));
    EXPECT_TRUE(std::isnan(p95));
    return;
  }
  EXPECT_NEAR(p50, GetParam().dP50Us, 1e-6);
  EXPECT_NEAR(p95, GetParam().dP95Us, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Histograms, Percentiles,
    ::testing::Values(PercentileCase{"empty", {}, NAN, NAN},
                      // One round trip in [871, 1249) us: half and 95 % of the way up.
                      PercentileCase{"one", {{7, 1}}, 871 + 378 * 0.5, 871 + 378 * 0.95},
                      PercentileCase{
                          "twoBuckets", {{7, 90}, {20, 10}}, 871 + 378 * (50.0 / 90), 94627 + 41094 * 0.5},
                      // The rank falls exactly at a bucket's top: it is that bucket's, not the next one's.
                      PercentileCase{"atABucketsTop", {{7, 95}, {20, 5}}, 871 + 378 * (50.0 / 95), 1249},
                      PercentileCase{"belowTheFirstEdge", {{0, 4}}, 50, 95},
                      // The last bucket reaches up to the longest time-out, 10 s.
                      PercentileCase{"slowest", {{31, 20}}, 7500000, 9750000}),
    [](const ::testing::TestParamInfo<PercentileCase>& c) { return std::string(c.param.name); });

// ---------------------------------------------------------------- local days

struct DayCase {
  // A zone name for TZ, which the system's time zone database must hold. With glibc an unknown
  // name silently means UTC, and the cases of a changed day would then fail on their length.
  const char* zone;
  const char* date;
  int64_t nSeconds;     // the day's length
  int nLocalStartHour;  // what the local clock reads when it begins
};

// TZ belongs to the whole process, so the fixture puts the former value back after each case;
// otherwise later tests would run in the last zone set here.
class LocalDayStarts : public ::testing::TestWithParam<DayCase> {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    m_bHadZone = old != nullptr;
    // Copied before setenv below, which may change or free the string that getenv pointed to.
    if (m_bHadZone) m_strZone = old;
    setenv("TZ", GetParam().zone, 1);
    // localtime_r need not look at TZ again by itself, so the library is told to after each change
    // of the variable.
    tzset();
  }
  void TearDown() override {
    if (m_bHadZone) {
      setenv("TZ", m_strZone.c_str(), 1);
    } else {
      // An unset TZ means the system's own zone while an empty one means UTC, so a variable that
      // was absent has to be removed and not set to "".
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool m_bHadZone = false;
  std::string m_strZone;
};

// A day's length is the distance between its start and the next day's start, so an error in either
// shows up. The second before the start must still belong to the day before, which pins the
// boundary to the second.
TEST_P(LocalDayStarts, FollowTheZonesRules) {
  ZoneClock clock;
  // Makes the clock follow the zone that SetUp put into TZ instead of the fixed offsets other
  // tests give it.
  clock.m_bSystemZone = true;
  const DayCase& c = GetParam();
  const LocalDate date = Date(c.date);
  const int64_t start = LocalDayStart(date, clock);
  const int64_t end = LocalDayStart(AddDays(date, 1), clock);
  EXPECT_EQ(end - start, c.nSeconds);
  EXPECT_EQ(LocalDateAt(start, clock), date);
  EXPECT_EQ(LocalDateAt(start - 1, clock), AddDays(date, -1));
  // Adding the offset in force at the start gives the local clock's reading in seconds. For Sao
  // Paulo on 2018-11-04 it is 3600 s into the day, hour 1, as midnight was skipped.
  const int64_t local = start + clock.LocalOffsetSeconds(start);
  EXPECT_EQ((local % 86400) / 3600, c.nLocalStartHour);
}

INSTANTIATE_TEST_SUITE_P(Zones, LocalDayStarts,
                         ::testing::Values(DayCase{"Europe/Berlin", "2024-05-01", 86400, 0},
                                           DayCase{"Europe/Berlin", "2024-03-31", 82800, 0},
                                           DayCase{"Europe/Berlin", "2024-10-27", 90000, 0},
                                           DayCase{"Asia/Kolkata", "2024-05-01", 86400, 0},
                                           // Half an hour back at 02:00.
                                           DayCase{"Australia/Lord_Howe", "2024-04-07", 88200, 0},
                                           // Summer time began at midnight: the day began at 01:00.
                                           DayCase{"America/Sao_Paulo", "2018-11-04", 82800, 1},
                                           // It ended at midnight: the day before had 23:00 twice.
                                           DayCase{"America/Sao_Paulo", "2019-02-16", 90000, 0},
                                           DayCase{"UTC", "2024-02-29", 86400, 0}));

TEST(LocalDays, ParseOnlyDatesThatExist) {
  struct Case {
    const char* text;
    bool bOk;
  };
  // Besides dates missing from the calendar, these rule out a month without its leading zero,
  // other separators, trailing text, digits that are not ASCII, and a real date before 1970.
  const Case cases[] = {{"2024-02-29", true},  {"2023-02-29", false},     {"2024-13-01", false},
                        {"2024-00-10", false}, {"2024-04-31", false},     {"2024-1-01", false},
                        {"1969-12-31", false}, {"2024-05-01x", false},    {"", false},
                        {"2024/05/01", false}, {"９９９９-01-01", false}, {"9999-12-31", true}};
  for (const Case& c : cases) {
    LocalDate date;
    EXPECT_EQ(ParseLocalDate(c.text, date), c.bOk) << c.text;
    if (c.bOk) {
      // The accepted text must come back unchanged, so parsing and formatting agree on one
      // spelling.
      EXPECT_EQ(FormatLocalDate(date), c.text);
    }
  }
  // Weekdays count from 1 for Monday to 7 for Sunday. So a week starts on Monday, and Sunday
  // 2024-05-05 belongs to the week of 2024-04-29.
  EXPECT_EQ(WeekdayOf(Date("2024-05-01")), 3);  // a Wednesday
  EXPECT_EQ(WeekdayOf(Date("2024-05-05")), 7);
  EXPECT_EQ(FormatLocalDate(AddDays(Date("2024-02-28"), 2)), "2024-03-01");
  EXPECT_EQ(FormatLocalDate(WeekStart(Date("2024-05-01"))), "2024-04-29");
  EXPECT_EQ(FormatLocalDate(WeekStart(Date("2024-04-29"))), "2024-04-29");
  EXPECT_EQ(FormatLocalDate(WeekStart(Date("2024-05-05"))), "2024-04-29");
  EXPECT_EQ(FormatLocalDate(MonthStart(Date("2024-02-17"))), "2024-02-01");
  EXPECT_EQ(FormatLocalDate(MonthEnd(Date("2024-02-17"))), "2024-02-29");
  EXPECT_EQ(FormatLocalDate(MonthEnd(Date("2023-12-31"))), "2023-12-31");
  // 2100 is divisible by 100 but not by 400 and is no leap year; 2000 is one.
  EXPECT_EQ(DaysInMonth(2100, 2), 28);
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
}

// A day with a change of the clock. The failed indices count real hours from the day's start,
// whereas the last two fields are local hours: on the 25-hour day, indices 2 and 3 both read
// 02:00.
struct DstDayCase {
  const char* name;
  const char* date;
  int64_t tChange;
  int32_t nBefore, nAfter;
  int nRecords;             // hours of the day
  std::vector<int> failed;  // indices of the day's records that failed whole
  int nHalfHour;            // the local hour whose cell holds two records, one failed; -1 for none
  int nMissingHour;         // the local hour that did not exist; -1 for none
};

class HeatmapOnDstDays : public ::testing::TestWithParam<DstDayCase> {};

TEST_P(HeatmapOnDstDays, PutsEachHourWhereTheClockShowedIt) {
  const DstDayCase& c = GetParam();
  ZoneClock clock;
  clock.m_tChange = c.tChange;
  clock.m_nBefore = c.nBefore;
  clock.m_nAfter = c.nAfter;
  const ReportPeriod period = MakeReportPeriod(Date(c.date), Date(c.date), clock);
  // Stops the case if the period is not as long as its records: the loop below lays one record on
  // each real hour, and a wrong length would leave hours out or run past the end.
  ASSERT_EQ(period.End() - period.Begin(), c.nRecords * 3600);
  ReportSource source;
  for (int i = 0; i < c.nRecords; ++i) {
    const bool bFailed = std::find(c.failed.begin(), c.failed.end(), i) != c.failed.end();
    source.records.push_back(Hour(period.Begin() + i * 3600, HOUR_MS, bFailed ? HOUR_MS : 0, 0, 0));
  }
  const AvailabilityReport report = BuildAvailabilityReport({source}, period, clock);
  const ReportDay& day = report.targets.at(0).days.at(0);
  // The map has 24 cells however long the day was. The 25-hour day puts two records into cell 2,
  // and the 23-hour day leaves cell 2 empty and so undefined.
  for (int h = 0; h < REPORT_HOURS; ++h) {
    SCOPED_TRACE("hour " + std::to_string(h));
    if (h == c.nMissingHour) {
      EXPECT_TRUE(std::isnan(day[static_cast<size_t>(h)].fAvailability));
    } else if (h == c.nHalfHour) {
      // Two hours of monitoring, one of them failed: 1 - 3600 / 7200.
      EXPECT_FLOAT_EQ(day[static_cast<size_t>(h)].fAvailability, 0.5F);
    } else {
      EXPECT_FLOAT_EQ(day[static_cast<size_t>(h)].fAvailability, 1.0F);
    }
  }
  // The day's figure weighs real hours, not cells: on the 25-hour day it is 1 - 1/25 = 0.96,
  // although the failure shows up as half of one cell.
  EXPECT_NEAR(report.targets[0].figures.dAvailability,
              1.0 - static_cast<double>(c.failed.size()) / c.nRecords, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    CentralEurope, HeatmapOnDstDays,
    ::testing::Values(
        // 2024-10-27: the second 02:00 (index 3) failed.
        DstDayCase{"fallBack", "2024-10-27", 1729990800, 7200, 3600, 25, {3}, 2, -1},
        // 2024-03-31: 23 hours, no 02:00.
        DstDayCase{"springForward", "2024-03-31", 1711846800, 3600, 7200, 23, {}, -1, 2}),
    [](const ::testing::TestParamInfo<DstDayCase>& c) { return std::string(c.param.name); });

// ---------------------------------------------------------------- texts

AvailabilityReport SmallReport(const std::string& name, int nDays) {
  // One target with a single monitored hour at 03:00 on the first day, and one without records.
  // nDays must be at least 1, since the last day is first + nDays - 1.
  const ZoneClock clock;
  ReportSource roof;
  roof.strName = name;
  roof.strAddress = "198.18.0.2";
  // 90 s of 3600 s failed gives 97.50 %, and 9 of 360 packets lost gives 2.50 %. The 351 round
  // trips left all lie in bucket 7, from 871 to 1249 us: p50 is 871 + 189 = 1060 us and p95 about
  // 1230 us, which the CSV shows as 1.060 and 1.230 ms.
  roof.records.push_back(Hour(MAY_FIRST_2024 + 3 * 3600, HOUR_MS, 90000, 360, 9));
  roof.records.back().rtt[7] = 351;
  roof.records.back().nRttCount = 351;
  roof.records.back().nRttSumUs = 351000;
  ReportSource idle;
  idle.strName = "Idle";
  const LocalDate first = Date("2024-05-01");
  return BuildAvailabilityReport({roof, idle}, MakeReportPeriod(first, AddDays(first, nDays - 1), clock),
                                 clock);
}

// The name holds a comma and quotes, so its field is quoted and the quotes in it doubled. For the
// idle target counts and times are 0, but what is undefined stays an empty field. The group
// repeats the first target's figures because the idle one has no share in them. Rows end in CR LF.
TEST(ReportCsv, HoldsOneRowPerTargetAndOneForTheGroup) {
  std::string csv;
  AppendReportCsv(csv, SmallReport("Roof, \"north\"", 1));
  const std::string expected =
      std::string(REPORT_CSV_HEADER) +
      "\"Roof, \"\"north\"\"\",198.18.0.2,2024-05-01,2024-05-01,97.50,3600,90,0,0,0,1,90,"
      "90,360,9,2.50,1.060,1.230\r\n"
      "Idle,,2024-05-01,2024-05-01,,0,0,0,0,0,0,0,,0,0,,,\r\n"
      "Group,,2024-05-01,2024-05-01,97.50,3600,90,0,0,0,1,90,90,360,9,2.50,1.060,1.230\r\n";
  EXPECT_EQ(csv, expected);
}

// 0.999999 would round to 100.00, but with 1 ms of failure it is held at 99.99; with no failure
// 100.00 stands. Other values are rounded, not cut off. A duration shows its two largest units,
// the second padded to two digits from hours up: 7500 s is "2 h 05 min".
TEST(ReportText, NeverShowsAFailedTargetAsFullyAvailable) {
  EXPECT_EQ(AvailabilityPercentText(1.0, 0), "100.00");
  EXPECT_EQ(AvailabilityPercentText(0.999999, 1), "99.99");
  EXPECT_EQ(AvailabilityPercentText(0.97826, 1), "97.83");
  EXPECT_EQ(DurationText(12), "12 s");
  EXPECT_EQ(DurationText(250), "4 min 10 s");
  EXPECT_EQ(DurationText(2 * 3600 + 5 * 60), "2 h 05 min");
  EXPECT_EQ(DurationText(3 * 86400 + 4 * 3600), "3 d 04 h");
}

// Moves on by one character after a match, so overlapping matches count too. The search is
// case-sensitive.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ReportHtml, EscapesEveryTextItShows) {
  std::string html;
  AppendReportHtml(html, SmallReport("<script>alert('x')</script> & \"co\"\x01", 1), "Radios <b>&</b>",
                   "2024-05-02 08:00");
  EXPECT_EQ(Count(html, "<script"), 0U);
  EXPECT_EQ(Count(html, "<b>"), 0U);
  // Each ampersand is escaped once: "&lt;" must not turn into "&amp;lt;". The control character
  // \x01 is not dropped but replaced by U+FFFD, whose UTF-8 bytes are EF BF BD.
  EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;co&quot;\xEF\xBF\xBD"),
            std::string::npos);
  EXPECT_NE(
      html.find("<title>Availability of Radios &lt;b&gt;&amp;&lt;/b&gt;, 2024-05-01 to 2024-05-01</title>"),
      std::string::npos);
  // Nothing from outside: no script, no link, no address to fetch.
  for (const char* outside : {"<script", "<link", "src=", "href=", "url(", "http:", "https:", "@import"}) {
    // None of the texts passed in contains an address with a scheme, so a match here would come
    // from the page's own markup.
    EXPECT_EQ(Count(html, outside), 0U) << outside;
  }
}

TEST(ReportHtml, ShowsEachTargetsMapsOnlyForShortPeriods) {
  // 31 is the longest period with maps for the targets and 32 the first without; the group keeps
  // its maps in both.
  for (const int nDays : {1, 31, 32}) {
    SCOPED_TRACE(std::to_string(nDays) + " days");
    const AvailabilityReport report = SmallReport("Roof", nDays);
    EXPECT_EQ(report.targets[0].days.size(), nDays <= 31 ? static_cast<size_t>(nDays) : 0U);
    EXPECT_EQ(report.group.days.size(), static_cast<size_t>(nDays));
    std::string html;
    AppendReportHtml(html, report, "Radios", "2024-06-01 08:00");
    const size_t nMaps = nDays <= 31 ? 3 : 1;  // the group's, then one per target
    EXPECT_EQ(Count(html, "<table class=\"heat availability\">"), nMaps);
    EXPECT_EQ(Count(html, "<table class=\"heat p95\">"), nMaps);
    // The monitored hour shows in the group's map and in the first target's, but not in the idle
    // target's. Without maps for the targets, the group's is left.
    EXPECT_EQ(Count(html, "<td class=\"a"), nMaps == 3 ? 2U : 1U);  // the one hour monitored
    // Two kinds of map, each with a row per day and 24 cells per row, empty ones included: 3 * 2 *
    // 31 * 24 = 4464 cells for 31 days, but 1 * 2 * 32 * 24 = 1536 for 32.
    EXPECT_EQ(Count(html, "\" title=\""), nMaps * 2 * static_cast<size_t>(nDays) * REPORT_HOURS);
    // An id must be unique in a page, so this element appears once however many maps there are.
    EXPECT_EQ(Count(html, "id=\"show-p95\""), 1U);
  }
}

}  // namespace
