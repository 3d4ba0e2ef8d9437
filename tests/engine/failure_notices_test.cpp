#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/alerts/FailureNotices.h"
#include "tests/support/FakeClock.h"

namespace {

// Records every notice.  Answers at once, as a notification service does:
// the id replaced, or a new one (1, 2, ...); or holds the answers back until
// the test releases them.
struct FakeNotifier final : IDesktopNotifier {
  void Notify(const DesktopNotice& notice, std::function<void(uint32_t)> shown) override {
    notices.push_back(notice);
    if (bHoldAnswers) {
      held.push_back(std::move(shown));
    } else {
      shown(notice.nReplacesId != 0 ? notice.nReplacesId : ++nLastId);
    }
  }
  void SetActivationHandler(std::function<void(uint32_t)>) override {}
  void Release(uint32_t nId) {
    auto shown = std::move(held.front());
    held.erase(held.begin());
    shown(nId);
  }
  std::vector<DesktopNotice> notices;
  std::vector<std::function<void(uint32_t)>> held;
  bool bHoldAnswers = false;
  uint32_t nLastId = 0;
};

// One step of a case: the clock moves on, then a target enters (or leaves)
// failure mode.
struct Step {
  int nAfterMs;
  int nTarget;
  bool bEnters;
};
// What one Notify call carried.
struct Expected {
  uint32_t nReplacesId;
  std::string strSummary;
  std::string strBody;
};
struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<Expected> notices;
  bool bOnlyFirstEnabled = false;  // every target but the first is disabled
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The fake clock starts at 2023-11-14 22:13:21 UTC, local offset 0.
const std::vector<Case> CASES = {
    {"oneFailure",
     {{0, 1, true}},
     {{0, "Quillmere: Barn, 198.18.1.6 failed", "Barn, 198.18.1.6: failed at 2023-11-14 22:13:21"}}},
    {"twoWithinTheWindowShareOneNotification",
     {{0, 0, true}, {9999, 1, true}},
     {{0, "Quillmere: Roof north, 198.18.1.2 failed",
       "Roof north, 198.18.1.2: failed at 2023-11-14 22:13:21"},
      {1, "Quillmere: 2 targets failed",
       "Roof north, 198.18.1.2: failed at 2023-11-14 22:13:21\nBarn, 198.18.1.6: failed at 2023-11-14 "
       "22:13:30"}}},
    {"theWindowEndsTenSecondsAfterTheFirstFailure",
     {{0, 0, true}, {10000, 1, true}},
     {{0, "Quillmere: Roof north, 198.18.1.2 failed",
       "Roof north, 198.18.1.2: failed at 2023-11-14 22:13:21"},
      {0, "Quillmere: Barn, 198.18.1.6 failed", "Barn, 198.18.1.6: failed at 2023-11-14 22:13:31"}}},
    {"aTrickleDoesNotHoldTheGroupOpen",
     {{0, 0, true}, {6000, 1, true}, {6000, 2, true}},
     {{0, "Quillmere: Roof north, 198.18.1.2 failed",
       "Roof north, 198.18.1.2: failed at 2023-11-14 22:13:21"},
      {1, "Quillmere: 2 targets failed",
       "Roof north, 198.18.1.2: failed at 2023-11-14 22:13:21\nBarn, 198.18.1.6: failed at 2023-11-14 "
       "22:13:27"},
      {0, "Quillmere: 198.18.1.10 failed", "198.18.1.10: failed at 2023-11-14 22:13:33"}}},
    {"everyEnabledTargetFailing",
     {{0, 2, true}, {4000, 0, true}, {5000, 1, true}},
     {{0, "Quillmere: 198.18.1.10 failed", "198.18.1.10: failed at 2023-11-14 22:13:21"},
      {1, "Quillmere: 2 targets failed",
       "198.18.1.10: failed at 2023-11-14 22:13:21\nRoof north, 198.18.1.2: failed at 2023-11-14 22:13:25"},
      {1, "Quillmere: all targets stopped answering",
       "All 3 enabled targets failed between 2023-11-14 22:13:21 and 2023-11-14 22:13:30.\n"
       "This computer's own network may be down."}}},
    {"everyTargetInOnePass",
     {{0, 0, true}, {0, 1, true}, {0, 2, true}},
     {{0, "Quillmere: Roof north, 198.18.1.2 failed",
       "Roof north, 198.18.1.2: failed at 2023-11-14 22:13:21"},
      {1, "Quillmere: 2 targets failed",
       "Roof north, 198.18.1.2: failed at 2023-11-14 22:13:21\nBarn, 198.18.1.6: failed at 2023-11-14 "
       "22:13:21"},
      {1, "Quillmere: all targets stopped answering",
       "All 3 enabled targets failed at 2023-11-14 22:13:21.\nThis computer's own network may be down."}}},
    {"aLoneEnabledTargetIsNotAllTargets",
     {{0, 0, true}},
     {{0, "Quillmere: Roof north, 198.18.1.2 failed",
       "Roof north, 198.18.1.2: failed at 2023-11-14 22:13:21"}},
     true},
    {"recovery",
     {{0, 1, true}, {60000, 1, false}},
     {{0, "Quillmere: Barn, 198.18.1.6 failed", "Barn, 198.18.1.6: failed at 2023-11-14 22:13:21"},
      {0, "Quillmere: Barn, 198.18.1.6 answers again",
       "Barn, 198.18.1.6: answers again since 2023-11-14 22:14:21"}}},
    {"recoveriesGroupApartFromFailures",
     {{0, 0, true}, {1000, 1, false}, {1000, 2, false}, {1000, 2, true}},
     {{0, "Quillmere: Roof north, 198.18.1.2 failed",
       "Roof north, 198.18.1.2: failed at 2023-11-14 22:13:21"},
      {0, "Quillmere: Barn, 198.18.1.6 answers again",
       "Barn, 198.18.1.6: answers again since 2023-11-14 22:13:22"},
      {2, "Quillmere: 2 targets answer again",
       "Barn, 198.18.1.6: answers again since 2023-11-14 22:13:22\n198.18.1.10: answers again since "
       "2023-11-14 "
       "22:13:23"},
      {1, "Quillmere: 2 targets failed",
       "Roof north, 198.18.1.2: failed at 2023-11-14 22:13:21\n198.18.1.10: failed at 2023-11-14 22:13:24"}}},
    {"aTargetFailingTwiceInTheWindowIsNamedOnce",
     {{0, 0, true}, {2000, 0, true}},
     {{0, "Quillmere: Roof north, 198.18.1.2 failed",
       "Roof north, 198.18.1.2: failed at 2023-11-14 22:13:21"},
      {1, "Quillmere: Roof north, 198.18.1.2 failed",
       "Roof north, 198.18.1.2: failed at 2023-11-14 22:13:23"}}},
};

class FailureNoticesTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const char* descriptions[] = {"Roof north", "Barn", ""};
    const char* addresses[] = {"198.18.1.2", "198.18.1.6", "198.18.1.10"};
    for (int i = 0; i < 3; ++i) {
      auto t = std::make_unique<CTarget>(clock);
      t->m_strDescription = descriptions[i];
      t->m_strIpAddress = addresses[i];
      t->m_bEnabled = true;
      targets.m_pTargets[static_cast<size_t>(i)] = std::move(t);
    }
    targets.m_nTargets = 3;
    // A disabled target never counts towards "all targets".
    auto off = std::make_unique<CTarget>(clock);
    off->m_strIpAddress = "198.18.1.14";
    targets.m_pTargets[3] = std::move(off);
    targets.m_nTargets = 4;
  }

  TargetList targets;
  FakeClock clock;
  FakeNotifier notifier;
  CFailureNotices notices{targets, clock, notifier};
};

TEST_P(FailureNoticesTest, Notifies) {
  const Case& c = GetParam();
  if (c.bOnlyFirstEnabled) targets[1].m_bEnabled = targets[2].m_bEnabled = false;
  for (const Step& step : c.steps) {
    clock.AdvanceMs(step.nAfterMs);
    if (step.bEnters) {
      notices.OnFailureModeEntered(targets[step.nTarget]);
    } else {
      notices.OnFailureModeLeft(targets[step.nTarget]);
    }
  }
  ASSERT_EQ(notifier.notices.size(), c.notices.size());
  for (size_t i = 0; i < c.notices.size(); ++i) {
    const DesktopNotice& got = notifier.notices[i];
    SCOPED_TRACE("notice " + std::to_string(i));
    EXPECT_EQ(got.nReplacesId, c.notices[i].nReplacesId);
    EXPECT_EQ(got.strSummary, c.notices[i].strSummary);
    EXPECT_EQ(got.strBody, c.notices[i].strBody);
    // Failures stay until dismissed; recoveries go by themselves.
    const bool bFailure = got.strBody.find("answers again") == std::string::npos;
    EXPECT_EQ(got.bCritical, bFailure);
    EXPECT_EQ(got.nExpireMs, bFailure ? 0 : RECOVERY_NOTICE_EXPIRE_MS);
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
  notices.OnFailureModeEntered(targets[1]);
  clock.AdvanceMs(1000);
  notices.OnFailureModeEntered(targets[0]);
  notices.OnFailureModeEntered(targets[2]);
  ASSERT_EQ(notifier.notices.size(), 1u);
  EXPECT_EQ(notices.TargetOf(41), 0u);
  notifier.Release(41);
  ASSERT_EQ(notifier.notices.size(), 2u);
  EXPECT_EQ(notifier.notices[1].nReplacesId, 41u);
  EXPECT_EQ(notifier.notices[1].strSummary, "Quillmere: all targets stopped answering");
  EXPECT_EQ(notices.TargetOf(41), targets[1].m_nId);

  // A group whose answer is still out when the next one begins still gets
  // its update, and the new group its own notification.
  clock.AdvanceMs(60000);
  notices.OnFailureModeEntered(targets[0]);
  notices.OnFailureModeEntered(targets[1]);
  clock.AdvanceMs(10000);
  notices.OnFailureModeEntered(targets[2]);
  ASSERT_EQ(notifier.notices.size(), 4u);
  EXPECT_EQ(notifier.notices[2].nReplacesId, 0u);
  EXPECT_EQ(notifier.notices[3].nReplacesId, 0u);
  notifier.Release(42);  // the first group's update: nothing more to say
  EXPECT_EQ(notifier.notices.size(), 4u);
  notifier.Release(43);  // the second group's first notice: its waiting update follows
  ASSERT_EQ(notifier.notices.size(), 5u);
  EXPECT_EQ(notifier.notices[4].nReplacesId, 43u);
  EXPECT_EQ(notifier.notices[4].strSummary, "Quillmere: 2 targets failed");
  notifier.Release(44);
  notifier.Release(45);
  EXPECT_EQ(notifier.notices.size(), 5u);
  EXPECT_EQ(notices.TargetOf(43), targets[0].m_nId);
  EXPECT_EQ(notices.TargetOf(44), targets[2].m_nId);
}

// An answer that comes after the notices have gone finds nothing.
TEST_F(FailureNoticesIdTest, LateAnswersAfterTheEndAreDropped) {
  FakeNotifier late;
  late.bHoldAnswers = true;
  {
    CFailureNotices shortLived(targets, clock, late);
    shortLived.OnFailureModeEntered(targets[0]);
  }
  late.Release(5);
  EXPECT_EQ(late.notices.size(), 1u);
}

}  // namespace
