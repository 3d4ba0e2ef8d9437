// The quality window on its own, with the times given by the test: the
// jitter and deviation of known vectors, the incremental sums against a
// plain recount of the window, percentiles, and the level machine with its
// thresholds and its hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <random>
#include <vector>

#include "engine/target/LinkQuality.h"

namespace {

using Ping = CLinkQuality::Ping;
constexpr uint32_t NO_RTT = CLinkQuality::NO_RTT;

Ping Good(int64_t tMs, uint32_t rttUs, uint8_t sent = 1, uint8_t lost = 0) {
  return {tMs, rttUs, true, sent, lost};
}
Ping Bad(int64_t tMs, uint8_t sent = 1) { return {tMs, NO_RTT, false, sent, sent}; }

// Thresholds and a window that tests may change; jitter thresholds off as by default.
TargetSide Side(int32_t windowS = 300) {
  TargetSide side;
  side.nQualityWindowS = windowS;
  return side;
}

// The jitter vectors: round trips in ms every 5 s, 0 for a lost ping.
TEST(LinkQuality, JitterAndDeviationOfKnownVectors) {
  const struct {
    const char* name;
    std::vector<double> rttsMs;
    double jitterMs;
    double mdevMs;
  } cases[] = {
      {"spikes", {10, 12, 10, 30, 10, 11, 10, 10, 50, 10}, 14.0, 12.68},
      {"drift", {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, 1.0, 2.87},
      // The pair 10-30 spans a loss: only 30-32 counts.
      {"a loss breaks the pair", {10, 0, 30, 32}, 2.0, 9.93},
      {"steady sub-millisecond link", {0.045, 0.045, 0.045, 0.045, 0.045}, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CLinkQuality q;
    const TargetSide side = Side();
    int64_t t = 0;
    for (const double ms : c.rttsMs) {
      q.Add(ms > 0 ? Good(t, static_cast<uint32_t>(std::lround(ms * 1000))) : Bad(t), side);
      t += 5000;
    }
    EXPECT_NEAR(q.JitterUs() / 1000, c.jitterMs, 0.0005);
    EXPECT_NEAR(q.MdevUs() / 1000, c.mdevMs, 0.005);
  }
}

// What the window holds, counted afresh from a plain list of its pings.
struct Recount {
  double loss = NAN, mean = -1, jitter = -1, mdev = -1;
  int64_t p50 = -1, p95 = -1;
  int count = 0;
};

Recount Count(const std::deque<Ping>& window) {
  Recount r;
  r.count = static_cast<int>(window.size());
  uint64_t sent = 0, lost = 0;
  std::vector<double> rtts;
  std::vector<double> pairs;
  for (size_t i = 0; i < window.size(); ++i) {
    const Ping& p = window[i];
    sent += p.nPacketsSent;
    lost += p.nPacketsLost;
    if (!p.bGood || p.nRttUs == NO_RTT) continue;
    rtts.push_back(p.nRttUs);
    if (i > 0 && window[i - 1].bGood && window[i - 1].nRttUs != NO_RTT)
      pairs.push_back(std::fabs(static_cast<double>(p.nRttUs) - window[i - 1].nRttUs));
  }
  if (sent > 0) r.loss = static_cast<double>(lost) / static_cast<double>(sent);
  if (!rtts.empty()) {
    double sum = 0;
    for (const double v : rtts) sum += v;
    r.mean = sum / static_cast<double>(rtts.size());
    double squares = 0;
    for (const double v : rtts) squares += (v - r.mean) * (v - r.mean);
    r.mdev = std::sqrt(squares / static_cast<double>(rtts.size()));
    std::vector<double> sorted = rtts;
    std::sort(sorted.begin(), sorted.end());
    auto rank = [&](int p) {
      return static_cast<int64_t>(sorted[static_cast<size_t>(std::ceil(p / 100.0 * sorted.size())) - 1]);
    };
    r.p50 = rank(50);
    r.p95 = rank(95);
  }
  if (!pairs.empty()) {
    double sum = 0;
    for (const double d : pairs) sum += d;
    r.jitter = sum / static_cast<double>(pairs.size());
  }
  return r;
}

// Pings come and go for hours at uneven intervals, with losses, bursts and
// unknown round trips: after every one the kept sums agree with a recount.
TEST(LinkQuality, IncrementalFiguresAgreeWithARecountOfTheWindow) {
  for (const int32_t windowS : {60, 300}) {
    SCOPED_TRACE(windowS);
    std::mt19937 random(20240501u + static_cast<unsigned>(windowS));
    const TargetSide side = Side(windowS);
    CLinkQuality q;
    std::deque<Ping> window;
    int64_t t = 0;
    for (int n = 0; n < 5000; ++n) {
      t += 5000 + static_cast<int64_t>(random() % 60000);
      const unsigned kind = random() % 10;
      Ping ping;
      if (kind < 2) {
        ping = Bad(t, static_cast<uint8_t>(1 + random() % 3));
      } else if (kind == 2) {
        ping = Good(t, NO_RTT);
      } else {
        const uint8_t sent = static_cast<uint8_t>(1 + random() % 3);
        ping =
            Good(t, static_cast<uint32_t>(random() % 2000000), sent, static_cast<uint8_t>(random() % sent));
      }
      q.Add(ping, side);
      window.push_back(ping);
      while (t - window.front().tMs >= windowS * 1000LL) window.pop_front();
      const Recount r = Count(window);
      ASSERT_EQ(q.PingCount(), r.count) << "ping " << n;
      if (std::isnan(r.loss)) {
        ASSERT_TRUE(std::isnan(q.LossRatio()));
      } else {
        ASSERT_NEAR(q.LossRatio(), r.loss, 1e-12) << "ping " << n;
      }
      ASSERT_NEAR(q.MeanRttUs(), r.mean, 1e-6) << "ping " << n;
      ASSERT_NEAR(q.JitterUs(), r.jitter, 1e-6) << "ping " << n;
      ASSERT_NEAR(q.MdevUs(), r.mdev, 1e-3) << "ping " << n;
      ASSERT_EQ(q.PercentileUs(50), r.p50) << "ping " << n;
      ASSERT_EQ(q.PercentileUs(95), r.p95) << "ping " << n;
    }
  }
}

TEST(LinkQuality, PercentilesTakeTheNearestRank) {
  CLinkQuality q;
  EXPECT_EQ(q.PercentileUs(50), -1) << "no round trip yet";
  const TargetSide side = Side();
  // 20 round trips of 1..20 ms, given out of order, with losses between.
  const int order[] = {7, 20, 1, 13, 2, 19, 3, 18, 4, 17, 5, 16, 6, 15, 8, 14, 9, 12, 10, 11};
  int64_t t = 0;
  for (const int ms : order) {
    q.Add(Good(t += 5000, static_cast<uint32_t>(ms * 1000)), side);
    q.Add(Bad(t += 5000), side);
  }
  const struct {
    int p;
    int64_t us;
  } cases[] = {{50, 10000}, {95, 19000}, {100, 20000}, {1, 1000}, {96, 20000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p);
    EXPECT_EQ(q.PercentileUs(c.p), c.us);
  }
}

// One step of a level table: a ping at second tS, then the level.
struct Step {
  int tS;
  bool bGood;
  uint32_t rttMs;
  QualityLevel level;
};

void RunSteps(const std::vector<Step>& steps, const TargetSide& side) {
  CLinkQuality q;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const int64_t t = s.tS * 1000LL;
    q.Add(s.bGood ? Good(t, s.rttMs * 1000) : Bad(t), side);
    ASSERT_EQ(q.Level(), s.level) << "after ping " << i + 1 << " at " << s.tS << " s";
  }
}

constexpr QualityLevel OK = QualityLevel::ok;
constexpr QualityLevel WARN = QualityLevel::warning;
constexpr QualityLevel CRIT = QualityLevel::critical;

TEST(LinkQuality, LevelsAreJudgedOnlyOnceFivePingsAreInTheWindow) {
  // Half the packets lost from the first ping, but no verdict before the fifth.
  RunSteps({{0, false, 0, OK}, {5, true, 5, OK}, {10, false, 0, OK}, {15, true, 5, OK}, {20, true, 5, WARN}},
           Side());
  // Pings that left the window do not count towards the five (nor their losses).
  RunSteps({{0, false, 0, OK},
            {5, false, 0, OK},
            {10, false, 0, OK},
            {15, true, 5, OK},
            {62, true, 5, OK},
            {67, true, 5, OK}},
           Side(60));
}

// The worst figure wins, each threshold reached at or above its value.
TEST(LinkQuality, TheWorstFigureWins) {
  TargetSide side = Side();
  side.nWarnJitterMs = 30;
  side.nCritJitterMs = 60;
  const struct {
    const char* name;
    std::vector<uint32_t> rttsMs;  // 0 for a lost ping
    QualityLevel level;
  } cases[] = {
      {"all fine", {20, 20, 20, 20, 20}, OK},
      {"one in five lost is 20 %", {20, 0, 20, 20, 20}, WARN},
      {"three in five lost is 60 %", {20, 0, 0, 20, 0}, CRIT},
      {"mean round trip at the warning", {200, 200, 200, 200, 200}, WARN},
      {"mean round trip at the critical", {500, 500, 500, 500, 500}, CRIT},
      {"jitter 30 ms", {20, 50, 20, 50, 20}, WARN},
      {"jitter 60 ms with a warning loss", {20, 80, 20, 80, 0}, CRIT},
      {"warning loss and critical round trip", {500, 0, 500, 500, 500}, CRIT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CLinkQuality q;
    int64_t t = 0;
    for (const uint32_t ms : c.rttsMs) q.Add(ms > 0 ? Good(t += 5000, ms * 1000) : Bad(t += 5000), side);
    EXPECT_EQ(q.Level(), c.level);
  }
}

// A level is entered at once and left only once the figures have stayed
// below it for half the window (here 60 s of a 120 s window), one level at
// a time as each has been left long enough.
TEST(LinkQuality, ALevelIsLeftOnlyAfterHalfTheWindowBelowIt) {
  TargetSide side = Side(120);
  side.nWarnLossPercent = 20;
  side.nCritLossPercent = 50;
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"critical, then fine: held for 60 s",
       {{0, false, 0, OK},
        {10, false, 0, OK},
        {20, false, 0, OK},
        {30, true, 5, OK},
        {40, true, 5, CRIT},  // 3 of 5 lost
        {50, true, 5, CRIT},  // 3 of 6: still 50 %
        {60, true, 5, CRIT},  // 3 of 7: below critical from here on
        {110, true, 5, CRIT},
        {119, true, 5, CRIT},  // 59 s below
        {120, true, 5, WARN},  // 60 s below critical; 2 of 9 lost is still a warning
        {130, true, 5, WARN},  // the second loss has left: 1 of 9, below warning from here
        {189, true, 5, WARN},
        {190, true, 5, OK}}},
      {"a relapse restarts the hold",
       {{0, false, 0, OK},
        {10, false, 0, OK},
        {20, false, 0, OK},
        {30, true, 5, OK},
        {40, true, 5, CRIT},
        {60, true, 5, CRIT},    // 3 of 6 lost: 50 %, held
        {70, true, 5, CRIT},    // 3 of 7: below from here
        {100, false, 0, CRIT},  // 4 of 8: critical again
        {110, true, 5, CRIT},   // 4 of 9: below again from here
        {150, true, 5, CRIT},
        {170, true, 5, WARN}}},
      {"a jump from critical to fine steps down both levels at once",
       {{0, false, 0, OK},
        {1, false, 0, OK},
        {2, false, 0, OK},
        {3, true, 5, OK},
        {4, true, 5, CRIT},
        {125, true, 5, CRIT},  // the losses have left: a lone ping, not judged
        {126, true, 5, CRIT},
        {127, true, 5, CRIT},
        {128, true, 5, CRIT},
        {129, true, 5, CRIT},  // judged: fine, below both from here
        {188, true, 5, CRIT},
        {189, true, 5, OK}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSteps(c.steps, side);
  }
}

// A window in which nothing answered is failure mode's: not degraded.
TEST(LinkQuality, AllLostIsNoQualityLevel) {
  const TargetSide side = Side();
  RunSteps({{0, false, 0, OK}, {5, false, 0, OK}, {10, false, 0, OK}, {15, false, 0, OK}, {20, false, 0, OK}},
           side);
  // From critical, the level goes at once when the last answer leaves.
  RunSteps({{0, true, 5, OK},
            {5, false, 0, OK},
            {10, false, 0, OK},
            {15, false, 0, OK},
            {20, false, 0, CRIT},
            {300, false, 0, OK}},  // the answer at 0 s has left: no hold
           side);
}

TEST(LinkQuality, ClearEmptiesTheWindowAndReturnsToOk) {
  CLinkQuality q;
  const TargetSide side = Side();
  for (int i = 0; i < 5; ++i) q.Add(Bad(i * 5000), side);
  q.Add(Good(25000, 900000), side);
  ASSERT_EQ(q.Level(), CRIT);
  q.Clear();
  EXPECT_EQ(q.Level(), OK);
  EXPECT_EQ(q.PingCount(), 0);
  EXPECT_TRUE(std::isnan(q.LossRatio()));
  EXPECT_EQ(q.MeanRttUs(), -1);
  EXPECT_FALSE(q.IsBuilt());
}

}  // namespace
