#include "engine/monitor/Scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/FakeClock.h"
#include "tests/support/FakeFailureMailer.h"
#include "tests/support/FakeIcmpTransport.h"
#include "tests/support/FakeSoundPlayer.h"

namespace {

// Stands in for the main window and for the desktop's notices.
struct RecordingHost final : IMonitorHost, IAlertNotices {
  int buttonUpdates = 0;
  int listRefreshes = 0;
  std::vector<bool> monitoringChanges;
  void UpdateButtons() override { ++buttonUpdates; }
  void RefreshList() override { ++listRefreshes; }
  void MonitoringChanged(bool bRunning) override { monitoringChanges.push_back(bRunning); }
  // "entered"/"left", the target's failure flag, since when it has failed,
  // and the sounds played by then.
  struct FailureModeChange {
    std::string what;
    bool bFailMode;
    int32_t tSince;
    size_t nSoundsPlayed;
  };
  std::vector<FailureModeChange> failureModeChanges;
  const std::vector<std::string>* pPlayed = nullptr;
  void OnFailureModeEntered(const CTarget& t) override {
    failureModeChanges.push_back(
        {"entered", t.m_bFailMode, t.m_tFailModeSince, pPlayed ? pPlayed->size() : 0});
    if (onEntered) onEntered(t);
  }
  void OnFailureModeLeft(const CTarget& t) override {
    failureModeChanges.push_back({"left", t.m_bFailMode, t.m_tFailModeSince, pPlayed ? pPlayed->size() : 0});
  }
  // What the notices heard of besides failures: "withdrawn ADDRESS", "stopped".
  std::vector<std::string> lifecycle;
  void OnTargetWithdrawn(const CTarget& t) override { lifecycle.push_back("withdrawn " + t.m_strIpAddress); }
  void OnMonitoringStopped() override { lifecycle.push_back("stopped"); }
  // Runs inside OnFailureModeEntered, as an alert's side effect would.
  std::function<void(const CTarget&)> onEntered;
};

class SchedulerTest : public ::testing::Test {
 protected:
  CTarget& AddTarget(const char* ip = "127.0.0.1") {
    auto target = std::make_unique<CTarget>(clock);
    target->m_strIpAddress = ip;
    target->m_bEnabled = true;
    target->m_nMaxReplyTime = 1;
    targets.m_pTargets[static_cast<size_t>(targets.m_nTargets)] = std::move(target);
    return targets[targets.m_nTargets++];
  }

  // One period of the 200 ms timer: the ping engine takes in what arrives
  // meanwhile (moving the fake clock to each arrival), then the pass runs.
  void Tick() {
    pinger.RunUntil(clock.m_nowNs + MONITOR_TICK_MS * 1000000LL);
    scheduler.MonitorTick();
  }

  // Drives the 200 ms timer for ms milliseconds of fake time.
  void RunFor(int64_t ms) {
    const int64_t end = clock.m_nowNs + ms * 1000000;
    while (clock.m_nowNs < end) Tick();
  }

  // Runs until target t has been pinged n more times; returns the elapsed ms.
  int64_t RunUntilPinged(const CTarget& t, uint32_t n) {
    const uint32_t goal = t.m_nTotalPings + n;
    const int64_t start = clock.m_nowNs;
    while (t.m_nTotalPings < goal) Tick();
    return (clock.m_nowNs - start) / 1000000;
  }

  void Script(std::initializer_list<FakeIcmpTransport::Outcome> outcomes) {
    transport.m_outcomes.insert(transport.m_outcomes.end(), outcomes);
  }

  FakeClock clock;
  FakeIcmpTransport transport{clock};
  CPinger pinger{transport, clock};
  FakeSoundPlayer sound;
  FakeFailureMailer mailer;
  RecordingHost host;
  TargetList targets;
  CScheduler scheduler{targets, pinger, clock, sound, mailer, host, host};

  static constexpr FakeIcmpTransport::Outcome kGood = {true, 5 * 1000000};
  static constexpr FakeIcmpTransport::Outcome kBad = {false, 0};
};

TEST_F(SchedulerTest, RunRecordsRunForEveryTargetAndFirstPingComesOneIntervalLater) {
  CTarget& enabled = AddTarget();
  CTarget& disabled = AddTarget("127.0.0.2");
  disabled.m_bEnabled = false;
  disabled.m_bFailMode = true;
  disabled.m_nBadRun = 3;
  transport.m_echoDelayNs = 0;

  const int64_t runAtNs = clock.m_nowNs;
  scheduler.OnRunStop();
  ASSERT_TRUE(scheduler.IsRunning());
  EXPECT_EQ(host.monitoringChanges, std::vector<bool>{true});
  EXPECT_EQ(host.buttonUpdates, 1);
  EXPECT_EQ(host.listRefreshes, 1);
  for (const CTarget* t : {&enabled, &disabled}) {
    EXPECT_EQ(t->m_history[0].wEvent, EVENT_RUN);
    EXPECT_FALSE(t->m_bFailMode);
    EXPECT_EQ(t->m_nBadRun, 0);
  }

  RunUntilPinged(enabled, 1);
  const int64_t firstPingMs = (clock.m_nowNs - runAtNs) / 1000000;
  EXPECT_GE(firstPingMs, 10000);
  EXPECT_LE(firstPingMs, 10200);
  EXPECT_EQ(enabled.m_history[1].wEvent, EVENT_GOOD_PING);

  RunFor(60000);
  EXPECT_EQ(disabled.m_nTotalPings, 0u) << "a disabled target is never pinged";
  EXPECT_EQ(disabled.m_nHistoryPos, 1);

  scheduler.OnRunStop();
  EXPECT_FALSE(scheduler.IsRunning());
  EXPECT_EQ(host.monitoringChanges, (std::vector<bool>{true, false}));
  EXPECT_EQ(disabled.m_history[1].wEvent, EVENT_STOP);
  EXPECT_EQ(enabled.m_history[enabled.NewestIndex()].wEvent, EVENT_STOP);
}

TEST_F(SchedulerTest, FourBadPingsEnterFailureModeOnceWithOneSoundAndOneEmail) {
  CTarget& t = AddTarget();
  t.m_bPlayWav = true;
  t.m_strWavFile = "/tmp/alarm.wav";
  t.m_bSendEmail = true;
  t.m_strEmail = "ops@example.org";
  transport.m_bAutoEcho = false;
  scheduler.OnRunStop();

  RunUntilPinged(t, 3);
  EXPECT_FALSE(t.m_bFailMode);
  EXPECT_EQ(t.m_nBadRun, 3);
  EXPECT_TRUE(sound.m_played.empty());

  RunUntilPinged(t, 1);
  EXPECT_TRUE(t.m_bFailMode);
  EXPECT_EQ(sound.m_played, std::vector<std::string>{"/tmp/alarm.wav"});
  EXPECT_EQ(mailer.m_sent.size(), 1u);
  EXPECT_EQ(t.m_nLastResult, -1);
  EXPECT_EQ(t.m_nBadPings, 4u);
  EXPECT_EQ(t.m_history[4].wEvent, EVENT_BAD_PING);
  EXPECT_EQ(t.m_history[4].wValue, PING_TIMEOUT);

  RunUntilPinged(t, 5);
  EXPECT_EQ(sound.m_played.size(), 1u) << "bad pings in failure mode raise nothing";
  EXPECT_EQ(mailer.m_sent.size(), 1u);
}

TEST_F(SchedulerTest, GoodPingBetweenBadPingsRestartsTheCount) {
  CTarget& t = AddTarget();
  Script({kBad, kBad, kGood, kBad});
  scheduler.OnRunStop();
  RunUntilPinged(t, 4);
  EXPECT_EQ(t.m_nBadRun, 1);
  EXPECT_FALSE(t.m_bFailMode);
}

TEST_F(SchedulerTest, FailureModeRatesAndTheReturnToNormal) {
  CTarget& t = AddTarget();
  t.m_nPingRate = 10;
  t.m_nFailPingRate = 30;
  t.m_nGoodPingsToResume = 4;
  Script({kBad, kBad, kBad, kBad});
  scheduler.OnRunStop();
  RunUntilPinged(t, 4);
  ASSERT_TRUE(t.m_bFailMode);

  // A bad ping at the failure-mode rate (the 1 s time-out is part of the wait).
  Script({kBad, kGood, kBad, kGood, kGood, kGood, kGood, kGood});
  auto next = [&] { return RunUntilPinged(t, 1) / 1000; };
  EXPECT_EQ(next(), 31);  // bad: 30 s after the previous ping, plus its 1 s time-out
  EXPECT_EQ(next(), 30);  // good, still at the failure-mode interval
  EXPECT_EQ(next(), 11);  // bad, at the normal interval: the good ping restored it
  EXPECT_EQ(next(), 30);  // good, but the bad one sent it back to 30 s
  EXPECT_EQ(next(), 10);
  EXPECT_EQ(next(), 10);
  EXPECT_TRUE(t.m_bFailMode);
  EXPECT_EQ(next(), 10);  // the fourth good ping in a row
  EXPECT_FALSE(t.m_bFailMode);
  EXPECT_EQ(t.m_nGoodRun, 4) << "the good run keeps its count after failure mode ends";
  EXPECT_EQ(next(), 10);
}

// The notices hear of each entry into failure mode (after the alerts, with
// the time it began) and of each return to normal, once.
TEST_F(SchedulerTest, TheHostIsToldWhenFailureModeBeginsAndEnds) {
  CTarget& t = AddTarget();
  t.m_nBadPingsForFail = 2;
  t.m_nGoodPingsToResume = 2;
  t.m_bPlayWav = true;
  t.m_strWavFile = "/tmp/alarm.wav";
  host.pPlayed = &sound.m_played;
  Script({kBad, kBad, kBad, kGood, kGood, kGood, kBad, kBad});
  scheduler.OnRunStop();
  RunUntilPinged(t, 2);
  const int32_t entered = t.m_tFailModeSince;
  EXPECT_NEAR(entered, clock.WallSeconds(), 1);
  ASSERT_EQ(host.failureModeChanges.size(), 1u);
  EXPECT_EQ(host.failureModeChanges[0].what, "entered");
  EXPECT_TRUE(host.failureModeChanges[0].bFailMode);
  EXPECT_EQ(host.failureModeChanges[0].tSince, entered);
  EXPECT_EQ(host.failureModeChanges[0].nSoundsPlayed, 1u);
  RunUntilPinged(t, 2);  // a bad ping in failure mode, then the first good one
  EXPECT_EQ(host.failureModeChanges.size(), 1u);
  EXPECT_EQ(t.m_tFailModeSince, entered);
  RunUntilPinged(t, 1);
  ASSERT_EQ(host.failureModeChanges.size(), 2u);
  EXPECT_EQ(host.failureModeChanges[1].what, "left");
  EXPECT_FALSE(host.failureModeChanges[1].bFailMode);
  EXPECT_EQ(host.failureModeChanges[1].tSince, 0);
  RunUntilPinged(t, 3);  // good, then two bad: failure mode again
  ASSERT_EQ(host.failureModeChanges.size(), 3u);
  EXPECT_EQ(host.failureModeChanges[2].what, "entered");
  EXPECT_NEAR(host.failureModeChanges[2].tSince, clock.WallSeconds(), 1);
  EXPECT_GT(host.failureModeChanges[2].tSince, entered);
}

TEST_F(SchedulerTest, SecondFailurePlaysAgainButMailsOnlyAfterTheLatchWasCleared) {
  CTarget& t = AddTarget();
  t.m_nGoodPingsToResume = 1;
  t.m_bPlayWav = true;
  t.m_strWavFile = "/tmp/a.wav";
  t.m_bSendEmail = true;
  t.m_strEmail = "ops@example.org";
  scheduler.OnRunStop();
  auto fail = [&] {
    Script({kBad, kBad, kBad, kBad});
    RunUntilPinged(t, 4);
    ASSERT_TRUE(t.m_bFailMode);
    Script({kGood});
    RunUntilPinged(t, 1);
    ASSERT_FALSE(t.m_bFailMode);
  };
  fail();
  fail();
  EXPECT_EQ(sound.m_played.size(), 2u);
  EXPECT_EQ(mailer.m_sent.size(), 1u);
  t.m_bEmailSent = false;  // the dialog's Rst
  fail();
  EXPECT_EQ(sound.m_played.size(), 3u);
  EXPECT_EQ(mailer.m_sent.size(), 2u);
}

TEST_F(SchedulerTest, AlertsNeedTheirSwitchesAndAFile) {
  CTarget& t = AddTarget();
  t.m_bPlayWav = true;  // but no file
  t.m_bSendEmail = false;
  transport.m_bAutoEcho = false;
  scheduler.OnRunStop();
  RunUntilPinged(t, 4);
  ASSERT_TRUE(t.m_bFailMode);
  EXPECT_TRUE(sound.m_played.empty());
  EXPECT_EQ(mailer.m_sent.size(), 0u);
}

TEST_F(SchedulerTest, DueTestSurvivesTheWrapOfTheTickCount) {
  clock.SetTickCount(0xFFFFFFFFu - 3000);
  CTarget& t = AddTarget();
  scheduler.OnRunStop();
  const int64_t elapsed = RunUntilPinged(t, 1);
  EXPECT_LT(clock.TickCount(), 10000u) << "the tick count has wrapped";
  EXPECT_GE(elapsed, 10000);
  EXPECT_LE(elapsed, 10205);
}

TEST_F(SchedulerTest, PassThatPingsNothingRefreshesNothing) {
  AddTarget();
  scheduler.OnRunStop();
  const int refreshes = host.listRefreshes;
  RunFor(9000);
  EXPECT_EQ(host.listRefreshes, refreshes);
  RunFor(1200);
  EXPECT_EQ(host.listRefreshes, refreshes + 1);
}

TEST_F(SchedulerTest, OnlyTheDialogTargetGetsItsStatisticsRefreshed) {
  struct View final : ITargetStatisticsView {
    int calls = 0;
    void ShowStatistics(const CTarget&) override { ++calls; }
  } view0, view1;
  CTarget& t0 = AddTarget();
  CTarget& t1 = AddTarget("127.0.0.2");
  t0.m_pStatisticsView = &view0;
  t1.m_pStatisticsView = &view1;
  scheduler.m_nDialogTarget = 1;
  scheduler.OnRunStop();
  RunUntilPinged(t1, 3);
  EXPECT_EQ(view0.calls, 0);
  EXPECT_EQ(view1.calls, 3);
  EXPECT_EQ(t1.m_strStability, "100 %");
}

TEST_F(SchedulerTest, AverageCountsGoodPingsOnly) {
  CTarget& t = AddTarget();
  Script({FakeIcmpTransport::Outcome::Reply(10), kBad, FakeIcmpTransport::Outcome::Reply(40)});
  scheduler.OnRunStop();
  RunUntilPinged(t, 1);
  EXPECT_EQ(t.m_nAvgPing, 10);
  RunUntilPinged(t, 1);
  EXPECT_EQ(t.m_nAvgPing, 10);
  RunUntilPinged(t, 1);
  EXPECT_EQ(t.m_nAvgPing, 25);
  EXPECT_EQ(t.m_nAvgAccum, 25);
  EXPECT_EQ(t.m_nMinPing, 10);
  EXPECT_EQ(t.m_nMaxPing, 40);
  EXPECT_EQ(t.m_nLastResult, 40);
}

TEST_F(SchedulerTest, AverageDoesNotOverflowOnLongRunningTargets) {
  CTarget& t = AddTarget();
  // Ten million good pings averaging 5000 ms: (n - 1) * average needs 46 bits.
  t.m_nTotalPings = 10000000;
  t.m_nAvgAccum = t.m_nAvgPing = 5000;
  t.m_nGoodRttSumMs = 5000ull * 10000000;
  t.m_nMinPing = 1;
  Script({FakeIcmpTransport::Outcome::Reply(5000)});
  scheduler.OnRunStop();
  RunUntilPinged(t, 1);
  EXPECT_EQ(t.m_nAvgPing, 5000);
}

TEST_F(SchedulerTest, RoundTripTimesAreTruncatedToWholeMilliseconds) {
  CTarget& t = AddTarget();
  Script({FakeIcmpTransport::Outcome::ReplyNs(900000), FakeIcmpTransport::Outcome::ReplyNs(1900000)});
  scheduler.OnRunStop();
  RunUntilPinged(t, 1);
  EXPECT_EQ(t.m_nLastResult, 0);
  RunUntilPinged(t, 1);
  EXPECT_EQ(t.m_nLastResult, 1);
}

}  // namespace

// Real passes: the scheduler with the machine's ping engine, pinging
// loopback addresses (the fake clock only decides when targets are due; the
// engine keeps real time for its time-outs).
TEST(SchedulerLoopbackTest, RealPassesPingLoopbackTargets) {
  FakeClock clock;
  SystemClock realTime;
  CPinger pinger(SystemIcmpTransport(), realTime);
  PingReply probe;
  if (pinger.Ping("127.0.0.1", probe, 20, 1000, 8) == PING_NO_SOCKET) {
    GTEST_SKIP() << "this process may not ping (no raw socket, datagram pings not allowed)";
  }
  FakeSoundPlayer sound;
  RecordingHost host;
  TargetList targets;
  for (const char* ip : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
    auto t = std::make_unique<CTarget>(clock);
    t->m_strIpAddress = ip;
    t->m_bEnabled = std::string(ip) != "127.0.0.3";
    t->m_nMaxReplyTime = 1;
    t->m_nPingSize = 64;
    targets.m_pTargets[static_cast<size_t>(targets.m_nTargets++)] = std::move(t);
  }
  FakeFailureMailer mailer;
  CScheduler scheduler(targets, pinger, clock, sound, mailer, host, host);
  scheduler.OnRunStop();
  for (int pass = 0; pass < 3; ++pass) {
    clock.AdvanceMs(10000);
    scheduler.MonitorTick();
    pinger.RunUntilIdle();
  }
  for (int i = 0; i < 2; ++i) {
    const CTarget& t = targets[i];
    EXPECT_EQ(t.m_nTotalPings, 3u) << t.m_strIpAddress;
    EXPECT_EQ(t.m_nBadPings, 0u) << t.m_strIpAddress;
    EXPECT_GE(t.m_nLastResult, 0);
    EXPECT_EQ(t.m_history[3].wEvent, EVENT_GOOD_PING);
  }
  EXPECT_EQ(targets[2].m_nTotalPings, 0u);
  // Run, then once for each batch of outcomes: the two replies of a pass
  // come together or one by one.
  EXPECT_GE(host.listRefreshes, 1 + 3);
  EXPECT_LE(host.listRefreshes, 1 + 2 * 3);
}

TEST_F(SchedulerTest, AverageIsTheExactMeanOfTheGoodPings) {
  CTarget& t = AddTarget();
  t.m_nPingRate = 5;
  scheduler.OnRunStop();
  for (int i = 0; i < 1000; ++i) {
    Script({FakeIcmpTransport::Outcome::Reply(i % 2 == 0 ? 10 : 20)});
    RunUntilPinged(t, 1);
    if (i == 49) {
      EXPECT_EQ(t.m_nAvgPing, 15) << "after 50 pings";
    }
  }
  EXPECT_EQ(t.m_nAvgPing, 15);
  EXPECT_EQ(t.m_nAvgAccum, 15);
}

// The latch holds only an e-mail that the mail program took; a failed one
// leaves it clear, so that the next failure tries again, and its outcome
// stays with the target.
TEST_F(SchedulerTest, FailedEmailLeavesTheLatchClearAndTheNextFailureTriesAgain) {
  CTarget& t = AddTarget();
  t.m_nPingRate = t.m_nFailPingRate = 5;
  t.m_nBadPingsForFail = 1;
  t.m_nGoodPingsToResume = 1;
  t.m_bSendEmail = true;
  t.m_strEmail = "ops@example.org";
  mailer.m_bAutoComplete = false;
  scheduler.OnRunStop();

  Script({kBad});
  RunUntilPinged(t, 1);
  ASSERT_TRUE(t.m_bFailMode);
  ASSERT_EQ(mailer.m_pending.size(), 1u);
  EXPECT_TRUE(t.m_bEmailPending);
  const int refreshes = host.listRefreshes;
  mailer.Complete(FakeFailureMailer::Failed(75, "msmtp: cannot connect to 127.0.0.1, port 2525"));
  EXPECT_FALSE(t.m_bEmailSent);
  EXPECT_FALSE(t.m_bEmailPending);
  EXPECT_FALSE(t.m_lastMail.bSent);
  EXPECT_EQ(t.m_lastMail.nExitStatus, 75);
  EXPECT_EQ(t.m_lastMail.strError, "msmtp: cannot connect to 127.0.0.1, port 2525");
  EXPECT_EQ(host.listRefreshes, refreshes + 1) << "the row shows the outcome";

  Script({kGood, kBad});
  RunUntilPinged(t, 2);
  ASSERT_TRUE(t.m_bFailMode);
  ASSERT_EQ(mailer.m_sent.size(), 2u) << "the second failure tries again";
  mailer.Complete(FakeFailureMailer::Sent());
  EXPECT_TRUE(t.m_bEmailSent);
  EXPECT_TRUE(t.m_lastMail.bSent);
}

TEST_F(SchedulerTest, MailOutcomeOfATargetThatHasGoneIsDropped) {
  CTarget& t = AddTarget();
  t.m_nBadPingsForFail = 1;
  t.m_bSendEmail = true;
  t.m_strEmail = "ops@example.org";
  mailer.m_bAutoComplete = false;
  scheduler.OnRunStop();
  Script({kBad});
  RunUntilPinged(t, 1);
  ASSERT_EQ(mailer.m_pending.size(), 1u);
  targets.m_pTargets[0].reset();
  targets.m_nTargets = 0;
  AddTarget("127.0.0.2");
  mailer.Complete(FakeFailureMailer::Sent());
  EXPECT_FALSE(targets[0].m_bEmailSent);
  EXPECT_FALSE(targets[0].m_lastMail.tTime != 0);
}

// ---------------------------------------------------------------------------
// Pings in flight.

// A target whose ping is still in flight when it falls due again is not
// pinged twice; its interval runs from the end of that ping.
TEST_F(SchedulerTest, TargetDueAgainWhileItsPingIsInFlightIsNotSentAgain) {
  CTarget& t = AddTarget();
  t.m_nPingRate = 5;
  t.m_nMaxReplyTime = 10;
  Script({FakeIcmpTransport::Outcome::Reply(8000), kGood});
  scheduler.OnRunStop();
  RunFor(5000 + 7700);  // sent at 5 s, still in flight at 12.8 s
  EXPECT_EQ(transport.m_sent.size(), 1u);
  EXPECT_NE(t.m_nPingInFlight, 0u);
  RunFor(200);
  EXPECT_EQ(t.m_nTotalPings, 1u);
  EXPECT_EQ(t.m_nLastResult, 8000);
  const size_t sentAtEnd = transport.m_sent.size();
  RunFor(4800);
  EXPECT_EQ(transport.m_sent.size(), sentAtEnd) << "due again before five seconds after its reply";
  RunFor(400);
  EXPECT_EQ(transport.m_sent.size(), sentAtEnd + 1);
}

// A silent target's time-outs run beside the others' pings: each live
// target keeps its own interval, plus at most one tick.
TEST_F(SchedulerTest, SilentTargetsDoNotStretchTheOthersIntervals) {
  for (const char* ip : {"198.18.0.1", "198.18.0.2", "198.18.0.3"}) {
    CTarget& silent = AddTarget(ip);
    silent.m_nPingRate = silent.m_nFailPingRate = 5;
    silent.m_nMaxReplyTime = 4;
    transport.m_outcomesFor[FakeIcmpTransport::Addr(ip)] =
        std::deque<FakeIcmpTransport::Outcome>(100, FakeIcmpTransport::Outcome::Silence());
  }
  CTarget& live = AddTarget("198.18.0.9");
  live.m_nPingRate = 5;
  scheduler.OnRunStop();
  std::vector<int64_t> sentAt;
  transport.m_onSend = [&](const std::vector<uint8_t>&, uint32_t to) {
    if (to == FakeIcmpTransport::Addr("198.18.0.9")) sentAt.push_back(clock.m_nowNs / 1000000);
  };
  RunFor(60000);
  ASSERT_GE(sentAt.size(), 10u);
  for (size_t i = 1; i < sentAt.size(); ++i) {
    EXPECT_GE(sentAt[i] - sentAt[i - 1], 5000);
    EXPECT_LE(sentAt[i] - sentAt[i - 1], 5000 + 1 + MONITOR_TICK_MS);
  }
  EXPECT_EQ(targets[0].m_nBadPings, targets[0].m_nTotalPings);
}

// Stop drops the pings in flight: nothing of them is recorded after the
// Stop event, and nothing can arrive for them later.
TEST_F(SchedulerTest, StopDropsThePingsInFlight) {
  CTarget& t = AddTarget();
  Script({FakeIcmpTransport::Outcome::Reply(500)});
  scheduler.OnRunStop();
  RunFor(10100);
  ASSERT_NE(t.m_nPingInFlight, 0u);
  scheduler.OnRunStop();
  EXPECT_EQ(t.m_nPingInFlight, 0u);
  EXPECT_EQ(pinger.PendingCount(), 0u);
  RunFor(2000);  // a pass that comes after Stop pings nothing either
  EXPECT_EQ(t.m_nTotalPings, 0u);
  EXPECT_EQ(t.m_history[t.NewestIndex()].wEvent, EVENT_STOP);
}

// A target that leaves the group while its ping is in flight: the outcome
// finds no target and is dropped, and the others are not disturbed.
TEST_F(SchedulerTest, OutcomeForATargetThatHasGoneIsDropped) {
  AddTarget("198.18.0.1");
  CTarget& stays = AddTarget("198.18.0.2");
  Script({FakeIcmpTransport::Outcome::Reply(300), FakeIcmpTransport::Outcome::Reply(100)});
  scheduler.OnRunStop();
  RunFor(10050);
  ASSERT_EQ(transport.m_sent.size(), 2u);
  // Removed without a cancel, as a careless caller might.
  targets.m_pTargets[0] = std::move(targets.m_pTargets[1]);
  targets.m_nTargets = 1;
  RunFor(400);
  EXPECT_EQ(stays.m_nTotalPings, 1u);
  EXPECT_EQ(stays.m_nLastResult, 100);
  EXPECT_EQ(pinger.PendingCount(), 0u);
}

// Outcomes that come in together are applied target by target, and the list
// is refreshed once for all of them.
TEST_F(SchedulerTest, OutcomesThatComeTogetherRefreshTheListOnce) {
  for (const char* ip : {"198.18.0.1", "198.18.0.2", "198.18.0.3"}) AddTarget(ip);
  scheduler.OnRunStop();
  RunFor(10000);  // all three sent at 10 s, their replies due 1 ms later
  const int refreshes = host.listRefreshes;
  RunFor(200);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(targets[i].m_nTotalPings, 1u);
  EXPECT_EQ(host.listRefreshes, refreshes + 1);
}

// ---------------------------------------------------------------------------
// Switching a target off while its ping is in flight.

namespace {

struct DisableCase {
  const char* name;
  bool bAll;             // the header click: every target off; else a double click on the second
  bool bDuringTheBatch;  // switched off while the engine hands over the batch that holds its outcome
};
void PrintTo(const DisableCase& c, std::ostream* os) { *os << c.name; }

class SchedulerDisableTest : public SchedulerTest, public ::testing::WithParamInterface<DisableCase> {};

// After EVENT_DISABLED nothing of the target moves: no counter, no ring
// slot, no sound, no e-mail, no notice; and its ping is gone from the
// engine.  Its two pings time out together, so both outcomes come in one
// batch; in the batch case the first one's failure switches the second off.
TEST_P(SchedulerDisableTest, AfterDisabledNothingOfTheTargetMoves) {
  const DisableCase& c = GetParam();
  for (const char* ip : {"198.18.0.1", "198.18.0.2"}) {
    CTarget& t = AddTarget(ip);
    t.m_nBadPingsForFail = 1;
    t.m_bPlayWav = true;
    t.m_strWavFile = std::string("/tmp/") + ip + ".wav";
    t.m_bSendEmail = true;
    t.m_strEmail = "ops@example.org";
  }
  CTarget& first = targets[0];
  CTarget& second = targets[1];
  transport.m_bAutoEcho = false;
  auto switchOff = [&] {
    if (c.bAll) {
      for (int i = 0; i < targets.m_nTargets; ++i) scheduler.SetTargetEnabled(targets[i], false);
    } else {
      scheduler.SetTargetEnabled(second, false);
    }
  };
  if (c.bDuringTheBatch) {
    host.onEntered = [&](const CTarget& t) {
      if (&t == &first) switchOff();
    };
  }
  scheduler.OnRunStop();
  RunFor(10000);
  ASSERT_NE(second.m_nPingInFlight, 0u);
  if (!c.bDuringTheBatch) {
    switchOff();
    EXPECT_EQ(pinger.PendingCount(), c.bAll ? 0u : 1u) << "the ping is gone from the engine";
  }
  RunFor(60000);

  std::vector<const CTarget*> off = {&second};
  if (c.bAll && !c.bDuringTheBatch) off.push_back(&first);
  for (const CTarget* t : off) {
    SCOPED_TRACE(t->m_strIpAddress);
    EXPECT_EQ(t->m_nTotalPings, 0u);
    EXPECT_EQ(t->m_nBadPings, 0u);
    EXPECT_FALSE(t->m_bFailMode);
    EXPECT_EQ(t->m_nPingInFlight, 0u);
    ASSERT_EQ(t->m_nHistoryPos, 2) << "RUN, then DISABLED, and nothing after";
    EXPECT_EQ(t->m_history[1].wEvent, EVENT_DISABLED);
    EXPECT_EQ(std::count(sound.m_played.begin(), sound.m_played.end(), t->m_strWavFile), 0);
    EXPECT_NE(std::find(host.lifecycle.begin(), host.lifecycle.end(), "withdrawn " + t->m_strIpAddress),
              host.lifecycle.end());
  }
  // What was not switched off went on: the first target failed (in the
  // batch case before the second was switched off), once.
  const size_t nFailed = c.bAll && !c.bDuringTheBatch ? 0 : 1;
  EXPECT_EQ(host.failureModeChanges.size(), nFailed);
  EXPECT_EQ(sound.m_played.size(), nFailed);
  EXPECT_EQ(mailer.m_sent.size(), nFailed);
}

INSTANTIATE_TEST_SUITE_P(Cases, SchedulerDisableTest,
                         ::testing::Values(DisableCase{"doubleClickWhileOnTheWire", false, false},
                                           DisableCase{"headerClickWhileOnTheWire", true, false},
                                           DisableCase{"doubleClickWhileTheBatchIsHandedOver", false, true},
                                           DisableCase{"headerClickWhileTheBatchIsHandedOver", true, true}),
                         [](const ::testing::TestParamInfo<DisableCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace

// Switching on again: EVENT_ENABLED, and the target is pinged again.
TEST_F(SchedulerTest, SwitchedOnAgainTheTargetIsPingedAgain) {
  CTarget& t = AddTarget();
  scheduler.OnRunStop();
  scheduler.SetTargetEnabled(t, false);
  RunFor(30000);
  EXPECT_EQ(t.m_nTotalPings, 0u);
  scheduler.SetTargetEnabled(t, true);
  EXPECT_EQ(t.m_history[t.NewestIndex()].wEvent, EVENT_ENABLED);
  RunUntilPinged(t, 1);
  EXPECT_EQ(t.m_history[t.NewestIndex()].wEvent, EVENT_GOOD_PING);
}

// Stop tells the notices, so that no failure stays on the desktop.
TEST_F(SchedulerTest, StopTellsTheNotices) {
  AddTarget();
  scheduler.OnRunStop();
  EXPECT_TRUE(host.lifecycle.empty());
  scheduler.OnRunStop();
  EXPECT_EQ(host.lifecycle, std::vector<std::string>{"stopped"});
}

// ---------------------------------------------------------------------------
// Retries of a refused failure e-mail.

namespace {

enum class MailStep { recovers, switchedOff, emailOff, stopped, failsAgain };
struct MailRetryCase {
  const char* name;
  std::vector<bool> sent;  // the mail program's answers, in order; refused after the last
  std::vector<std::pair<int, MailStep>> steps;  // what happens, in seconds after the first send
  // The sends after the first: seconds since the one before, and how many
  // more a send may come late (a new failure waits for its ping).
  std::vector<std::pair<int, int>> gaps;
};
void PrintTo(const MailRetryCase& c, std::ostream* os) { *os << c.name; }

class SchedulerMailRetryTest : public SchedulerTest, public ::testing::WithParamInterface<MailRetryCase> {};

const std::vector<MailRetryCase> MAIL_RETRY_CASES = {
    {"refusedEveryTimeThreeRetriesThenNone", {}, {}, {{60, 0}, {300, 0}, {900, 0}}},
    {"sentAtTheSecondRetryTheLatchHolds", {false, false, true}, {}, {{60, 0}, {300, 0}}},
    {"theTargetAnswersAgainBeforeTheRetry", {}, {{30, MailStep::recovers}}, {}},
    {"theTargetIsSwitchedOff", {}, {{90, MailStep::switchedOff}}, {{60, 0}}},
    {"theEmailIsSwitchedOff", {}, {{90, MailStep::emailOff}}, {{60, 0}}},
    {"monitoringStops", {}, {{30, MailStep::stopped}}, {}},
    // After the last retry (at 1260 s) a new failure sends at once and
    // retries anew.
    {"aNewFailureRetriesAnew",
     {},
     {{1300, MailStep::recovers}, {1310, MailStep::failsAgain}},
     {{60, 0}, {300, 0}, {900, 0}, {50, 8}, {60, 0}, {300, 0}, {900, 0}}},
};

// The first send is the entry into failure mode; each retry follows the
// refusal before it by 1, 5 and 15 minutes while the target stays failing,
// switched on and wanting e-mail; each outcome is shown as it comes.
TEST_P(SchedulerMailRetryTest, RetriesFollowTheRefusals) {
  const MailRetryCase& c = GetParam();
  CTarget& t = AddTarget();
  t.m_nPingRate = t.m_nFailPingRate = 5;
  t.m_nBadPingsForFail = 1;
  t.m_nGoodPingsToResume = 1;
  t.m_bSendEmail = true;
  t.m_strEmail = "ops@example.org";
  const MailOutcome refused = FakeFailureMailer::Failed(75, "msmtp: cannot connect to 127.0.0.1, port 2525");
  mailer.m_outcome = refused;
  for (bool bSent : c.sent) mailer.m_nextOutcomes.push_back(bSent ? FakeFailureMailer::Sent() : refused);
  transport.m_bAutoEcho = false;  // silent: failing throughout
  scheduler.OnRunStop();
  while (mailer.m_sent.empty()) Tick();
  const int64_t firstNs = clock.m_nowNs;
  auto seconds = [&] { return static_cast<int>((clock.m_nowNs - firstNs) / 1000000000); };
  std::vector<int64_t> sendsNs = {clock.m_nowNs};
  size_t nextStep = 0;
  while (seconds() < 3000) {
    while (nextStep < c.steps.size() && seconds() >= c.steps[nextStep].first) {
      switch (c.steps[nextStep].second) {
        case MailStep::recovers: transport.m_bAutoEcho = true; break;
        case MailStep::failsAgain: transport.m_bAutoEcho = false; break;
        case MailStep::switchedOff: scheduler.SetTargetEnabled(t, false); break;
        case MailStep::emailOff: t.m_bSendEmail = false; break;
        case MailStep::stopped: scheduler.OnRunStop(); break;
      }
      ++nextStep;
    }
    const size_t before = mailer.m_sent.size();
    const int refreshes = host.listRefreshes;
    Tick();
    if (mailer.m_sent.size() > before) {
      sendsNs.push_back(clock.m_nowNs);
      EXPECT_GT(host.listRefreshes, refreshes) << "the outcome is shown";
      EXPECT_EQ(t.m_lastMail.bSent, t.m_bEmailSent);
    }
  }
  // A retry comes at the first pass after its time.
  ASSERT_EQ(sendsNs.size(), c.gaps.size() + 1);
  for (size_t i = 0; i < c.gaps.size(); ++i) {
    const int64_t gapMs = (sendsNs[i + 1] - sendsNs[i]) / 1000000;
    EXPECT_GE(gapMs, c.gaps[i].first * 1000) << "send " << i + 1;
    EXPECT_LE(gapMs, (c.gaps[i].first + c.gaps[i].second) * 1000 + MONITOR_TICK_MS) << "send " << i + 1;
  }
  EXPECT_FALSE(t.m_bEmailPending);
}

INSTANTIATE_TEST_SUITE_P(Cases, SchedulerMailRetryTest, ::testing::ValuesIn(MAIL_RETRY_CASES),
                         [](const ::testing::TestParamInfo<MailRetryCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace

// A retry is never sent beside one still with the mail program, and the
// latch is set only by an e-mail that went.
TEST_F(SchedulerTest, ARetryIsNeverDoubled) {
  CTarget& t = AddTarget();
  t.m_nPingRate = t.m_nFailPingRate = 5;
  t.m_nBadPingsForFail = 1;
  t.m_bSendEmail = true;
  t.m_strEmail = "ops@example.org";
  mailer.m_bAutoComplete = false;
  transport.m_bAutoEcho = false;
  scheduler.OnRunStop();
  while (mailer.m_sent.empty()) Tick();
  RunFor(120000);
  EXPECT_EQ(mailer.m_sent.size(), 1u) << "no retry while the first is with the mail program";
  mailer.Complete(FakeFailureMailer::Failed(1, "refused"));
  EXPECT_FALSE(t.m_bEmailSent);
  RunFor(60000);
  ASSERT_EQ(mailer.m_sent.size(), 2u);
  EXPECT_TRUE(t.m_bEmailPending);
  RunFor(30 * 60000);
  EXPECT_EQ(mailer.m_sent.size(), 2u) << "the retry is still with the mail program";
  mailer.Complete(FakeFailureMailer::Sent());
  EXPECT_TRUE(t.m_bEmailSent);
  RunFor(30 * 60000);
  EXPECT_EQ(mailer.m_sent.size(), 2u);
}

// ---------------------------------------------------------------------------
// Suspend and resume.

namespace {

struct SleepCase {
  const char* name;
  int64_t nAsleepMs;   // the machine sleeps this long ...
  int64_t nAwakeMs;    // ... and the passes stop for this long without sleep
  bool bWhileStopped;  // monitoring is off meanwhile, and started again afterwards
  bool bResume;        // a resume is recorded
};
void PrintTo(const SleepCase& c, std::ostream* os) { *os << c.name; }

class SchedulerSleepTest : public SchedulerTest, public ::testing::WithParamInterface<SleepCase> {};

// The tick count counts the time asleep, so after a resume a target whose
// interval has passed is pinged in the very first pass; the history marks
// the sleep with EVENT_STOP at the last pass before it and EVENT_RUN at the
// resume.  A pass that merely came late, and a sleep while stopped, mark
// nothing.
TEST_P(SchedulerSleepTest, AResumeIsMarkedAndEveryTargetIsDueAtOnce) {
  const SleepCase& c = GetParam();
  CTarget& t = AddTarget();
  t.m_nPingRate = 60;
  CTarget& other = AddTarget("127.0.0.2");
  other.m_bEnabled = false;
  scheduler.OnRunStop();
  RunUntilPinged(t, 1);
  RunFor(10000);
  const int32_t tLastPassBefore = clock.WallSeconds();
  const int32_t nEntriesBefore = t.m_nHistoryPos;
  if (c.bWhileStopped) scheduler.OnRunStop();
  clock.Sleep(c.nAsleepMs);
  clock.AdvanceMs(c.nAwakeMs);
  if (c.bWhileStopped) scheduler.OnRunStop();
  const int32_t tResume = clock.WallSeconds();
  scheduler.MonitorTick();
  const size_t sent = transport.m_sent.size();
  pinger.RunUntil(clock.m_nowNs + MONITOR_TICK_MS * 1000000LL);

  std::vector<uint16_t> events;
  for (int32_t i = nEntriesBefore; i < t.m_nHistoryPos; ++i) events.push_back(t.m_history[i].wEvent);
  if (c.bWhileStopped) {
    EXPECT_EQ(events, (std::vector<uint16_t>{EVENT_STOP, EVENT_RUN})) << "Stop and Run alone";
  } else if (c.bResume) {
    ASSERT_EQ(events, (std::vector<uint16_t>{EVENT_STOP, EVENT_RUN, EVENT_GOOD_PING}));
    const int32_t tStop = t.m_history[nEntriesBefore].tTime;
    const int32_t tRun = t.m_history[nEntriesBefore + 1].tTime;
    EXPECT_EQ(tStop, tLastPassBefore) << "the stop is the last pass before";
    EXPECT_EQ(tRun, tResume);
    EXPECT_EQ(other.m_history[other.NewestIndex()].wEvent, EVENT_RUN) << "every target marks it";
  } else {
    EXPECT_EQ(events, std::vector<uint16_t>{EVENT_GOOD_PING});
  }
  // Due at once in the first pass: 60 s have passed, asleep or not.
  if (!c.bWhileStopped) {
    EXPECT_EQ(sent, 2u);
    EXPECT_EQ(t.m_nTotalPings, 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SchedulerSleepTest,
    ::testing::Values(SleepCase{"asleepTenMinutes", 600000, 0, false, true},
                      SleepCase{"asleepAMinuteThenABusyLoop", 60000, 3000, false, true},
                      SleepCase{"aPassTenMinutesLateWithoutSleep", 0, 600000, false, false},
                      SleepCase{"asleepWhileStopped", 600000, 0, true, false}),
    [](const ::testing::TestParamInfo<SleepCase>& p) { return std::string(p.param.name); });

}  // namespace

// A ping in flight when the machine went to sleep tells nothing of its
// target: its outcome is dropped, and the target is pinged anew at once.
TEST_F(SchedulerTest, APingInFlightAcrossASleepIsDropped) {
  CTarget& t = AddTarget();
  t.m_nPingRate = 60;
  t.m_nMaxReplyTime = 4;
  Script({FakeIcmpTransport::Outcome::Silence(), kGood});
  scheduler.OnRunStop();
  while (t.m_nPingInFlight == 0) Tick();
  clock.Sleep(20 * 60000);
  RunFor(10000);
  EXPECT_EQ(t.m_nTotalPings, 1u);
  EXPECT_EQ(t.m_nBadPings, 0u) << "the time-out that the sleep caused is not a bad ping";
  EXPECT_EQ(transport.m_sent.size(), 2u);
  EXPECT_EQ(t.m_history[t.NewestIndex()].wEvent, EVENT_GOOD_PING);
}
