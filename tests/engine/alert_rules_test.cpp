// The rules that decide when a target's alerts reach the user: flapping,
// weekly maintenance windows in local time, suppression, and the gate that
// combines them.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/monitor/AlertGate.h"
#include "engine/monitor/FlapDetector.h"
#include "engine/monitor/MaintenanceWindow.h"
#include "engine/monitor/Suppression.h"
#include "engine/target/Target.h"
#include "tests/support/FakeClock.h"

namespace {

// Seconds since 1970 of a UTC date and time written "2024-05-06 02:10".
int64_t Utc(const char* text) {
  std::tm tm{};
  std::istringstream in(text);
  in >> std::get_time(&tm, "%Y-%m-%d %H:%M");
  EXPECT_FALSE(in.fail()) << text;
  return static_cast<int64_t>(timegm(&tm));
}

// Slot states written oldest first, '.' up and 'X' failed.
std::array<bool, FLAP_SLOTS> Slots(const char* pattern) {
  std::array<bool, FLAP_SLOTS> slots{};
  EXPECT_EQ(std::string(pattern).size(), static_cast<size_t>(FLAP_SLOTS)) << pattern;
  for (size_t i = 0; i < slots.size() && pattern[i] != '\0'; ++i) slots[i] = pattern[i] == 'X';
  return slots;
}

// ---------------------------------------------------------------- flapping

struct PercentCase {
  const char* name;
  const char* slots;
  double dPercent;
};
void PrintTo(const PercentCase& c, std::ostream* os) { *os << c.name; }

class FlapPercentTest : public ::testing::TestWithParam<PercentCase> {};

TEST_P(FlapPercentTest, WeighsRecentChangesMore) {
  const PercentCase& c = GetParam();
  EXPECT_NEAR(WeightedStateChangePercent(Slots(c.slots)), c.dPercent, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, FlapPercentTest,
    ::testing::Values(PercentCase{"steadyUp", ".....................", 0.0},
                      PercentCase{"steadyDown", "XXXXXXXXXXXXXXXXXXXXX", 0.0},
                      PercentCase{"fiveRecentChangesStayBelowTheStart", "................X.X.X", 29.9},
                      PercentCase{"sixRecentChangesReachIt", "...............X.X.X.", 35.5},
                      PercentCase{"theOldestChangeWeighsThreeQuarters", "X....................", 3.75},
                      PercentCase{"theNewestChangeWeighsOneAndAQuarter", "....................X", 6.25},
                      PercentCase{"sixOldChangesWeighLessThanSixNewOnes", ".X.X.X...............", 24.5},
                      PercentCase{"everyPairChanges", "X.X.X.X.X.X.X.X.X.X.X", 100.0}),
    [](const auto& param) { return std::string(param.param.name); });

// Feeds one state per slot through the detector, each at the moment its slot begins.
class FlapDetectorTest : public ::testing::Test {
 protected:
  // The states of the slots, '.' up and 'X' failed; returns what changed
  // with each, in order ("" for nothing, "start", "stop").
  std::vector<std::string> Feed(const char* pattern, uint32_t dwSlotMs) {
    std::vector<std::string> changes;
    for (const char* p = pattern; *p != '\0'; ++p) {
      m_dwTick += dwSlotMs;
      const FlapChange change = m_flap.Observe(m_dwTick, *p == 'X');
      changes.push_back(change == FlapChange::started   ? "start"
                        : change == FlapChange::stopped ? "stop"
                                                        : "");
    }
    return changes;
  }

  CFlapDetector m_flap;
  uint32_t m_dwTick = 30000;
};

// The vectors through the slots: five changes closed do not flap,
// the sixth does.  The slot in which it changed closes one slot later.
TEST_F(FlapDetectorTest, FlappingStartsAtTheSixthRecentChange) {
  m_flap.Start(m_dwTick, false, 10);
  Feed("...............", 60000);
  Feed("X.X.X", 60000);
  Feed(".", 60000);
  EXPECT_FALSE(m_flap.IsFlapping());
  EXPECT_NEAR(m_flap.Percent(), 29.9, 0.05);
  EXPECT_EQ(Feed(".", 60000), std::vector<std::string>{"start"});
  EXPECT_NEAR(m_flap.Percent(), 35.5, 0.05);
  EXPECT_TRUE(m_flap.IsFlapping());
}

// Between 20 % and 30 % the state stays what it was; at 20 % or below
// flapping stops.
TEST_F(FlapDetectorTest, StopsOnlyAtTwentyPercentOrBelow) {
  m_flap.Start(m_dwTick, false, 60);
  Feed("..............X.X.X.X", 60000);
  ASSERT_TRUE(m_flap.IsFlapping());
  bool bHeldBetween = false;
  double dBefore = m_flap.Percent();
  for (int i = 0; i < FLAP_SLOTS && m_flap.IsFlapping(); ++i) {
    dBefore = m_flap.Percent();
    if (dBefore < FLAP_START_PERCENT && dBefore > FLAP_STOP_PERCENT) bHeldBetween = true;
    Feed(".", 60000);
  }
  ASSERT_FALSE(m_flap.IsFlapping());
  EXPECT_TRUE(bHeldBetween) << "it went on flapping below 30 %";
  EXPECT_GT(dBefore, FLAP_STOP_PERCENT);
  EXPECT_LE(m_flap.Percent(), FLAP_STOP_PERCENT);
}

// A slot counts as failed when failure mode held at any moment of it, however
// short; a slot is the ping rate long, and at least a minute.
TEST_F(FlapDetectorTest, ASlotFailsWhenTheTargetFailedAtAnyMomentOfIt) {
  m_flap.Start(m_dwTick, false, 120);
  m_flap.Observe(m_dwTick + 10000, true);
  m_flap.Observe(m_dwTick + 11000, false);
  m_flap.Observe(m_dwTick + 119999, false);
  EXPECT_FALSE(m_flap.Slots().back()) << "the slot is still open";
  m_flap.Observe(m_dwTick + 120000, false);
  EXPECT_TRUE(m_flap.Slots().back()) << "one second of failure marks its slot";
  m_flap.Observe(m_dwTick + 240000, false);
  EXPECT_FALSE(m_flap.Slots().back());

  CFlapDetector shortRate;
  shortRate.Start(0, false, 5);
  shortRate.Observe(59999, true);
  shortRate.Observe(60000, true);
  EXPECT_TRUE(shortRate.Slots().back()) << "a 5 s rate still gives a 60 s slot";
  EXPECT_FALSE(shortRate.Slots()[FLAP_SLOTS - 2]);
}

// Slots keep their length across the wrap of the tick count, and a long gap
// fills them with the state the target was in.
TEST_F(FlapDetectorTest, SurvivesTheWrapOfTheTickAndLongGaps) {
  m_flap.Start(0xFFFF0000U, false, 60);
  // Each observation closes a slot and gives the state of the next one.
  for (uint32_t i = 1; i <= 7; ++i) m_flap.Observe(0xFFFF0000U + i * 60000U, i % 2 == 1);
  const std::array<bool, FLAP_SLOTS> slots = m_flap.Slots();
  EXPECT_EQ(std::vector<bool>(slots.end() - 7, slots.end()),
            (std::vector<bool>{false, true, false, true, false, true, false}));
  EXPECT_TRUE(m_flap.IsFlapping()) << "six changes across the wrap";
  m_flap.Observe(0xFFFF0000U + 7 * 60000U + 3600000U * 20U, true);
  for (bool failed : m_flap.Slots()) EXPECT_TRUE(failed) << "20 hours in failure mode fill every slot";
  EXPECT_FALSE(m_flap.IsFlapping());
}

// ---------------------------------------------------- maintenance windows

struct WindowCase {
  const char* name;
  MaintenanceWindow window;
  int32_t nLocalOffset;  // seconds east of UTC, the whole year
  const char* at;        // UTC
  bool bIn;
  const char* change;  // UTC; "" for none
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

constexpr int MON = 1;
constexpr int TUE = 2;
constexpr int SUN = 64;

class MaintenanceWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(MaintenanceWindowTest, TellsWhetherAndUntilWhen) {
  const WindowCase& c = GetParam();
  FakeClock clock;
  clock.m_localOffset = c.nLocalOffset;
  const MaintenanceState state = MaintenanceAt(c.window, Utc(c.at), clock);
  EXPECT_EQ(state.bIn, c.bIn);
  EXPECT_EQ(state.tChange, *c.change == '\0' ? 0 : Utc(c.change));
}

// 2024-05-06 is a Monday.
INSTANTIATE_TEST_SUITE_P(
    Weekly, MaintenanceWindowTest,
    ::testing::Values(
        WindowCase{"insideUntilItsEnd", {MON, 120, 60}, 0, "2024-05-06 02:10", true, "2024-05-06 03:00"},
        WindowCase{"beforeItUntilItsStart", {MON, 120, 60}, 0, "2024-05-06 01:59", false, "2024-05-06 02:00"},
        WindowCase{"itsEndIsOutside", {MON, 120, 60}, 0, "2024-05-06 03:00", false, "2024-05-13 02:00"},
        WindowCase{"anotherDayIsOutside", {TUE, 120, 60}, 0, "2024-05-06 02:10", false, "2024-05-07 02:00"},
        WindowCase{"crossesMidnight", {SUN, 23 * 60, 120}, 0, "2024-05-06 00:30", true, "2024-05-06 01:00"},
        WindowCase{
            "aWeekLessAnHour", {MON, 0, 7 * 24 * 60 - 60}, 0, "2024-05-12 22:30", true, "2024-05-12 23:00"},
        WindowCase{"overlappingDaysMakeOne",
                   {MON | TUE, 22 * 60, 26 * 60},
                   0,
                   "2024-05-07 23:00",
                   true,
                   "2024-05-09 00:00"},
        WindowCase{"noDayNoWindow", {0, 120, 60}, 0, "2024-05-06 02:10", false, ""},
        WindowCase{
            "localTimeEastOfUtc", {MON, 120, 60}, 2 * 3600, "2024-05-06 00:10", true, "2024-05-06 01:00"},
        WindowCase{
            "localDayWestOfUtc", {MON, 23 * 60, 60}, -5 * 3600, "2024-05-07 04:30", true, "2024-05-07 05:00"},
        WindowCase{"localMondayIsStillSundayInUtc",
                   {MON, 0, 30},
                   2 * 3600,
                   "2024-05-05 22:10",
                   true,
                   "2024-05-05 22:30"}),
    [](const auto& param) { return std::string(param.param.name); });

// A clock on central European time: +1 h, and +2 h from 01:00 UTC on the
// last Sunday of March 2024 until 01:00 UTC on the last Sunday of October.
class CentralEuropeanClock final : public IClock {
 public:
  uint32_t TickCount() const override { return 0; }
  int32_t WallSeconds() const override { return 0; }
  int64_t MonotonicNanoseconds() const override { return 0; }
  int64_t WallNanoseconds() const override { return 0; }
  int32_t LocalOffsetSeconds(int64_t t) const override {
    return t >= Utc("2024-03-31 01:00") && t < Utc("2024-10-27 01:00") ? 7200 : 3600;
  }
};

struct DstCase {
  const char* name;
  MaintenanceWindow window;
  const char* at;  // UTC
  bool bIn;
  const char* change;  // UTC
};
void PrintTo(const DstCase& c, std::ostream* os) { *os << c.name; }

class MaintenanceAcrossDstTest : public ::testing::TestWithParam<DstCase> {};

TEST_P(MaintenanceAcrossDstTest, KeepsItsLengthWhenTheClockJumps) {
  const DstCase& c = GetParam();
  const CentralEuropeanClock clock;
  const MaintenanceState state = MaintenanceAt(c.window, Utc(c.at), clock);
  EXPECT_EQ(state.bIn, c.bIn);
  EXPECT_EQ(state.tChange, Utc(c.change));
}

INSTANTIATE_TEST_SUITE_P(
    Dst, MaintenanceAcrossDstTest,
    ::testing::Values(
        // 02:30 does not exist on 31 March: the window begins at the jump
        // (03:00 CEST, 01:00 UTC) and still lasts an hour.
        DstCase{"aSkippedStartBeginsAtTheJump", {SUN, 150, 60}, "2024-03-31 01:10", true, "2024-03-31 02:00"},
        DstCase{"beforeTheJumpIsOutside", {SUN, 150, 60}, "2024-03-31 00:59", false, "2024-03-31 01:00"},
        DstCase{"aWindowAcrossTheJumpLastsItsLength",
                {SUN, 90, 60},
                "2024-03-31 01:20",
                true,
                "2024-03-31 01:30"},
        // 02:30 comes twice on 27 October: the window begins the first time.
        DstCase{
            "aRepeatedStartBeginsTheFirstTime", {SUN, 150, 60}, "2024-10-27 00:40", true, "2024-10-27 01:30"},
        DstCase{"theRepeatIsOutside", {SUN, 150, 60}, "2024-10-27 01:40", false, "2024-11-03 01:30"},
        DstCase{"theDayAfterUsesTheNewOffset", {MON, 120, 60}, "2024-04-01 00:10", true, "2024-04-01 01:00"}),
    [](const auto& param) { return std::string(param.param.name); });

// -------------------------------------------------------------- suppression

TEST(SuppressionTest, NamesEveryReasonAndItsEnd) {
  FakeClock clock;  // local time is UTC
  const int64_t now = Utc("2024-05-06 02:10");
  TargetSide side;
  EXPECT_FALSE(SuppressionAt(side, now, clock).Any());

  side.bAcknowledged = true;
  side.tMutedUntil = static_cast<uint64_t>(now + 900);
  side.nMaintenanceDays = MON;
  side.nMaintenanceStartMinute = 120;
  side.nMaintenanceMinutes = 60;
  Suppression s = SuppressionAt(side, now, clock);
  EXPECT_EQ(s.nReasons, SUPPRESSED_ACKNOWLEDGED | SUPPRESSED_MUTED | SUPPRESSED_MAINTENANCE);
  EXPECT_EQ(s.tMutedUntil, now + 900);
  EXPECT_EQ(s.tMaintenanceUntil, Utc("2024-05-06 03:00"));
  EXPECT_EQ(s.tNextChange, now + 900) << "the mute ends first";

  side.bAcknowledged = false;
  s = SuppressionAt(side, now + 900, clock);
  EXPECT_EQ(s.nReasons, uint32_t{SUPPRESSED_MAINTENANCE}) << "a mute ends at its time";
  EXPECT_EQ(s.tNextChange, Utc("2024-05-06 03:00"));
  s = SuppressionAt(side, Utc("2024-05-06 03:00"), clock);
  EXPECT_FALSE(s.Any());
  EXPECT_EQ(s.tNextChange, Utc("2024-05-13 02:00")) << "the next window";
}

// ------------------------------------------------------------- the gate

// What the gate let through, with the wall time at which it did.
struct RecordingSink final : IAlertSink {
  void RaiseFailureAlerts(CTarget& /*target*/, FailureCause cause) override {
    const char* names[] = {"entered", "suppressionEnded", "parentAnswers", "flappingStopped"};
    Note(std::string("failure ") + names[static_cast<int>(cause)]);
  }
  void TellRecovery(CTarget& /*target*/) override { Note("recovery"); }
  void TellUnreachable(CTarget& /*target*/) override { Note("unreachable"); }
  void TellFlapping(CTarget& t, bool bStarted) override {
    Note(bStarted ? "flapping started" : t.m_bFailMode ? "flapping stopped down" : "flapping stopped up");
  }
  void Note(const std::string& what) {
    std::ostringstream at;
    const auto t = static_cast<time_t>(pClock->WallSeconds());
    at << std::put_time(std::gmtime(&t), "%H:%M");
    told.push_back(at.str() + " " + what);
  }
  const FakeClock* pClock = nullptr;
  std::vector<std::string> told;
};

// One step: after nAfterS seconds (the gate polled every second meanwhile),
// something happens to the target: it fails, is unreachable, recovers,
// answers a ping outside failure mode; the user acknowledges, mutes for
// 15 minutes or unmutes; monitoring starts again; or nothing but a pass.
struct GateStep {
  int nAfterS;
  const char* what;  // "fail", "unreachable", "recover", "answer", "ack", "mute15", "unmute", "run", "poll"
};
struct GateCase {
  const char* name;
  MaintenanceWindow window;  // the target's; days 0 for none
  std::vector<GateStep> steps;
  std::vector<std::string> told;
  bool bAcknowledgedAtEnd = false;
};
void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

class AlertGateTest : public ::testing::TestWithParam<GateCase> {
 protected:
  void SetUp() override {
    // Wednesday 2023-11-15 01:50 UTC; local time is UTC.
    clock.m_wallBase = Utc("2023-11-15 01:50") - clock.m_nowNs / 1000000000;
    sink.pClock = &clock;
  }
  void Wait(int nSeconds) {
    for (int i = 0; i < nSeconds; ++i) {
      clock.AdvanceMs(1000);
      gate.Poll(target, clock.TickCount(), clock.WallSeconds());
    }
  }
  void Do(const std::string& what) {
    if (what == "fail") {
      target.m_bFailMode = true;
      gate.OnFailed(target);
    } else if (what == "unreachable") {
      target.m_bFailMode = true;
      target.m_alert.nBehindTarget = 99;
      gate.OnUnreachable(target);
    } else if (what == "recover") {
      target.m_bFailMode = false;
      gate.OnRecovered(target);
    } else if (what == "run") {
      target.m_bFailMode = false;
      gate.OnRun(target);
    } else if (what == "answer") {
      gate.OnAnswered(target);
    } else if (what == "ack") {
      EXPECT_TRUE(gate.Acknowledge(target));
    } else if (what == "mute15") {
      gate.Mute(target, clock.WallSeconds() + 15 * 60);
    } else if (what == "unmute") {
      gate.Unmute(target);
    } else if (what != "poll") {
      ADD_FAILURE() << "no step " << what;
    }
    gate.Poll(target, clock.TickCount(), clock.WallSeconds());
  }

  // Down for 20 s in the middle of every other minute: the minute-long
  // slots go failed, up, failed, up.
  void Bounce() {
    Wait(20);
    Do("fail");
    Wait(20);
    Do("recover");
    Wait(80);
  }

  FakeClock clock;
  RecordingSink sink;
  CAlertGate gate{clock, sink};
  CTarget target{clock};
};

TEST_P(AlertGateTest, LetsThrough) {
  const GateCase& c = GetParam();
  target.m_side.nMaintenanceDays = c.window.nDays;
  target.m_side.nMaintenanceStartMinute = c.window.nStartMinute;
  target.m_side.nMaintenanceMinutes = c.window.nDurationMinutes;
  target.m_nPingRate = 10;
  gate.OnRun(target);
  for (const GateStep& step : c.steps) {
    Wait(step.nAfterS);
    Do(step.what);
  }
  EXPECT_EQ(sink.told, c.told);
  EXPECT_EQ(target.m_side.bAcknowledged, c.bAcknowledgedAtEnd);
}

constexpr MaintenanceWindow NIGHTLY{MAINTENANCE_ALL_DAYS, 120, 60};  // 02:00-03:00 every day

INSTANTIATE_TEST_SUITE_P(
    Rules, AlertGateTest,
    ::testing::Values(GateCase{"aFailureAndItsRecovery",
                               {},
                               {{0, "fail"}, {60, "recover"}},
                               {"01:50 failure entered", "01:51 recovery"}},
                      // Maintenance 02:00-03:00 with a failure at 02:10: nothing then,
                      // one alert at 03:00 while it is still down.
                      GateCase{"maintenanceHoldsUntilItsEnd",
                               NIGHTLY,
                               {{20 * 60, "fail"}, {60 * 60, "poll"}},
                               {"03:00 failure suppressionEnded"}},
                      GateCase{"maintenanceRecoveredBeforeItsEndTellsNothing",
                               NIGHTLY,
                               {{20 * 60, "fail"}, {40 * 60, "recover"}, {30 * 60, "poll"}},
                               {}},
                      GateCase{"aRecoveryDuringMaintenanceOfAToldFailureIsTold",
                               NIGHTLY,
                               {{5 * 60, "fail"}, {10 * 60, "recover"}},
                               {"01:55 failure entered", "02:05 recovery"}},
                      GateCase{"acknowledgeHoldsUntilTheRecoveryClearsIt",
                               {},
                               {{0, "fail"}, {5, "ack"}, {60, "recover"}, {60, "fail"}},
                               {"01:50 failure entered", "01:51 recovery", "01:52 failure entered"}},
                      GateCase{"anAcknowledgedFailureOutlastsAMute",
                               {},
                               {{0, "mute15"}, {60, "fail"}, {5, "ack"}, {30 * 60, "poll"}},
                               {},
                               true},
                      // Across a restart (Run) an acknowledgement holds a failure that goes
                      // on, and ends with the first good ping.
                      GateCase{"anAcknowledgementCarriedOverHoldsTheSameOutage",
                               {},
                               {{0, "fail"}, {1, "ack"}, {60, "run"}, {40, "fail"}, {600, "poll"}},
                               {"01:50 failure entered"},
                               true},
                      GateCase{"anAcknowledgementCarriedOverEndsWithAGoodPing",
                               {},
                               {{0, "fail"}, {1, "ack"}, {60, "run"}, {10, "answer"}, {30, "fail"}},
                               {"01:50 failure entered", "01:51 failure entered"}},
                      GateCase{"aMuteHeldFailureIsToldWhenTheMuteEnds",
                               {},
                               {{0, "mute15"}, {60, "fail"}, {15 * 60, "poll"}},
                               {"02:05 failure suppressionEnded"}},
                      GateCase{"unmutingReleasesTheHeldFailureAtOnce",
                               {},
                               {{0, "mute15"}, {60, "fail"}, {60, "unmute"}},
                               {"01:52 failure suppressionEnded"}},
                      GateCase{"unreachableIsListedAndItsRecoveryTold",
                               {},
                               {{0, "unreachable"}, {60, "recover"}},
                               {"01:50 unreachable", "01:51 recovery"}},
                      GateCase{"theParentAnswersWhileTheChildIsDown",
                               {},
                               {{0, "unreachable"}, {60, "fail"}, {60, "recover"}},
                               {"01:50 unreachable", "01:51 failure parentAnswers", "01:52 recovery"}},
                      GateCase{"theParentAnswersDuringTheChildsMaintenance",
                               NIGHTLY,
                               {{11 * 60, "unreachable"}, {5 * 60, "fail"}, {60 * 60, "poll"}},
                               {"02:01 unreachable", "03:00 failure suppressionEnded"}}),
    [](const auto& param) { return std::string(param.param.name); });

// Flapping through the gate: a link that bounces every other minute.  One
// notice says it started, the failures and recoveries meanwhile tell
// nothing, and the one that says it stopped is the recovery.
TEST_F(AlertGateTest, FlappingReplacesTheAlertsOfEachChangeAndEndsWithTheRecovery) {
  target.m_nPingRate = 10;
  gate.OnRun(target);
  for (int i = 0; i < 5; ++i) Bounce();
  const std::vector<std::string> flapping = sink.told;
  ASSERT_FALSE(flapping.empty());
  EXPECT_EQ(flapping.back().substr(6), "flapping started");
  EXPECT_TRUE(target.m_alert.flap.IsFlapping());
  const size_t nBefore = flapping.size();
  for (int i = 0; i < 3; ++i) Bounce();
  EXPECT_EQ(sink.told.size(), nBefore) << "no alert while it flaps";
  Wait(25 * 60);
  ASSERT_FALSE(target.m_alert.flap.IsFlapping());
  EXPECT_EQ(sink.told.back().substr(6), "flapping stopped up");
  EXPECT_EQ(sink.told.size(), nBefore + 1);
}

// Flapping that stops while the target is down raises its failure alert
// then; the recovery after it is told as any other.
TEST_F(AlertGateTest, FlappingThatStopsWhileDownRaisesTheFailure) {
  target.m_nPingRate = 10;
  gate.OnRun(target);
  for (int i = 0; i < 5; ++i) Bounce();
  ASSERT_TRUE(target.m_alert.flap.IsFlapping());
  Do("fail");
  Wait(25 * 60);
  ASSERT_FALSE(target.m_alert.flap.IsFlapping());
  EXPECT_EQ(sink.told.back().substr(6), "failure flappingStopped");
  Do("recover");
  EXPECT_EQ(sink.told.back().substr(6), "recovery");
}

}  // namespace
