#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/alerts/FailureNotices.h"
#include "tests/support/FakeClock.h"

namespace {

// Records every call.  Answers at once, as a notification service does:
// the id replaced, or a new one (1, 2, ...); or holds the answers back until
// the test releases them.
struct FakeNotifier final : IDesktopNotifier {
  struct Call {
    DesktopNotice notice;
    uint32_t nClosed = 0;  // a Close of this id instead of a Notify
  };
  void Notify(const DesktopNotice& notice, std::function<void(uint32_t)> shown) override {
    calls.push_back({notice, 0});
    notices.push_back(notice);
    if (bHoldAnswers) {
      held.push_back(std::move(shown));
    } else {
      shown(notice.nReplacesId != 0 && !bNewIds ? notice.nReplacesId : ++nLastId);
    }
  }
  void SetActivationHandler(std::function<void(uint32_t)>) override {}
  void Close(uint32_t nId) override {
    calls.push_back({{}, nId});
    closed.push_back(nId);
  }
  void Release(uint32_t nId) {
    auto shown = std::move(held.front());
    held.erase(held.begin());
    shown(nId);
  }
  std::vector<Call> calls;
  std::vector<DesktopNotice> notices;
  std::vector<uint32_t> closed;
  std::vector<std::function<void(uint32_t)>> held;
  bool bHoldAnswers = false;
  bool bNewIds = false;  // a service that never replaces: every Notify gets a new id
  uint32_t nLastId = 0;
};

// What happens in one step of a case, after the clock has moved on.
enum class What {
  enters,     // the target enters failure mode
  leaves,     // it leaves failure mode
  withdrawn,  // it is switched off
  stopped,    // monitoring stops (nTarget unused)
  warning,    // its link quality becomes a warning (round trips of 250 ms)
  critical,   // ... critical (600 ms)
  good,       // ... ok (20 ms)
};
struct Step {
  int nAfterMs;
  int nTarget;
  What what;
};
// What one call carried: a Notify, or a Close of nId (strSummary CLOSE).
struct Expected {
  uint32_t nId;  // the Notify's replaced id, or the id closed
  std::string strSummary;
  std::string strBody;
};
const char* const CLOSE = "(closed)";
Expected Closes(uint32_t nId) { return {nId, CLOSE, ""}; }
// A notice of one target's failure, with the default rates (4 bad pings,
// 30 s in failure mode); of one target's recovery, with how long after its
// failure when the failure was told.
Expected Failure(uint32_t nId, const std::string& name, const std::string& at) {
  return {nId, name + " failed",
          "Failed at " + at + " after 4 bad pings in a row; now pinged every 30 s until it answers again."};
}
Expected Recovery(uint32_t nId, const std::string& name, const std::string& at,
                  const std::string& after = "") {
  return {nId, name + " answers again",
          "Answers again since " + at + (after.empty() ? "" : ", " + after + " after it failed") + "."};
}

// Rates of a target: normal interval, bad pings for failure, reply time.
struct Rates {
  int nPingRate;
  int nBadPingsForFail;
  int nMaxReplyTime;
};
struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<Expected> calls;
  std::vector<int> enabled = {0, 1, 2};  // the targets switched on, of four
  std::vector<Rates> rates = {};         // per target from 0; the defaults (10 s, 4, 4 s) beyond
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr What IN = What::enters;
constexpr What OUT = What::leaves;
constexpr What OFF = What::withdrawn;
constexpr What STOP = What::stopped;
constexpr What WARN = What::warning;
constexpr What CRIT = What::critical;
constexpr What GOOD = What::good;

// A notice of one target's change of link quality, its window of five
// answered pings all alike.
Expected QualityChange(uint32_t nId, const std::string& name, const char* level, const char* was,
                       const std::string& at, const char* rtt) {
  const std::string headline = std::string(level) == "ok" ? "OK again" : level;
  const std::string since =
      std::string(level) == "ok" ? "OK" : std::string(1, char(level[0] - 'a' + 'A')) + (level + 1);
  return {nId, name + ": link quality " + headline,
          since + " since " + at + " (was " + was + ").\nOver the last 300 s: loss 0.0 %, round trip " + rtt +
              ", jitter 0.000 ms."};
}

// The fake clock starts at 2023-11-14 22:13:21 UTC, local offset 0.  With
// the default rates a target takes at most 4 x (10 s + 4 s + one pass) =
// 56.8 s to be declared failed.
const std::vector<Case> CASES = {
    {"oneFailure", {{0, 1, IN}}, {Failure(0, "Barn, 198.18.1.6", "2023-11-14 22:13:21")}},
    {"twoWithinTheWindowShareOneNotification",
     {{0, 0, IN}, {9999, 1, IN}},
     {Failure(0, "Roof north, 198.18.1.2", "2023-11-14 22:13:21"),
      {1, "Two targets failed",
       "Roof north, 198.18.1.2: failed at 2023-11-14 22:13:21\nBarn, 198.18.1.6: failed at 2023-11-14 "
       "22:13:30"}}},
    {"theWindowEndsTenSecondsAfterTheFirstFailure",
     {{0, 0, IN}, {10000, 1, IN}},
     {Failure(0, "Roof north, 198.18.1.2", "2023-11-14 22:13:21"),
      Failure(0, "Barn, 198.18.1.6", "2023-11-14 22:13:31")}},
    // Four enabled, so that three failures are not all of them.
    {"aTrickleDoesNotHoldTheGroupOpen",
     {{0, 0, IN}, {6000, 1, IN}, {6000, 2, IN}},
     {Failure(0, "Roof north, 198.18.1.2", "2023-11-14 22:13:21"),
      {1, "Two targets failed",
       "Roof north, 198.18.1.2: failed at 2023-11-14 22:13:21\nBarn, 198.18.1.6: failed at 2023-11-14 "
       "22:13:27"},
      Failure(0, "198.18.1.10", "2023-11-14 22:13:33")},
     {0, 1, 2, 3}},
    {"everyEnabledTargetFailing",
     {{0, 2, IN}, {4000, 0, IN}, {5000, 1, IN}},
     {Failure(0, "198.18.1.10", "2023-11-14 22:13:21"),
      {1, "Two targets failed",
       "198.18.1.10: failed at 2023-11-14 22:13:21\nRoof north, 198.18.1.2: failed at 2023-11-14 22:13:25"},
      {1, "All targets stopped answering",
       "All three enabled targets failed between 2023-11-14 22:13:21 and 2023-11-14 22:13:30.\nThis "
       "computer's own network may be down."}}},
    {"everyTargetInOnePass",
     {{0, 0, IN}, {0, 1, IN}, {0, 2, IN}},
     {Failure(0, "Roof north, 198.18.1.2", "2023-11-14 22:13:21"),
      {1, "Two targets failed",
       "Roof north, 198.18.1.2: failed at 2023-11-14 22:13:21\nBarn, 198.18.1.6: failed at 2023-11-14 "
       "22:13:21"},
      {1, "All targets stopped answering",
       "All three enabled targets failed at 2023-11-14 22:13:21.\nThis computer's own network may be "
       "down."}}},
    {"aLoneEnabledTargetIsNotAllTargets",
     {{0, 0, IN}},
     {Failure(0, "Roof north, 198.18.1.2", "2023-11-14 22:13:21")},
     {0}},
    // The link of this computer goes down: a target at 5 s is declared
    // failed after some 24 s, one at 20 s a minute later.  Their single
    // notices are one outage all the same.
    {"allTargetsAtDifferentRates",
     {{0, 0, IN}, {60000, 1, IN}},
     {Failure(0, "Roof north, 198.18.1.2", "2023-11-14 22:13:21"),
      {1, "All targets stopped answering",
       "Both enabled targets failed between 2023-11-14 22:13:21 and 2023-11-14 22:14:21.\nThis computer's "
       "own network may be down."}},
     {0, 1},
     {{5, 4, 1}, {20, 4, 1}}},
    // The same 60 s apart with both at 5 s is more than either can take to
    // be declared failed: not one outage.
    {"failuresFartherApartThanAnyDetectionAreNotAll",
     {{0, 0, IN}, {60000, 1, IN}},
     {Failure(0, "Roof north, 198.18.1.2", "2023-11-14 22:13:21"),
      Failure(0, "Barn, 198.18.1.6", "2023-11-14 22:14:21")},
     {0, 1},
     {{5, 4, 1}, {5, 4, 1}}},
    // The "all" notice takes the place of every single one.
    {"allReplacesEverySingleNotice",
     {{0, 0, IN}, {20000, 1, IN}, {10000, 2, IN}},
     {Failure(0, "Roof north, 198.18.1.2", "2023-11-14 22:13:21"),
      Failure(0, "Barn, 198.18.1.6", "2023-11-14 22:13:41"),
      Closes(1),
      {2, "All targets stopped answering",
       "All three enabled targets failed between 2023-11-14 22:13:21 and 2023-11-14 22:13:51.\nThis "
       "computer's own network may be down."}}},
    // A target that answers again takes its failure notice with it: the
    // recovery notice replaces it, and expires.
    {"recoveryReplacesTheFailure",
     {{0, 1, IN}, {60000, 1, OUT}},
     {Failure(0, "Barn, 198.18.1.6", "2023-11-14 22:13:21"),
      Recovery(1, "Barn, 198.18.1.6", "2023-11-14 22:14:21", "1 min")}},
    // One of two answers again: the failure names the other alone, the
    // recovery is a notice of its own; when the other follows it joins the
    // recovery, and the failure notice is closed.
    {"recoveriesLeaveTheFailureOneByOne",
     {{0, 0, IN}, {0, 1, IN}, {60000, 0, OUT}, {2000, 1, OUT}},
     {Failure(0, "Roof north, 198.18.1.2", "2023-11-14 22:13:21"),
      {1, "Two targets failed",
       "Roof north, 198.18.1.2: failed at 2023-11-14 22:13:21\nBarn, 198.18.1.6: failed at 2023-11-14 "
       "22:13:21"},
      Failure(1, "Barn, 198.18.1.6", "2023-11-14 22:13:21"),
      Recovery(0, "Roof north, 198.18.1.2", "2023-11-14 22:14:21", "1 min"),
      {2, "Two targets answer again",
       "Roof north, 198.18.1.2: answers again since 2023-11-14 22:14:21, 1 min after it failed\nBarn, "
       "198.18.1.6: answers again since 2023-11-14 22:14:23, 1 min after it failed"},
      Closes(1)}},
    // "All" holds only while every enabled target is failing.
    {"allTurnsIntoAListWhenOneAnswers",
     {{0, 0, IN}, {0, 1, IN}, {0, 2, IN}, {30000, 2, OUT}},
     {Failure(0, "Roof north, 198.18.1.2", "2023-11-14 22:13:21"),
      {1, "Two targets failed",
       "Roof north, 198.18.1.2: failed at 2023-11-14 22:13:21\nBarn, 198.18.1.6: failed at 2023-11-14 "
       "22:13:21"},
      {1, "All targets stopped answering",
       "All three enabled targets failed at 2023-11-14 22:13:21.\nThis computer's own network may be down."},
      {1, "Two targets failed",
       "Roof north, 198.18.1.2: failed at 2023-11-14 22:13:21\nBarn, 198.18.1.6: failed at 2023-11-14 "
       "22:13:21"},
      Recovery(0, "198.18.1.10", "2023-11-14 22:13:51", "30 s")}},
    {"recoveriesGroupApartFromFailures",
     {{0, 0, IN}, {1000, 1, OUT}, {1000, 2, OUT}, {1000, 2, IN}},
     {Failure(0, "Roof north, 198.18.1.2", "2023-11-14 22:13:21"),
      Recovery(0, "Barn, 198.18.1.6", "2023-11-14 22:13:22"),
      {2, "Two targets answer again",
       "Barn, 198.18.1.6: answers again since 2023-11-14 22:13:22\n198.18.1.10: answers again since "
       "2023-11-14 22:13:23"},
      {1, "Two targets failed",
       "Roof north, 198.18.1.2: failed at 2023-11-14 22:13:21\n198.18.1.10: failed at 2023-11-14 22:13:24"}}},
    {"aTargetFailingTwiceInTheWindowIsNamedOnce",
     {{0, 0, IN}, {2000, 0, IN}},
     {Failure(0, "Roof north, 198.18.1.2", "2023-11-14 22:13:21"),
      Failure(1, "Roof north, 198.18.1.2", "2023-11-14 22:13:23")}},
    // Switched off, a target is no longer watched: its failure goes.
    {"aTargetSwitchedOffLeavesItsFailure",
     {{0, 0, IN}, {0, 1, IN}, {5000, 1, OFF}, {5000, 0, OFF}},
     {Failure(0, "Roof north, 198.18.1.2", "2023-11-14 22:13:21"),
      {1, "Two targets failed",
       "Roof north, 198.18.1.2: failed at 2023-11-14 22:13:21\nBarn, 198.18.1.6: failed at 2023-11-14 "
       "22:13:21"},
      Failure(1, "Roof north, 198.18.1.2", "2023-11-14 22:13:21"),
      Closes(1)}},
    // Changes of link quality: one notice per change, those within the
    // window in one, apart from failures and recoveries.
    {"oneChangeOfQuality",
     {{0, 1, WARN}},
     {QualityChange(0, "Barn, 198.18.1.6", "warning", "OK", "2023-11-14 22:13:21", "250.0 ms")}},
    {"qualityChangesTogetherShareOneNotice",
     {{0, 1, WARN}, {5000, 0, CRIT}},
     {QualityChange(0, "Barn, 198.18.1.6", "warning", "OK", "2023-11-14 22:13:21", "250.0 ms"),
      {1, "Link quality of two targets changed",
       "Barn, 198.18.1.6: warning since 2023-11-14 22:13:21 (was OK), 250.0 ms\n"
       "Roof north, 198.18.1.2: critical since 2023-11-14 22:13:26 (was OK), 600.0 ms"}}},
    {"aLaterChangeOfQualityIsNewAndApartFromFailures",
     {{0, 1, CRIT}, {1000, 0, IN}, {60000, 1, GOOD}},
     {QualityChange(0, "Barn, 198.18.1.6", "critical", "OK", "2023-11-14 22:13:21", "600.0 ms"),
      Failure(0, "Roof north, 198.18.1.2", "2023-11-14 22:13:22"),
      QualityChange(0, "Barn, 198.18.1.6", "ok", "critical", "2023-11-14 22:14:22", "20.0 ms")}},
    // A target that fails leaves the quality notice (its failure says
    // more), and its link tells nothing while it is failed.
    {"aFailingTargetLeavesItsQualityNotice",
     {{0, 1, WARN}, {0, 0, WARN}, {2000, 1, IN}, {1000, 1, GOOD}},
     {QualityChange(0, "Barn, 198.18.1.6", "warning", "OK", "2023-11-14 22:13:21", "250.0 ms"),
      {1, "Link quality of two targets changed",
       "Barn, 198.18.1.6: warning since 2023-11-14 22:13:21 (was OK), 250.0 ms\n"
       "Roof north, 198.18.1.2: warning since 2023-11-14 22:13:21 (was OK), 250.0 ms"},
      QualityChange(1, "Roof north, 198.18.1.2", "warning", "OK", "2023-11-14 22:13:21", "250.0 ms"),
      Failure(0, "Barn, 198.18.1.6", "2023-11-14 22:13:23")}},
    {"aLoneFailingTargetClosesItsQualityNotice",
     {{0, 1, CRIT}, {2000, 1, IN}},
     {QualityChange(0, "Barn, 198.18.1.6", "critical", "OK", "2023-11-14 22:13:21", "600.0 ms"), Closes(1),
      Failure(0, "Barn, 198.18.1.6", "2023-11-14 22:13:23")}},
    {"switchedOffLeavesTheQualityNotice",
     {{0, 1, WARN}, {0, 0, WARN}, {1000, 0, OFF}},
     {QualityChange(0, "Barn, 198.18.1.6", "warning", "OK", "2023-11-14 22:13:21", "250.0 ms"),
      {1, "Link quality of two targets changed",
       "Barn, 198.18.1.6: warning since 2023-11-14 22:13:21 (was OK), 250.0 ms\n"
       "Roof north, 198.18.1.2: warning since 2023-11-14 22:13:21 (was OK), 250.0 ms"},
      QualityChange(1, "Barn, 198.18.1.6", "warning", "OK", "2023-11-14 22:13:21", "250.0 ms")}},
    // After an outage the window still holds its lost pings: the level
    // they earn is not told for one window (300 s) after the target
    // answers again, and a change after that is told as it is.
    {"aWindowAfterARecoveryTellsNoQuality",
     {{0, 1, IN}, {60000, 1, OUT}, {0, 1, CRIT}, {150000, 1, WARN}, {149999, 1, GOOD}, {1, 1, WARN}},
     {Failure(0, "Barn, 198.18.1.6", "2023-11-14 22:13:21"),
      Recovery(1, "Barn, 198.18.1.6", "2023-11-14 22:14:21", "1 min"),
      QualityChange(0, "Barn, 198.18.1.6", "warning", "OK", "2023-11-14 22:19:21", "250.0 ms")}},
    // A change after Stop is told in a notice of its own.
    {"qualityAfterStopIsANewNotice",
     {{0, 1, WARN}, {1000, 0, STOP}, {1000, 0, WARN}},
     {QualityChange(0, "Barn, 198.18.1.6", "warning", "OK", "2023-11-14 22:13:21", "250.0 ms"),
      QualityChange(0, "Roof north, 198.18.1.2", "warning", "OK", "2023-11-14 22:13:23", "250.0 ms")}},
    // Stop closes every failure; what fails after the next Run is new.
    {"stopClosesEveryFailure",
     {{0, 0, IN}, {20000, 1, IN}, {5000, 0, STOP}, {1000, 0, IN}},
     {Failure(0, "Roof north, 198.18.1.2", "2023-11-14 22:13:21"),
      Failure(0, "Barn, 198.18.1.6", "2023-11-14 22:13:41"), Closes(1), Closes(2),
      Failure(0, "Roof north, 198.18.1.2", "2023-11-14 22:13:47")}},
};

class FailureNoticesTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const char* descriptions[] = {"Roof north", "Barn", "", ""};
    const char* addresses[] = {"198.18.1.2", "198.18.1.6", "198.18.1.10", "198.18.1.14"};
    for (int i = 0; i < 4; ++i) {
      auto t = std::make_unique<CTarget>(clock);
      t->m_strDescription = descriptions[i];
      t->m_strIpAddress = addresses[i];
      // Three of four on: a disabled target never counts towards "all targets".
      t->m_bEnabled = i < 3;
      targets.m_pTargets[static_cast<size_t>(i)] = std::move(t);
    }
    targets.m_nTargets = 4;
  }

  // As the scheduler does: the state first, then the notices.
  void Enter(int i) {
    targets[i].m_bFailMode = true;
    notices.OnFailureModeEntered(targets[i]);
  }
  void Leave(int i) {
    targets[i].m_bFailMode = false;
    notices.OnFailureModeLeft(targets[i]);
  }
  void Withdraw(int i) {
    targets[i].m_bEnabled = false;
    notices.OnTargetWithdrawn(targets[i]);
  }
  void Stop() {
    for (int i = 0; i < targets.m_nTargets; ++i) targets[i].m_bFailMode = false;
    notices.OnMonitoringStopped();
  }
  // The target's window gets five answered pings of one round trip, which
  // earn its level; then the notices hear of the change.
  void Quality(int i, uint32_t rttUs) {
    CTarget& t = targets[i];
    const QualityLevel before = t.m_quality.Level();
    t.m_quality.Clear();
    const int64_t nowMs = clock.MonotonicNanoseconds() / 1000000;
    for (int k = 0; k < CLinkQuality::MIN_PINGS; ++k)
      t.m_quality.Add({nowMs - 4 + k, rttUs, true, 1, 0}, t.m_side);
    notices.OnQualityChanged(t, before, t.m_quality.Level());
  }

  TargetList targets;
  FakeClock clock;
  FakeNotifier notifier;
  CFailureNotices notices{targets, clock, notifier};
};

TEST_P(FailureNoticesTest, Notifies) {
  const Case& c = GetParam();
  for (int i = 0; i < targets.m_nTargets; ++i) {
    CTarget& t = targets[i];
    t.m_bEnabled = std::find(c.enabled.begin(), c.enabled.end(), i) != c.enabled.end();
    if (static_cast<size_t>(i) < c.rates.size()) {
      t.m_nPingRate = c.rates[static_cast<size_t>(i)].nPingRate;
      t.m_nBadPingsForFail = c.rates[static_cast<size_t>(i)].nBadPingsForFail;
      t.m_nMaxReplyTime = c.rates[static_cast<size_t>(i)].nMaxReplyTime;
    }
  }
  for (const Step& step : c.steps) {
    clock.AdvanceMs(step.nAfterMs);
    switch (step.what) {
      case What::enters: Enter(step.nTarget); break;
      case What::leaves: Leave(step.nTarget); break;
      case What::withdrawn: Withdraw(step.nTarget); break;
      case What::stopped: Stop(); break;
      case What::warning: Quality(step.nTarget, 250000); break;
      case What::critical: Quality(step.nTarget, 600000); break;
      case What::good: Quality(step.nTarget, 20000); break;
    }
  }
  ASSERT_EQ(notifier.calls.size(), c.calls.size());
  for (size_t i = 0; i < c.calls.size(); ++i) {
    const FakeNotifier::Call& got = notifier.calls[i];
    const Expected& want = c.calls[i];
    SCOPED_TRACE("call " + std::to_string(i));
    if (want.strSummary == CLOSE) {
      EXPECT_EQ(got.nClosed, want.nId) << "expected a Close";
      continue;
    }
    ASSERT_EQ(got.nClosed, 0u) << "expected a Notify, got the Close of " << got.nClosed;
    EXPECT_EQ(got.notice.nReplacesId, want.nId);
    EXPECT_EQ(got.notice.strSummary, want.strSummary);
    EXPECT_EQ(got.notice.strBody, want.strBody);
    // Failures stay until withdrawn; recoveries and changes of quality go
    // by themselves.  The summary never names the program, which the
    // notification shows anyway.
    const bool bQuality = got.notice.strSummary.find("ink quality") != std::string::npos;
    const bool bFailure = !bQuality && got.notice.strSummary.find(" again") == std::string::npos;
    EXPECT_EQ(got.notice.bCritical, bFailure);
    EXPECT_EQ(got.notice.nExpireMs, bFailure   ? 0
                                    : bQuality ? QUALITY_NOTICE_EXPIRE_MS
                                               : RECOVERY_NOTICE_EXPIRE_MS);
    EXPECT_EQ(got.notice.strCategory, bFailure ? "network.error" : "network");
    EXPECT_EQ(got.notice.strSummary.find("Quillmere"), std::string::npos);
    EXPECT_NE(got.notice.strBody.find(got.notice.strSummary), 0u) << "the body repeats the summary";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FailureNoticesTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

using FailureNoticesIdTest = FailureNoticesTest;

// Failures that arrive while the service has not yet named the first
// notification are sent as one update once it has; clicking a notification
// leads to the first target it named.
TEST_F(FailureNoticesIdTest, UpdatesWaitForTheServiceToNameTheNotification) {
  notifier.bHoldAnswers = true;
  Enter(1);
  clock.AdvanceMs(1000);
  Enter(0);
  Enter(2);
  ASSERT_EQ(notifier.notices.size(), 1u);
  EXPECT_EQ(notices.TargetOf(41), 0u);
  notifier.Release(41);
  ASSERT_EQ(notifier.notices.size(), 2u);
  EXPECT_EQ(notifier.notices[1].nReplacesId, 41u);
  EXPECT_EQ(notifier.notices[1].strSummary, "All targets stopped answering");
  EXPECT_EQ(notices.TargetOf(41), targets[1].m_nId);
  notifier.Release(41);

  // A group whose answer is still out when the next one begins still gets
  // its update, and the new group its own notification.  (Four enabled,
  // so that three failures are not all.)
  targets[3].m_bEnabled = true;
  Stop();
  clock.AdvanceMs(60000);
  Enter(0);
  Enter(1);
  clock.AdvanceMs(10000);
  Enter(2);
  ASSERT_EQ(notifier.notices.size(), 4u);
  EXPECT_EQ(notifier.notices[2].nReplacesId, 0u);
  EXPECT_EQ(notifier.notices[3].nReplacesId, 0u);
  notifier.Release(43);  // the first group's first notice: its waiting update follows
  ASSERT_EQ(notifier.notices.size(), 5u);
  EXPECT_EQ(notifier.notices[4].nReplacesId, 43u);
  EXPECT_EQ(notifier.notices[4].strSummary, "Two targets failed");
  notifier.Release(44);  // the second group's
  notifier.Release(43);  // the update: nothing more to say
  EXPECT_EQ(notifier.notices.size(), 5u);
  EXPECT_EQ(notices.TargetOf(43), targets[0].m_nId);
  EXPECT_EQ(notices.TargetOf(44), targets[2].m_nId);
}

// A notice withdrawn before the service has named it is closed as soon as
// it has, and its waiting update never goes out.
TEST_F(FailureNoticesIdTest, WithdrawnBeforeItWasNamedIsClosedWhenItIs) {
  notifier.bHoldAnswers = true;
  Enter(0);
  Enter(1);
  ASSERT_EQ(notifier.notices.size(), 1u);
  Stop();
  EXPECT_TRUE(notifier.closed.empty()) << "no id to close yet";
  notifier.Release(7);
  EXPECT_EQ(notifier.closed, std::vector<uint32_t>{7});
  EXPECT_EQ(notifier.notices.size(), 1u) << "the update for Barn was dropped";
  EXPECT_EQ(notices.TargetOf(7), 0u);
}

// An answer that comes after the notices have gone finds nothing.
TEST_F(FailureNoticesIdTest, LateAnswersAfterTheEndAreDropped) {
  FakeNotifier late;
  late.bHoldAnswers = true;
  {
    CFailureNotices shortLived(targets, clock, late);
    targets[0].m_bFailMode = true;
    shortLived.OnFailureModeEntered(targets[0]);
  }
  late.Release(5);
  EXPECT_EQ(late.notices.size(), 1u);
  EXPECT_TRUE(late.closed.empty());
}

// Every ending closes the failures on screen; the group's unloading and the
// program's end close the recovery shown too, and switching the notices off
// closes the failures and shows nothing more.
TEST_F(FailureNoticesIdTest, EveryEndingClosesWhatIsShown) {
  struct Ending {
    const char* name;
    std::function<void(CFailureNotices&)> end;
    bool bClosesRecovery;
  };
  const Ending endings[] = {
      {"stop", [](CFailureNotices& n) { n.OnMonitoringStopped(); }, false},
      {"unload", [](CFailureNotices& n) { n.OnGroupUnloaded(); }, true},
      {"quit", [](CFailureNotices& n) { n.OnProgramEnding(); }, true},
      {"switched off", [](CFailureNotices& n) { n.SetEnabled(false); }, false},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    FakeNotifier service;
    CFailureNotices shown(targets, clock, service);
    for (int i : {0, 1}) {
      targets[i].m_bFailMode = true;
      shown.OnFailureModeEntered(targets[i]);
      clock.AdvanceMs(20000);
    }
    targets[0].m_bFailMode = false;
    shown.OnFailureModeLeft(targets[0]);  // replaces notice 1
    ASSERT_EQ(shown.FailureIdsOnScreen(), std::vector<uint32_t>{2});
    ending.end(shown);
    EXPECT_TRUE(shown.FailureIdsOnScreen().empty());
    const std::vector<uint32_t> closed =
        ending.bClosesRecovery ? std::vector<uint32_t>{2, 1} : std::vector<uint32_t>{2};
    EXPECT_EQ(service.closed, closed);
    const size_t notified = service.notices.size();
    clock.AdvanceMs(60000);
    shown.OnFailureModeEntered(targets[1]);
    EXPECT_EQ(service.notices.size(), notified + (shown.IsEnabled() ? 1 : 0));
    targets[1].m_bFailMode = false;
  }
}

// The ids of the failures on screen reach the owner whenever they change,
// so that a killed program's notices can be found by the next run; that
// run replaces each with one that expires, and closes it where the
// service would not replace another connection's notice.
TEST_F(FailureNoticesIdTest, LeftOverNoticesAreReplacedAtTheNextStart) {
  std::vector<std::vector<uint32_t>> reports;
  notices.SetOnScreenChanged([&](const std::vector<uint32_t>& ids) { reports.push_back(ids); });
  Enter(0);
  clock.AdvanceMs(20000);
  Enter(1);
  Leave(0);
  Withdraw(1);
  EXPECT_EQ(reports, (std::vector<std::vector<uint32_t>>{{1}, {1, 2}, {2}, {}}));

  for (const bool bServiceReplaces : {true, false}) {
    SCOPED_TRACE(bServiceReplaces ? "the service replaces" : "the service shows a new one");
    FakeNotifier service;
    service.nLastId = 100;
    service.bNewIds = !bServiceReplaces;
    CFailureNotices nextRun(targets, clock, service);
    std::vector<std::vector<uint32_t>> stored;
    nextRun.SetOnScreenChanged([&](const std::vector<uint32_t>& ids) { stored.push_back(ids); });
    nextRun.ReplaceLeftOvers({41, 42});
    ASSERT_EQ(service.notices.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const DesktopNotice& notice = service.notices[i];
      EXPECT_EQ(notice.nReplacesId, 41 + i);
      EXPECT_EQ(notice.strSummary, "Quillmere was restarted");
      EXPECT_FALSE(notice.bCritical);
      EXPECT_EQ(notice.nExpireMs, RECOVERY_NOTICE_EXPIRE_MS);
    }
    const std::vector<uint32_t> closed =
        bServiceReplaces ? std::vector<uint32_t>{} : std::vector<uint32_t>{41, 42};
    EXPECT_EQ(service.closed, closed);
    EXPECT_EQ(stored, std::vector<std::vector<uint32_t>>{{}}) << "the stored ids are cleared";
  }
}

// A change of quality shown goes with the group, and none is shown while
// the notices are off.  It is never among the failures kept for the next
// run: it goes by itself.
TEST_F(FailureNoticesIdTest, UnloadingClosesTheQualityNoticeAndOffShowsNone) {
  std::vector<std::vector<uint32_t>> reports;
  notices.SetOnScreenChanged([&](const std::vector<uint32_t>& ids) { reports.push_back(ids); });
  Quality(1, 600000);
  ASSERT_EQ(notifier.notices.size(), 1u);
  EXPECT_EQ(notices.TargetOf(1), targets[1].m_nId) << "a click on it shows its target";
  notices.OnGroupUnloaded();
  EXPECT_EQ(notifier.closed, std::vector<uint32_t>{1});
  EXPECT_TRUE(reports.empty());
  notices.SetEnabled(false);
  clock.AdvanceMs(60000);
  Quality(0, 250000);
  EXPECT_EQ(notifier.notices.size(), 1u);
}

TEST_F(FailureNoticesIdTest, DetectionTimeIsTheSlowestEnabledTargets) {
  targets[0].m_nPingRate = 5;
  targets[0].m_nBadPingsForFail = 4;
  targets[0].m_nMaxReplyTime = 1;
  targets[1].m_nPingRate = 20;
  targets[1].m_nBadPingsForFail = 3;
  targets[1].m_nMaxReplyTime = 10;
  targets[2].m_bEnabled = false;
  targets[3].m_nPingRate = 600;  // off: does not count
  EXPECT_EQ(notices.LongestDetectionMs(), 3u * (20000 + 10000 + 200));
  targets[1].m_bEnabled = false;
  EXPECT_EQ(notices.LongestDetectionMs(), 4u * (5000 + 1000 + 200));
}

}  // namespace
