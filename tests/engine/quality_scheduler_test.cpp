// Link quality as the scheduler keeps it, on the fake clock and the fake
// network: loss, round trip and the levels over real runs of pings, the
// hold before a level is left, the confirm burst, the microsecond
// statistics and packet counters, the e-mail on critical quality and the
// window seeded from the history ring.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/alerts/FailureEmail.h"
#include "engine/monitor/Scheduler.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeFailureMailer.h"
#include "tests/support/FakeIcmpTransport.h"
#include "tests/support/FakeSoundPlayer.h"

namespace {

using Outcome = FakeIcmpTransport::Outcome;
constexpr QualityLevel OK = QualityLevel::ok;
constexpr QualityLevel WARN = QualityLevel::warning;
constexpr QualityLevel CRIT = QualityLevel::critical;

struct QuietHost final : IMonitorHost {
  void UpdateButtons() override {}
  void RefreshList() override {}
  void MonitoringChanged(bool) override {}
};

// Remembers every change of quality level, with the fake clock's time.
struct QualityNotices final : IAlertNotices {
  struct Change {
    QualityLevel before;
    QualityLevel now;
    int64_t tMs;
  };
  explicit QualityNotices(const FakeClock& clock) : m_clock(clock) {}
  void OnFailureModeEntered(const CTarget&) override { ++nFailures; }
  void OnFailureModeLeft(const CTarget&) override {}
  void OnQualityChanged(const CTarget& t, QualityLevel before, QualityLevel now) override {
    EXPECT_EQ(t.m_quality.Level(), now) << "the target's state is complete when it is told";
    changes.push_back({before, now, m_clock.m_nowNs / 1000000});
  }
  std::vector<Change> changes;
  int nFailures = 0;
  const FakeClock& m_clock;
};

class QualitySchedulerTest : public ::testing::Test {
 protected:
  CTarget& AddTarget(const char* ip = "198.18.0.2") {
    auto target = std::make_unique<CTarget>(clock);
    target->m_strIpAddress = ip;
    target->m_bEnabled = true;
    target->m_nPingRate = 5;
    target->m_nFailPingRate = 5;
    target->m_nMaxReplyTime = 1;
    targets.m_pTargets[static_cast<size_t>(targets.m_nTargets)] = std::move(target);
    return targets[targets.m_nTargets++];
  }
  void Tick() {
    pinger.RunUntil(clock.m_nowNs + MONITOR_TICK_MS * 1000000LL);
    scheduler.MonitorTick();
  }
  void RunUntilPinged(const CTarget& t, uint32_t n) {
    const uint32_t goal = t.m_nTotalPings + n;
    while (t.m_nTotalPings < goal) Tick();
  }
  // Pings t until its level is level; false when that takes more than 40 pings.
  bool PingUntilLevel(const CTarget& t, QualityLevel level) {
    for (int n = 0; n < 40 && t.m_quality.Level() != level; ++n) RunUntilPinged(t, 1);
    return t.m_quality.Level() == level;
  }
  // 'G' a reply after rttMs, 'B' silence, one per echo request in the order sent.
  void Script(const std::string& pattern, int64_t rttNs = 5000000) {
    for (const char c : pattern)
      transport.m_outcomes.push_back(c == 'G' ? Outcome::ReplyNs(rttNs) : Outcome::Silence());
  }

  FakeClock clock;
  FakeIcmpTransport transport{clock};
  CPinger pinger{transport, clock};
  FakeSoundPlayer sound;
  FakeFailureMailer mailer;
  QuietHost host;
  QualityNotices notices{clock};
  TargetList targets;
  CScheduler scheduler{targets, pinger, clock, sound, mailer, notices, host};
};

// Thirty pings, every one of them in the 300 s window, losses spread so
// that no run of bad pings is long enough for failure mode unless all are.
TEST_F(QualitySchedulerTest, LossOverTheWindowSetsTheLevel) {
  const struct {
    const char* name;
    const char* pattern;
    QualityLevel level;
    double loss;
    bool bFailMode;
  } cases[] = {
      {"none lost", "GGGGGGGGGGGGGGGGGGGGGGGGGGGGGG", OK, 0.0, false},
      {"5 of 30 lost", "GGGGGGBGGGGGBGGGGGBGGGGGBGGGGB", OK, 5 / 30.0, false},
      {"6 of 30 lost", "GGGGBGGGGBGGGGBGGGGBGGGGBGGGGB", WARN, 0.2, false},
      {"18 of 30 lost", "BGBBGBGBBGBGBBGBGBBGBGBBGBGBBG", CRIT, 0.6, false},
      {"30 of 30 lost", "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBB", OK, 1.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    targets = {};
    notices.changes.clear();
    CTarget& t = AddTarget();
    Script(c.pattern);
    scheduler.OnRunStop();
    RunUntilPinged(t, 30);
    scheduler.OnRunStop();
    EXPECT_EQ(t.m_quality.PingCount(), 30);
    EXPECT_NEAR(t.m_quality.LossRatio(), c.loss, 1e-12);
    EXPECT_EQ(t.m_quality.Level(), c.level);
    EXPECT_EQ(t.m_bFailMode, c.bFailMode);
    if (c.level == OK) {
      EXPECT_TRUE(notices.changes.empty()) << "the level never moved";
    } else {
      ASSERT_FALSE(notices.changes.empty());
      EXPECT_EQ(notices.changes.back().now, c.level);
    }
  }
}

// The mean of the good round trips against the thresholds, to the
// microsecond: a threshold is reached at its value, not above it.
TEST_F(QualitySchedulerTest, MeanRoundTripReachesAThresholdAtItsValue) {
  const struct {
    const char* name;
    std::vector<int64_t> rttsUs;
    QualityLevel level;
  } cases[] = {
      {"199.9 ms", {199900}, OK},
      {"200.0 ms", {200000}, WARN},
      {"199.8 and 200.0 ms: the mean is 199.9", {199800, 200000}, OK},
      {"199.9 and 200.1 ms: the mean is 200.0", {199900, 200100}, WARN},
      {"499.999 ms", {499999}, WARN},
      {"500.0 ms", {500000}, CRIT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    targets = {};
    CTarget& t = AddTarget();
    for (int i = 0; i < 10; ++i)
      transport.m_outcomes.push_back(Outcome::ReplyNs(c.rttsUs[i % c.rttsUs.size()] * 1000));
    scheduler.OnRunStop();
    RunUntilPinged(t, 10);
    scheduler.OnRunStop();
    EXPECT_EQ(t.m_quality.Level(), c.level);
  }
}

// In the scheduler's own time: critical is held for half the window after
// the loss has fallen below it, then warning likewise.
TEST_F(QualitySchedulerTest, LevelIsLeftHalfAWindowAfterTheFiguresFell) {
  CTarget& t = AddTarget();
  t.m_side.nQualityWindowS = 60;
  Script("BGBGB");
  scheduler.OnRunStop();
  RunUntilPinged(t, 5);
  ASSERT_EQ(t.m_quality.Level(), CRIT);  // 3 of 5 lost
  // When each ping ended, and whether the loss was then below critical
  // (60 %) and below warning (20 %).
  int64_t belowCritical = -1, belowWarning = -1;
  for (int n = 0; n < 40 && t.m_quality.Level() != OK; ++n) {
    RunUntilPinged(t, 1);
    const int64_t nowMs = clock.m_nowNs / 1000000;
    if (belowCritical < 0 && t.m_quality.LossRatio() < 0.6) belowCritical = nowMs;
    if (belowWarning < 0 && t.m_quality.LossRatio() < 0.2) belowWarning = nowMs;
  }
  ASSERT_EQ(t.m_quality.Level(), OK);
  ASSERT_EQ(notices.changes.size(), 3u);
  EXPECT_EQ(notices.changes[0].now, CRIT);
  EXPECT_EQ(notices.changes[1].before, CRIT);
  EXPECT_EQ(notices.changes[1].now, WARN);
  EXPECT_EQ(notices.changes[2].before, WARN);
  EXPECT_EQ(notices.changes[2].now, OK);
  // Each level goes at the first ping 30 s or more after the loss fell below it.
  const int64_t nextPingMs = 5000 + 1 + MONITOR_TICK_MS;
  EXPECT_GE(notices.changes[1].tMs - belowCritical, 30000);
  EXPECT_LT(notices.changes[1].tMs - belowCritical, 30000 + nextPingMs);
  EXPECT_GE(notices.changes[2].tMs - belowWarning, 30000);
  EXPECT_LT(notices.changes[2].tMs - belowWarning, 30000 + nextPingMs);
}

// The burst after a time-out: the ping is good when any echo answers, its
// round trip is the first answer's, the failure-mode machine counts one
// ping, and every echo request counts as a packet.
TEST_F(QualitySchedulerTest, ConfirmBurstDecidesThePingAndCountsItsPackets) {
  const struct {
    const char* name;
    int retries;
    std::vector<Outcome> echoes;  // in the order sent
    bool bGood;
    int64_t rttUs;
    uint64_t sent, lost;
  } cases[] = {
      {"no burst: a time-out is a bad ping", 0, {Outcome::Silence()}, false, -1, 1, 1},
      {"lost, lost, answered",
       2,
       {Outcome::Silence(), Outcome::Silence(), Outcome::Reply(7)},
       true,
       7000,
       3,
       2},
      {"lost three times", 2, {Outcome::Silence(), Outcome::Silence(), Outcome::Silence()}, false, -1, 3, 3},
      {"both echoes of the burst answer: the first answer counts",
       2,
       {Outcome::Silence(), Outcome::Reply(9), Outcome::Reply(3)},
       true,
       3000,
       3,
       1},
      {"an answer at once sends no burst", 2, {Outcome::Reply(4)}, true, 4000, 1, 0},
      {"five retries, the last answers",
       5,
       {Outcome::Silence(), Outcome::Silence(), Outcome::Silence(), Outcome::Silence(), Outcome::Silence(),
        Outcome::Reply(2)},
       true,
       2000,
       6,
       5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    targets = {};
    transport.m_sent.clear();
    CTarget& t = AddTarget();
    t.m_nMaxReplyTime = 3;
    t.m_side.nRetries = c.retries;
    t.m_nBadPingsForFail = 1;
    transport.m_outcomes.assign(c.echoes.begin(), c.echoes.end());
    std::vector<int64_t> sentAtMs;
    transport.m_onSend = [&](const std::vector<uint8_t>&, uint32_t) {
      sentAtMs.push_back(clock.m_nowNs / 1000000);
    };
    scheduler.OnRunStop();
    RunUntilPinged(t, 1);
    EXPECT_EQ(transport.m_sent.size(), c.sent);
    EXPECT_EQ(t.m_nTotalPings, 1u);
    EXPECT_EQ(t.m_nBadPings, c.bGood ? 0u : 1u);
    EXPECT_EQ(t.m_bFailMode, !c.bGood);
    EXPECT_EQ(t.m_nHistoryPos, 2) << "one event for the ping after Run";
    EXPECT_EQ(t.m_history[1].wEvent, c.bGood ? EVENT_GOOD_PING : EVENT_BAD_PING);
    EXPECT_EQ(t.m_nLastRttUs, c.rttUs);
    EXPECT_EQ(t.m_side.nPacketsSent, c.sent);
    EXPECT_EQ(t.m_side.nPacketsLost, c.lost);
    EXPECT_EQ(t.m_quality.PacketsSent(), c.sent);
    EXPECT_EQ(t.m_quality.PacketsLost(), c.lost);
    if (c.sent > 1) {
      // The burst goes at once after the 3 s time-out; each echo waits at most 1 s.
      EXPECT_EQ(sentAtMs[1] - sentAtMs[0], 3000);
      EXPECT_EQ(sentAtMs.back(), sentAtMs[1]) << "the burst's echoes go together";
    }
    EXPECT_EQ(pinger.PendingCount(), 0u);
    scheduler.OnRunStop();
    transport.m_onSend = nullptr;
  }
}

// While the burst is out the target is not pinged again, and its interval
// runs from the end of the burst.
TEST_F(QualitySchedulerTest, BurstHoldsTheTargetUntilItEnds) {
  CTarget& t = AddTarget();
  t.m_side.nRetries = 2;
  Script("BBB");
  Script("G");
  scheduler.OnRunStop();
  RunUntilPinged(t, 1);
  const int64_t endMs = clock.m_nowNs / 1000000;
  EXPECT_EQ(transport.m_sent.size(), 3u);
  RunUntilPinged(t, 1);
  ASSERT_EQ(transport.m_sentAtNs.size(), 4u);
  const int64_t nextMs = transport.m_sentAtNs[3] / 1000000;
  EXPECT_GE(nextMs - endMs, 5000);
  EXPECT_LE(nextMs - endMs, 5000 + MONITOR_TICK_MS);
}

// Stop drops a burst in flight: nothing of the ping is recorded or counted.
TEST_F(QualitySchedulerTest, StopDropsABurstInFlight) {
  CTarget& t = AddTarget();
  t.m_side.nRetries = 3;
  Script("BGGG", 400000000);
  scheduler.OnRunStop();
  while (transport.m_sent.size() < 4) Tick();
  ASSERT_NE(t.m_nPingInFlight, 0u);
  scheduler.OnRunStop();
  EXPECT_EQ(t.m_nPingInFlight, 0u);
  EXPECT_EQ(pinger.PendingCount(), 0u);
  pinger.RunUntil(clock.m_nowNs + 2000000000LL);
  EXPECT_EQ(t.m_nTotalPings, 0u);
  EXPECT_EQ(t.m_side.nPacketsSent, 0u);
  EXPECT_EQ(t.m_history[t.NewestIndex()].wEvent, EVENT_STOP);
  // Run again: the target pings afresh, with no trace of the old burst.
  Script("G");
  scheduler.OnRunStop();
  RunUntilPinged(t, 1);
  EXPECT_EQ(t.m_side.nPacketsSent, 1u);
  EXPECT_EQ(t.m_nBadPings, 0u);
}

// Microseconds and packets since the statistics were last cleared, and the
// round-trip histogram since the start.
TEST_F(QualitySchedulerTest, MicrosecondStatisticsCountersAndHistogram) {
  CTarget& t = AddTarget();
  t.m_nMaxReplyTime = 10;
  const int64_t rttsUs[] = {45, 100, 101, 7000, 9000000};
  for (const int64_t us : rttsUs) transport.m_outcomes.push_back(Outcome::ReplyNs(us * 1000 + 999));
  transport.m_outcomes.push_back(Outcome::Silence());
  scheduler.OnRunStop();
  RunUntilPinged(t, 6);
  EXPECT_EQ(t.m_side.nMinRttUs, 45u);
  EXPECT_EQ(t.m_side.nMaxRttUs, 9000000u);
  EXPECT_EQ(t.m_side.nRttUsCount, 5u);
  EXPECT_EQ(t.m_side.nRttUsSum, 45u + 100 + 101 + 7000 + 9000000);
  EXPECT_EQ(t.m_side.nPacketsSent, 6u);
  EXPECT_EQ(t.m_side.nPacketsLost, 1u);
  EXPECT_EQ(t.m_nMinPing, 0) << "the whole milliseconds stay as they were";
  EXPECT_EQ(t.m_historyUs[1], 45u);
  EXPECT_EQ(t.m_historyUs[6], RTT_US_UNKNOWN);
  const RttHistogram& h = t.m_rttHistogram;
  EXPECT_EQ(h.AtOrBelow(0), 2u) << "45 and 100 µs are at or below 0.1 ms";
  EXPECT_EQ(h.AtOrBelow(1), 3u);
  EXPECT_EQ(h.AtOrBelow(5), 3u) << "nothing up to 5 ms";
  EXPECT_EQ(h.AtOrBelow(6), 4u) << "7 ms";
  EXPECT_EQ(h.AtOrBelow(RTT_BUCKET_BOUNDS_US.size() - 1), 4u) << "9 s is above every bound";
  EXPECT_EQ(h.nCount, 5u);
  EXPECT_EQ(h.nSumUs, t.m_side.nRttUsSum);

  t.ClearHistory();
  EXPECT_EQ(t.m_side.nPacketsSent, 0u);
  EXPECT_EQ(t.m_side.nMinRttUs, TargetSide::RTT_NONE_US);
  EXPECT_EQ(t.m_rttHistogram.nCount, 0u);
  EXPECT_EQ(t.m_quality.PingCount(), 0);
}

// The e-mail on critical quality: off unless asked for, once per entry into
// critical, and the failure e-mail's latch is left alone.
TEST_F(QualitySchedulerTest, EmailOnCriticalGoesOncePerEntryAndOnlyWhenAskedFor) {
  const struct {
    const char* name;
    bool bOn;
    const char* email;
    size_t mails;
  } cases[] = {
      {"off by default", false, "ops@example.org", 0},
      {"on", true, "ops@example.org", 1},
      {"on, but no address", true, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    targets = {};
    mailer.m_sent.clear();
    CTarget& t = AddTarget();
    t.m_strDescription = "Roof";
    t.m_strEmail = c.email;
    if (c.bOn) t.m_side.bEmailOnCritical = true;
    Script("GBGBBGBGBBGBGBB");  // 60 % lost, failure mode never reached
    scheduler.OnRunStop();
    RunUntilPinged(t, 15);
    scheduler.OnRunStop();
    ASSERT_EQ(t.m_quality.Level(), CRIT);
    EXPECT_FALSE(t.m_bFailMode);
    ASSERT_EQ(mailer.m_sent.size(), c.mails);
    EXPECT_FALSE(t.m_bEmailSent) << "the failure e-mail's latch is not this e-mail's";
    EXPECT_FALSE(t.m_bEmailPending);
    if (c.mails == 0) continue;
    const CMapiMessage& m = mailer.m_sent[0];
    EXPECT_EQ(m.m_strSubject, QUALITY_EMAIL_SUBJECT);
    EXPECT_EQ(m.m_To, std::vector<std::string>{"ops@example.org"});
    // Sent at the fifth ping: 3 of 5 lost; mean round trip 5 ms, no pair of
    // good pings yet.
    EXPECT_EQ(m.m_strBody,
              "IP Address:      198.18.0.2\r\nDescription:     Roof\r\nURL:             (not defined)\r\n"
              "Loss:            60.0 %\r\nRound trip:      5.0 ms\r\nJitter:          (none)\r\n"
              "Window:          300 s\r\n");
    EXPECT_TRUE(t.m_lastQualityMail.bSent);
    EXPECT_FALSE(t.m_bQualityMailPending);
  }
}

// A critical level that is left and entered again mails again; one still
// with the mail program is not doubled.
TEST_F(QualitySchedulerTest, EmailOnCriticalAgainAfterTheLevelWasLeft) {
  CTarget& t = AddTarget();
  t.m_strEmail = "ops@example.org";
  t.m_side.bEmailOnCritical = true;
  t.m_side.nQualityWindowS = 60;
  t.m_side.nWarnLossPercent = 10;
  t.m_side.nCritLossPercent = 30;
  mailer.m_bAutoComplete = false;
  Script("BGBGB");
  scheduler.OnRunStop();
  RunUntilPinged(t, 5);
  ASSERT_EQ(t.m_quality.Level(), CRIT);
  ASSERT_EQ(mailer.m_sent.size(), 1u);
  EXPECT_TRUE(t.m_bQualityMailPending);
  ASSERT_TRUE(PingUntilLevel(t, OK));
  // Four lost among the dozen pings of a 60 s window: critical again.
  Script("BBGBB");
  ASSERT_TRUE(PingUntilLevel(t, CRIT));
  EXPECT_EQ(mailer.m_sent.size(), 1u) << "the first is still with the mail program";
  mailer.Complete(FakeFailureMailer::Failed(75, "msmtp: cannot connect"));
  EXPECT_FALSE(t.m_bQualityMailPending);
  EXPECT_EQ(t.m_lastQualityMail.nExitStatus, 75);
  ASSERT_TRUE(PingUntilLevel(t, OK));
  Script("BBGBB");
  ASSERT_TRUE(PingUntilLevel(t, CRIT));
  EXPECT_EQ(mailer.m_sent.size(), 2u);
  EXPECT_FALSE(t.m_bFailMode);
}

// A target read from its file has pings in its ring: the window starts from
// those of the last W seconds when their microseconds are known.
TEST_F(QualitySchedulerTest, WindowIsSeededFromTheRingWhenItsMicrosecondsAreThere) {
  const struct {
    const char* name;
    bool bMicroseconds;
    int agoS;  // how long before Run the old pings ended
    QualityLevel level;
    int pings;
  } cases[] = {
      {"recent pings with microseconds", true, 60, CRIT, 6},
      {"recent pings without microseconds", false, 60, OK, 1},
      {"pings older than the window", true, 400, OK, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    targets = {};
    CTarget& t = AddTarget();
    // Five old pings: four lost, one good of 3 ms, c.agoS before now.
    const int32_t then = clock.WallSeconds() - c.agoS;
    for (int i = 0; i < 5; ++i) {
      const bool bGood = i == 2;
      t.m_history[static_cast<size_t>(i)] = {static_cast<uint16_t>(bGood ? EVENT_GOOD_PING : EVENT_BAD_PING),
                                             then + i, static_cast<uint16_t>(bGood ? 3 : PING_TIMEOUT)};
      t.m_historyUs[static_cast<size_t>(i)] = bGood && c.bMicroseconds ? 3456 : RTT_US_UNKNOWN;
    }
    t.m_history[5] = {EVENT_STOP, then + 5, 0};
    t.m_nHistoryPos = 6;
    Script("G");
    scheduler.OnRunStop();
    RunUntilPinged(t, 1);
    scheduler.OnRunStop();
    EXPECT_EQ(t.m_quality.PingCount(), c.pings);
    EXPECT_EQ(t.m_quality.Level(), c.level);
    if (c.pings == 6) {
      EXPECT_NEAR(t.m_quality.LossRatio(), 4 / 6.0, 1e-12);
      EXPECT_DOUBLE_EQ(t.m_quality.MeanRttUs(), (3456 + 5000) / 2.0);
    }
  }
}

// Clearing the history clears the window and its level, silently.
TEST_F(QualitySchedulerTest, ClearHistoryReturnsTheLevelToOkWithoutANotice) {
  CTarget& t = AddTarget();
  Script("BGBGB");
  scheduler.OnRunStop();
  RunUntilPinged(t, 5);
  ASSERT_EQ(t.m_quality.Level(), CRIT);
  const size_t told = notices.changes.size();
  t.ClearHistory();
  EXPECT_EQ(t.m_quality.Level(), OK);
  EXPECT_EQ(notices.changes.size(), told);
  Script("GGGGG");
  RunUntilPinged(t, 5);
  EXPECT_EQ(t.m_quality.PingCount(), 5) << "the window starts again from the cleared ring";
  EXPECT_EQ(t.m_quality.Level(), OK);
}

}  // namespace
