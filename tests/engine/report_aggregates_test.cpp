// The hourly aggregates as the session gathers them: time in each state,
// hour boundaries and local hours across changes of daylight saving, the
// outages that cross hours and writes, packets and the round-trip histogram
// from the history ring, all on a fake clock.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/monitor/AlertState.h"
#include "engine/report/HourRecord.h"
#include "engine/report/HourlyAggregates.h"
#include "engine/report/TargetStates.h"
#include "engine/target/Target.h"
#include "tests/engine/report_test_support.h"

namespace {

// 2024-05-01 10:00 UTC, the start of an hour in a zone of whole hours.
constexpr int64_t TEN_O_CLOCK = MAY_FIRST_2024 + 10 * 3600;

// The fields of one record that a case expects.
struct Expected {
  uint32_t nMonitoredMs, nFailureMs, nMaintenanceMs, nDegradedMs, nUnreachableMs;
  uint32_t nOutagesBegun, nLongestMs;
};

struct StatesCase {
  const char* name;
  std::vector<Stretch> timeline;
  Expected expected;
};

class TimeInStates : public ::testing::TestWithParam<StatesCase> {};

TEST_P(TimeInStates, CountOnlyMonitoredTime) {
  AggregatesRig rig(TEN_O_CLOCK);
  rig.Run(GetParam().timeline);
  const std::vector<HourRecord>& records = rig.Records();
  ASSERT_EQ(records.size(), 1U);
  const HourRecord& r = records[0];
  EXPECT_EQ(r.tStart, TEN_O_CLOCK);
  const Expected& e = GetParam().expected;
  EXPECT_EQ(r.nMonitoredMs, e.nMonitoredMs);
  EXPECT_EQ(r.nFailureMs, e.nFailureMs);
  EXPECT_EQ(r.nMaintenanceMs, e.nMaintenanceMs);
  EXPECT_EQ(r.nDegradedMs, e.nDegradedMs);
  EXPECT_EQ(r.nUnreachableMs, e.nUnreachableMs);
  EXPECT_EQ(r.nOutagesBegun, e.nOutagesBegun);
  EXPECT_EQ(RunsOf(r).Longest(), e.nLongestMs);
}

constexpr int64_t M = MINUTE_MS;

INSTANTIATE_TEST_SUITE_P(
    Timelines, TimeInStates,
    ::testing::Values(StatesCase{"answering", {{10 * M}}, {10 * M, 0, 0, 0, 0, 0, 0}},
                      StatesCase{
                          "oneOutage", {{5 * M}, {3 * M, true}, {2 * M}}, {10 * M, 3 * M, 0, 0, 0, 1, 3 * M}},
                      // Stopped or disabled: not monitored, so neither period nor failure.
                      StatesCase{"stoppedWhileFailing",
                                 {{2 * M}, {M, true}, {20 * M, true, false}, {M, true}},
                                 {4 * M, 2 * M, 0, 0, 0, 2, M}},
                      // Maintenance is maintenance alone: it ends the outage and takes
                      // the failure time in it out.
                      StatesCase{"failureUnderMaintenance",
                                 {{2 * M, true}, {5 * M, true, true, true}, {4 * M, true}},
                                 {11 * M, 6 * M, 5 * M, 0, 0, 2, 4 * M}},
                      StatesCase{"degradedAndUnreachable",
                                 {{3 * M, false, true, false, true}, {2 * M, true, true, false, false, true}},
                                 {5 * M, 2 * M, 0, 3 * M, 2 * M, 1, 2 * M}}),
    [](const ::testing::TestParamInfo<StatesCase>& c) { return std::string(c.param.name); });

TEST(HourlyAggregates, ReadsTheStatesOfTheTarget) {
  const IClock& clock = StillClock();  // local time is UTC
  CTarget target(clock);
  const auto statesAt = [&](int64_t tWall) { return ReadTargetStates(target, tWall, clock); };
  const int64_t t = TEN_O_CLOCK;
  EXPECT_FALSE(statesAt(t).bFailure);
  EXPECT_FALSE(statesAt(t).bDegraded);
  target.m_bFailMode = true;
  EXPECT_TRUE(statesAt(t).bFailure);
  // Five pings of 300 ms: above the default warning threshold of 200 ms.
  for (int i = 0; i < CLinkQuality::MIN_PINGS; ++i) {
    target.m_quality.Add({i * 10000, 300000, true, 1, 0}, target.m_side);
  }
  ASSERT_EQ(target.m_quality.Level(), QualityLevel::warning);
  EXPECT_TRUE(statesAt(t).bDegraded);
  EXPECT_FALSE(statesAt(t).bUnreachable);
  target.m_alert.eStatus = AlertStatus::unreachable;
  EXPECT_TRUE(statesAt(t).bUnreachable);
  // A window on Wednesdays (the first of May 2024 is one) from 02:00 for an
  // hour, read at the time asked for, not at the clock's.
  target.m_side.nMaintenanceDays = 1 << 2;
  target.m_side.nMaintenanceStartMinute = 120;
  target.m_side.nMaintenanceMinutes = 60;
  EXPECT_FALSE(statesAt(MAY_FIRST_2024 + 2 * 3600 - 1).bMaintenance);
  EXPECT_TRUE(statesAt(MAY_FIRST_2024 + 2 * 3600 + 600).bMaintenance);
  EXPECT_FALSE(statesAt(MAY_FIRST_2024 + 3 * 3600).bMaintenance);
}

TEST(HourlyAggregates, SplitsSamplesAtTheStartOfAnHour) {
  // An outage from 10:59:50.130 to 11:00:10.130, sampled every 200 ms: no
  // pass falls on the hour, so the sample across it is split.
  AggregatesRig rig(TEN_O_CLOCK + 3600 - 10);
  rig.clock.AdvanceMs(130);
  rig.hourly.Sample(*rig.target, false, TargetStates{}, rig.clock);
  rig.Run({{20000, true}, {200}});
  const std::vector<HourRecord>& records = rig.Records();
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[0].tStart, TEN_O_CLOCK);
  EXPECT_EQ(records[1].tStart, TEN_O_CLOCK + 3600);
  EXPECT_EQ(records[0].nFailureMs + records[1].nFailureMs, 20000U);
  EXPECT_EQ(records[0].nFailureMs, 9870U);
  EXPECT_TRUE(records[0].EndsInOutage());
  EXPECT_FALSE(records[0].StartsInOutage());
  EXPECT_TRUE(records[1].StartsInOutage());
  EXPECT_FALSE(records[1].EndsInOutage());
  EXPECT_EQ(records[0].nOutagesBegun, 1U);
  EXPECT_EQ(records[1].nOutagesBegun, 0U);
  // Joined, it is one outage of 20 s.
  OutageRuns<uint32_t> runs = RunsOf(records[0]);
  JoinRuns(runs, RunsOf(records[1]));
  EXPECT_EQ(runs.Count(), 1U);
  EXPECT_EQ(runs.Longest(), 20000U);
}

// Joining the outages of two stretches, case by case.
struct JoinCase {
  const char* name;
  OutageRuns<uint64_t> a, b;
  uint64_t nCount, nLongest;
  bool bStarts, bEnds, bOne;
};

class JoinedOutages : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinedOutages, CountEachOutageOnceWithItsWholeLength) {
  const JoinCase& c = GetParam();
  OutageRuns<uint64_t> runs = c.a;
  JoinRuns(runs, c.b);
  EXPECT_EQ(runs.Count(), c.nCount);
  EXPECT_EQ(runs.Longest(), c.nLongest);
  EXPECT_EQ(runs.bStarts, c.bStarts);
  EXPECT_EQ(runs.bEnds, c.bEnds);
  EXPECT_EQ(runs.bOne, c.bOne);
}

// {bStarts, bEnds, bOne, nLead, nInner, nTail, nBegun}
INSTANTIATE_TEST_SUITE_P(
    Stretches, JoinedOutages,
    ::testing::Values(
        JoinCase{"nothingThenOne", {}, {false, false, false, 0, 5, 0, 1}, 1, 5, false, false, false},
        // An outage across the boundary is one, as long as both halves.
        JoinCase{"acrossTheBoundary",
                 {false, true, false, 0, 0, 7, 1},
                 {true, false, false, 3, 0, 0, 0},
                 1,
                 10,
                 false,
                 false,
                 false},
        // Through the whole of b and on.
        JoinCase{"throughB",
                 {false, true, false, 0, 2, 7, 2},
                 {true, true, true, 60, 0, 60, 0},
                 2,
                 67,
                 false,
                 true,
                 false},
        JoinCase{"throughBoth",
                 {true, true, true, 60, 0, 60, 0},
                 {true, true, true, 60, 0, 60, 0},
                 1,
                 120,
                 true,
                 true,
                 true},
        JoinCase{"carriedIntoAEndsInB",
                 {true, true, true, 60, 0, 60, 0},
                 {true, false, false, 4, 9, 0, 1},
                 2,
                 64,
                 true,
                 false,
                 false},
        // a's last outage ends with a; b begins without one.
        JoinCase{"endedAtTheBoundary",
                 {false, true, false, 0, 0, 7, 1},
                 {false, false, false, 0, 3, 0, 1},
                 2,
                 7,
                 false,
                 false,
                 false},
        // b begins in an outage that a did not end in (a part lost between):
        // it is an outage of its own.
        JoinCase{"brokenChain",
                 {false, false, false, 0, 2, 0, 1},
                 {true, false, false, 9, 0, 0, 0},
                 2,
                 9,
                 false,
                 false,
                 false}),
    [](const ::testing::TestParamInfo<JoinCase>& c) { return std::string(c.param.name); });

// Writes may come at any moment (checkpoints, the end of a run): what the
// file ends up holding must not depend on when they came.
class TakenAtAnyMoment : public ::testing::TestWithParam<int64_t> {};

TEST_P(TakenAtAnyMoment, GivesTheRecordsOfOneTake) {
  // Four hours: an outage across the first hour's end, one inside the
  // second, one across the third's end, and one after a stop.
  const std::vector<Stretch> timeline = {{50 * M},     {25 * M, true}, {20 * M}, {7 * M, true},
                                         {58 * M},     {75 * M, true}, {M},      {5 * M, false, false},
                                         {3 * M, true}};
  AggregatesRig once(TEN_O_CLOCK);
  once.Run(timeline);
  AggregatesRig often(TEN_O_CLOCK);
  often.Run(timeline, GetParam());
  const std::vector<HourRecord>& a = once.Records();
  const std::vector<HourRecord>& b = often.Records();
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE("hour " + std::to_string(i));
    EXPECT_EQ(a[i].tStart, b[i].tStart);
    EXPECT_EQ(a[i].nFlags, b[i].nFlags);
    EXPECT_EQ(a[i].nMonitoredMs, b[i].nMonitoredMs);
    EXPECT_EQ(a[i].nFailureMs, b[i].nFailureMs);
    EXPECT_EQ(a[i].nOutagesBegun, b[i].nOutagesBegun);
    EXPECT_EQ(a[i].nLeadMs, b[i].nLeadMs);
    EXPECT_EQ(a[i].nInnerMs, b[i].nInnerMs);
    EXPECT_EQ(a[i].nTailMs, b[i].nTailMs);
  }
  // And the outages are what the timeline says: 25, 7, 75 and 3 minutes.
  OutageRuns<uint32_t> runs;
  for (const HourRecord& r : b) JoinRuns(runs, RunsOf(r));
  EXPECT_EQ(runs.Count(), 4U);
  EXPECT_EQ(runs.Longest(), 75 * M);
}

INSTANTIATE_TEST_SUITE_P(Checkpoints, TakenAtAnyMoment,
                         ::testing::Values(200, 1000, 7 * 60000, 10 * 60000, 60 * 60000, 61 * 60000));

TEST(HourlyAggregates, KeepsWhatAWriteGaveBack) {
  AggregatesRig rig(TEN_O_CLOCK);
  rig.Run({{10 * M}, {5 * M, true}});
  // The write failed: the records go back in front of what comes next.
  const std::vector<HourRecord> failed = rig.hourly.TakeForWrite();
  rig.Run({{2 * M, true}, {3 * M}});
  rig.hourly.GiveBack(failed);
  EXPECT_TRUE(rig.hourly.HasPending());
  const std::vector<HourRecord>& records = rig.Records();
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].nMonitoredMs, 20 * M);
  EXPECT_EQ(records[0].nFailureMs, 7 * M);
  EXPECT_EQ(records[0].nOutagesBegun, 1U);
  EXPECT_EQ(RunsOf(records[0]).Longest(), 7 * M);
  EXPECT_FALSE(rig.hourly.HasPending());
}

TEST(HourlyAggregates, CountsNoGapAndNoStepOfTheWallClock) {
  AggregatesRig rig(TEN_O_CLOCK + 20 * 60);
  rig.Run({{M}});
  // The machine slept for five minutes: the counter jumps, nothing was watched.
  rig.clock.AdvanceMs(5 * M);
  rig.hourly.Sample(*rig.target, true, TargetStates{}, rig.clock);
  // The wall clock is set back ten minutes: the time goes on counting as it passes.
  rig.clock.StepWall(-600);
  rig.Run({{M}});
  const std::vector<HourRecord>& records = rig.Records();
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].nMonitoredMs, 2 * M);
}

TEST(HourlyAggregates, EndsAnOutageWhenMonitoringStops) {
  AggregatesRig rig(TEN_O_CLOCK);
  rig.Run({{2 * M, true}});
  rig.hourly.EndOutage();
  rig.Run({{3 * M, true}});
  const std::vector<HourRecord>& records = rig.Records();
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].nOutagesBegun, 2U);
  EXPECT_EQ(RunsOf(records[0]).Longest(), 3 * M);
}

// ---------------------------------------------------------------- the ring

// Records a good ping of ms (and us, when known) or a bad ping.
void Good(CTarget& t, int ms, uint32_t us = RTT_US_UNKNOWN) { t.RecordEvent(EVENT_GOOD_PING, ms, us); }
void Bad(CTarget& t) { t.RecordEvent(EVENT_BAD_PING, PING_TIMEOUT); }

TEST(HourlyAggregates, FoldsEachNewRingEntryOnce) {
  AggregatesRig rig(TEN_O_CLOCK);
  CTarget& t = *rig.target;
  Good(t, 0, 52);  // 52 us: bucket 0
  Good(t, 3);      // no microseconds: 3000 us
  Bad(t);
  t.RecordEvent(EVENT_STOP, 0);
  rig.Run({{200}});
  // A step of the wall clock changes nothing: entries are found by index.
  rig.clock.StepWall(-7200);
  Good(t, 250, 250400);
  rig.Run({{200}});
  rig.Run({{200}});  // nothing new
  const std::vector<HourRecord> records = rig.Records();
  uint32_t nTotal = 0;
  uint64_t nSumUs = 0;
  std::array<uint32_t, RTT_BUCKETS> buckets{};
  for (const HourRecord& r : records) {
    nTotal += r.nRttCount;
    nSumUs += r.nRttSumUs;
    for (size_t b = 0; b < buckets.size(); ++b) buckets[b] += r.rtt[b];
  }
  EXPECT_EQ(nTotal, 3U);
  EXPECT_EQ(nSumUs, 52U + 3000U + 250400U);
  EXPECT_EQ(buckets[0], 1U);
  EXPECT_EQ(buckets[static_cast<size_t>(RttBucketOf(3000))], 1U);
  EXPECT_EQ(buckets[static_cast<size_t>(RttBucketOf(250400))], 1U);
}

TEST(HourlyAggregates, FollowsTheRingAcrossItsWrapAndItsClearing) {
  AggregatesRig rig(TEN_O_CLOCK);
  CTarget& t = *rig.target;
  // Near the end of the ring: two entries before the wrap, two after.
  t.m_nHistoryPos = HISTORY_SIZE - 2;
  rig.hourly.Sample(t, true, TargetStates{}, rig.clock);
  for (int i = 0; i < 4; ++i) Good(t, 1, 1000);
  ASSERT_TRUE(t.m_bHistoryWrapped);
  rig.Run({{200}});
  // Cleared, then two pings: both are new.
  t.ClearHistory();
  Good(t, 2, 2000);
  Good(t, 2, 2000);
  rig.Run({{200}});
  // A ring read from a file replaces every entry: none of it is a ping of this run.
  for (int i = 0; i < 5000; ++i) Good(t, 9, 9000);
  rig.Run({{200}});
  uint32_t nTotal = 0;
  for (const HourRecord& r : rig.Records()) nTotal += r.nRttCount;
  EXPECT_EQ(nTotal, 6U);
}

TEST(HourlyAggregates, TakesPacketsFromTheSideCountersOrElseFromThePings) {
  AggregatesRig rig(TEN_O_CLOCK);
  CTarget& t = *rig.target;
  // A confirm burst: one bad ping, four packets sent, all lost.
  Bad(t);
  t.m_side.nPacketsSent += 4;
  t.m_side.nPacketsLost += 4;
  rig.Run({{200}});
  // Counters cleared with the statistics, then one good ping counted.
  t.m_side.nPacketsSent = 1;
  t.m_side.nPacketsLost = 0;
  Good(t, 1, 1000);
  rig.Run({{200}});
  // Counters that do not move: one packet per ping.
  Good(t, 1, 1000);
  Bad(t);
  Bad(t);
  rig.Run({{200}});
  const std::vector<HourRecord>& records = rig.Records();
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].nPacketsSent, 4U + 1U + 3U);
  EXPECT_EQ(records[0].nPacketsLost, 4U + 0U + 2U);
}

struct BucketCase {
  uint32_t nUs;
  int nBucket;
};

class RttBuckets : public ::testing::TestWithParam<BucketCase> {};

TEST_P(RttBuckets, FollowTheFixedEdges) {
  const BucketCase& c = GetParam();
  EXPECT_EQ(RttBucketOf(c.nUs), c.nBucket) << c.nUs << " us";
  EXPECT_LE(RttBucketLowUs(c.nBucket), c.nUs);
  if (c.nBucket < RTT_BUCKETS - 1) {
    EXPECT_LT(c.nUs, RttBucketHighUs(c.nBucket));
  }
}

INSTANTIATE_TEST_SUITE_P(Edges, RttBuckets,
                         ::testing::Values(BucketCase{0, 0}, BucketCase{99, 0}, BucketCase{100, 1},
                                           BucketCase{142, 1}, BucketCase{143, 2}, BucketCase{999, 7},
                                           BucketCase{1000, 7}, BucketCase{1249, 8}, BucketCase{100000, 20},
                                           BucketCase{4999999, 30}, BucketCase{5000000, 31},
                                           BucketCase{10000000, 31}, BucketCase{0xFFFFFFFEU, 31}));

// ---------------------------------------------------------------- local hours

struct ZoneCase {
  const char* name;
  int32_t nBefore, nAfter;      // offsets around the change
  int64_t tChange;              // UTC second of the change
  int64_t tStart;               // UTC start of the timeline
  int nHours;                   // hours of the timeline
  std::vector<int> localHours;  // the local hour of each record
};

class LocalHours : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(LocalHours, StartWhereTheLocalClockReadsAFullHour) {
  const ZoneCase& c = GetParam();
  AggregatesRig rig(c.tStart);
  rig.clock.m_nBefore = c.nBefore;
  rig.clock.m_nAfter = c.nAfter;
  rig.clock.m_tChange = c.tChange;
  rig.hourly.Sample(*rig.target, false, TargetStates{}, rig.clock);
  rig.Run({{c.nHours * HOUR_OF_MS}});
  const std::vector<HourRecord>& records = rig.Records();
  ASSERT_EQ(records.size(), c.localHours.size());
  uint64_t nMonitored = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const int64_t local = records[i].tStart + rig.clock.LocalOffsetSeconds(records[i].tStart);
    EXPECT_EQ(local % 3600, 0) << "record " << i;
    EXPECT_EQ(local / 3600 % 24, c.localHours[i]) << "record " << i;
    nMonitored += records[i].nMonitoredMs;
  }
  EXPECT_EQ(nMonitored, static_cast<uint64_t>(c.nHours) * HOUR_OF_MS);
}

// 2024-03-31 01:00 UTC and 2024-10-27 01:00 UTC: Central European summer
// time begins and ends.
constexpr int64_t SPRING_2024 = 1711846800;
constexpr int64_t AUTUMN_2024 = 1729990800;

INSTANTIATE_TEST_SUITE_P(
    Zones, LocalHours,
    ::testing::Values(
        // 00:00 CET to 05:00 CEST: 02:00 never comes.
        ZoneCase{"springForward", 3600, 7200, SPRING_2024, SPRING_2024 - 2 * 3600, 4, {0, 1, 3, 4}},
        // 00:00 CEST to 04:00 CET: 02:00 comes twice, each its own record.
        ZoneCase{"fallBack", 7200, 3600, AUTUMN_2024, AUTUMN_2024 - 3 * 3600, 5, {0, 1, 2, 2, 3}},
        // India: hours start at half past the UTC hour.
        ZoneCase{"halfHourZone", 19800, 19800, 0, MAY_FIRST_2024 - 19800, 3, {0, 1, 2}}),
    [](const ::testing::TestParamInfo<ZoneCase>& c) { return std::string(c.param.name); });

}  // namespace
