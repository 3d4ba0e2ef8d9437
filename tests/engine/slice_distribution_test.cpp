/*
 * Checks how the pings of one time slice are condensed: samples go in through AddGood and AddLost,
 * Finish closes the input, and then sorted round trips, median, loss class and bands are read.
 * Expected values are worked out by hand in tables, or computed with PercentileOf, which has a
 * table of its own. The last part fills a target's ring directly and scans it with
 * AggregateSliceDistribution. There a second target scanned with AggregateSlice serves as the
 * reference, and the scan cursor carries from one slice to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "engine/target/SliceDistribution.h"
#include "engine/target/Target.h"
#include "tests/support/FakeClock.h"

namespace {

// A distribution of whole-millisecond round trips and lost pings.
SliceDistribution Distribution(const std::vector<uint32_t>& ms, int32_t nLost) {
  // Samples are kept in microseconds, so 8 ms goes in as 8000. Finish has to follow the last
  // sample and come before the first read.
  SliceDistribution d;
  for (uint32_t m : ms) d.AddGood(m * 1000);
  d.AddLost(nLost);
  d.Finish();
  return d;
}

// Copies the bands in index order, widest first, so a test can check their number before it
// indexes them.
std::vector<RttBand> Bands(const SliceDistribution& d) {
  std::vector<RttBand> bands;
  for (int i = 0; i < d.BandCount(); ++i) bands.push_back(d.Band(i));
  return bands;
}

// Turns a band into a pair so that both edges are compared by a single EXPECT_EQ.
std::pair<uint32_t, uint32_t> Edges(const RttBand& band) { return {band.nLowUs, band.nHighUs}; }

TEST(SliceDistributionTest, FiveRoundTripsAndOneLost) {
  // Unsorted on purpose: the ring holds them in time order.
  const SliceDistribution d = Distribution({8, 100, 5, 7, 6}, 1);
  EXPECT_EQ(d.RoundTripsUs(), (std::vector<uint32_t>{5000, 6000, 7000, 8000, 100000}));
  // With five values the median is the third of the sorted list. The lost ping has no round trip
  // and does not shift it.
  EXPECT_EQ(d.MedianUs(), 7000u);
  // One lost of six sent is 16.67 %: the lost ping counts in the total as well.
  EXPECT_NEAR(d.LossPercent(), 16.7, 0.05);
  EXPECT_EQ(d.Loss(), LOSS_UP_TO_25);
  // The fastest with the slowest, the second fastest with the second slowest.
  const std::vector<RttBand> bands = Bands(d);
  // Five round trips make two pairs; the middle one, 7000, is left over and belongs to no band.
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_EQ(bands[0].nLowUs, 5000u);
  EXPECT_EQ(bands[0].nHighUs, 100000u);
  EXPECT_EQ(bands[1].nLowUs, 6000u);
  EXPECT_EQ(bands[1].nHighUs, 8000u);
}

// The upper bound of a class belongs to it: 1 lost of 20 is exactly 5 % and still LOSS_UP_TO_5,
// while 6 of 101 is in the next class. The two ends go by counts and not by a rounded percentage,
// so 1 lost in 1000001 is not LOSS_NONE and 99 of 100 is not LOSS_ALL.
TEST(SliceDistributionTest, LossClassesByTheirBounds) {
  struct Case {
    int32_t nGood;
    int32_t nLost;
    LossClass eLoss;
  };
  const Case cases[] = {
      {10, 0, LOSS_NONE},         {1, 0, LOSS_NONE},
      {1000000, 1, LOSS_UP_TO_5}, {19, 1, LOSS_UP_TO_5},  // exactly 5 %
      {95, 6, LOSS_UP_TO_10},                             // 5.9 %
      {9, 1, LOSS_UP_TO_10},                              // exactly 10 %
      {89, 11, LOSS_UP_TO_15},                            // 11 %
      {17, 3, LOSS_UP_TO_15},                             // exactly 15 %
      {5, 1, LOSS_UP_TO_25},                              // 16.7 %
      {3, 1, LOSS_UP_TO_25},                              // exactly 25 %
      {74, 26, LOSS_UP_TO_50},                            // 26 %
      {1, 1, LOSS_UP_TO_50},                              // exactly 50 %
      {49, 51, LOSS_BELOW_100},   {1, 99, LOSS_BELOW_100},
      {0, 1, LOSS_ALL},           {0, 40, LOSS_ALL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nGood << " good, " << c.nLost << " lost");
    EXPECT_EQ(LossClassOf(c.nGood, c.nLost), c.eLoss);
    // The case with a million good pings is checked through LossClassOf alone, which needs no list
    // of samples.
    if (c.nGood <= 200) {
      const std::vector<uint32_t> ms(static_cast<size_t>(c.nGood), 3);
      // The class of a finished distribution must agree with the free function, also when there
      // are no round trips at all, as in {0, 40}.
      EXPECT_EQ(Distribution(ms, c.nLost).Loss(), c.eLoss);
    }
  }
}

// The percentile lies at position p / 100 * (n - 1) of the sorted values, counted from 0. Between
// two ranks it is interpolated linearly, and a half rounds up: for {10, 21} and p = 50 the
// position is 0.5, the value 15.5 and the result 16. In the last case the two values add up to
// more than 32 bits can hold, so the halfway point must not be formed from a 32-bit sum.
TEST(SliceDistributionTest, Percentiles) {
  struct Case {
    const char* name;
    std::vector<uint32_t> sorted;
    int p;
    uint32_t value;
  };
  // 21 values 0, 10, ..., 200: position p / 100 * 20 falls on a value.
  std::vector<uint32_t> tens;
  for (uint32_t v = 0; v <= 200; v += 10) tens.push_back(v);
  // 22 values 0, 10, ..., 210: position p / 100 * 21 falls between two.
  std::vector<uint32_t> tensAndOne = tens;
  tensAndOne.push_back(210);
  const Case cases[] = {
      {"one value is every percentile", {42}, 10, 42},
      {"one value is the median", {42}, 50, 42},
      {"median of two: halfway", {10, 20}, 50, 15},
      {"median of two: halfway, rounded", {10, 21}, 50, 16},
      {"median of four", {1, 2, 3, 4}, 50, 3},  // 2.5 rounds up
      {"p0 is the fastest", {1, 2, 3, 4}, 0, 1},
      {"p100 is the slowest", {1, 2, 3, 4}, 100, 4},
      {"p10 of 21 on a rank", tens, 10, 20},
      {"p25 of 21 on a rank", tens, 25, 50},
      {"p75 of 21 on a rank", tens, 75, 150},
      {"p90 of 21 on a rank", tens, 90, 180},
      {"p10 of 22 between ranks", tensAndOne, 10, 21},   // 2.1 -> 21
      {"p25 of 22 between ranks", tensAndOne, 25, 53},   // 5.25 -> 52.5 -> 53
      {"p50 of 22 between ranks", tensAndOne, 50, 105},  // 10.5
      {"p75 of 22 between ranks", tensAndOne, 75, 158},  // 15.75 -> 157.5 -> 158
      {"p90 of 22 between ranks", tensAndOne, 90, 189},  // 18.9
      {"large values do not overflow", {4000000000u, 4294967295u}, 50, 4147483648u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The values must already be in rising order, as they are in the table.
    EXPECT_EQ(PercentileOf(c.sorted.data(), c.sorted.size(), c.p), c.value);
  }
}

// From 3 to 20 pings there are n / 2 bands, the k-th fastest paired with the k-th slowest. Below 3
// there is none, not even for two pings that could form a pair. Above 20 there are two, from p10
// to p90 and from p25 to p75, so the number drops from 10 bands at 20 pings to 2 at 21.
TEST(SliceDistributionTest, PairsUpToTwentyPingsThenPercentiles) {
  struct Case {
    int nPings;
    int nBands;
  };
  const Case cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 2}, {5, 2}, {19, 9}, {20, 10}, {21, 2}, {500, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nPings << " pings");
    // Round trips 1..n ms given slowest first.
    std::vector<uint32_t> ms;
    for (int k = c.nPings; k >= 1; --k) ms.push_back(static_cast<uint32_t>(k));
    const SliceDistribution d = Distribution(ms, 0);
    // An assertion that stops the test, because the loops below pass indexes up to this count to
    // Band.
    ASSERT_EQ(d.BandCount(), c.nBands);
    const uint32_t* sorted = d.RoundTripsUs().data();
    const size_t n = d.RoundTripsUs().size();
    if (c.nPings > BAND_PAIRS_MAX_PINGS) {
      EXPECT_EQ(Edges(d.Band(0)), std::make_pair(PercentileOf(sorted, n, 10), PercentileOf(sorted, n, 90)));
      EXPECT_EQ(Edges(d.Band(1)), std::make_pair(PercentileOf(sorted, n, 25), PercentileOf(sorted, n, 75)));
    } else {
      for (int i = 0; i < c.nBands; ++i) {
        // The sorted round trips are 1000, 2000, ..., n * 1000, so the edges follow from the
        // index. With 5 pings, band 1 runs from 2000 to 4000 around the median 3000.
        EXPECT_EQ(Edges(d.Band(i)), std::make_pair(static_cast<uint32_t>(i + 1) * 1000,
                                                   static_cast<uint32_t>(c.nPings - i) * 1000));
      }
    }
    // Each band inside the one before it, the median inside them all.
    for (int i = 1; i < d.BandCount(); ++i) {
      EXPECT_LE(d.Band(i - 1).nLowUs, d.Band(i).nLowUs);
      EXPECT_GE(d.Band(i - 1).nHighUs, d.Band(i).nHighUs);
    }
    // Without bands the index BandCount() - 1 would be -1. The innermost band is enough here,
    // since the loop above has shown that the others enclose it.
    if (d.BandCount() > 0) {
      EXPECT_LE(d.Band(d.BandCount() - 1).nLowUs, d.MedianUs());
      EXPECT_GE(d.Band(d.BandCount() - 1).nHighUs, d.MedianUs());
    }
  }
}

// The inputs differ in how often a value is smaller than the one before it: not at all, once at
// various places, twice, or at each step. The result must not depend on that, and equal values
// such as the two 2s must both survive.
TEST(SliceDistributionTest, RoundTripsComeOutSortedHoweverTheyCameIn) {
  struct Case {
    const char* name;
    std::vector<uint32_t> ms;
  };
  std::vector<uint32_t> scattered;
  // 37 and 61 have no common factor, so the 60 values are all different and jump about: 0, 37, 13,
  // 50 and so on.
  for (uint32_t k = 0; k < 60; ++k) scattered.push_back((k * 37) % 61);
  const Case cases[] = {
      {"already rising", {1, 2, 2, 3, 9}},
      {"rising, then rising again (one fall)", {4, 6, 8, 1, 5, 7, 9}},
      {"a fall at the very end", {2, 3, 4, 1}},
      {"a fall at the start", {9, 1, 2, 3}},
      {"two falls", {5, 6, 1, 2, 0, 7}},
      {"falling", {9, 8, 7, 6, 5}},
      {"scattered", scattered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> expected;
    for (uint32_t m : c.ms) expected.push_back(m * 1000);
    std::sort(expected.begin(), expected.end());
    SliceDistribution d = Distribution(c.ms, 0);
    EXPECT_EQ(d.RoundTripsUs(), expected);
    EXPECT_EQ(d.MedianUs(), PercentileOf(expected.data(), expected.size(), 50));
    // Reused for the next slice, as a paint reuses it.
    d.Clear();
    // The same samples go in again after Clear. If any had been left behind, the list would be
    // longer than expected.
    for (uint32_t m : c.ms) d.AddGood(m * 1000);
    d.Finish();
    EXPECT_EQ(d.RoundTripsUs(), expected);
  }
}

// The first slice has bands, lost pings and a loss class of its own (3 of 8 is 37.5 %), so a
// leftover of any of these would show in the second slice, which holds a single round trip of 250
// microseconds.
TEST(SliceDistributionTest, ClearKeepsNothingOfTheLastSlice) {
  SliceDistribution d = Distribution({5, 6, 7, 8, 100}, 3);
  d.Clear();
  d.AddGood(250);
  d.Finish();
  EXPECT_EQ(d.Good(), 1);
  EXPECT_EQ(d.Lost(), 0);
  EXPECT_EQ(d.MedianUs(), 250u);
  EXPECT_EQ(d.BandCount(), 0);
  EXPECT_EQ(d.Loss(), LOSS_NONE);
}

// The slice scan of a paint over a target's ring.
class SliceScanTest : public ::testing::Test {
 protected:
  std::unique_ptr<CTarget> target = std::make_unique<CTarget>(StillClock());

  // Entry k goes to ring index (first + k) % HISTORY_SIZE, with its
  // microseconds beside it when given.
  struct Entry {
    uint16_t wEvent;
    int32_t tTime;
    uint16_t wValue;
    // The default marks an entry without microseconds; the scan then takes wValue * 1000.
    uint32_t nUs = RTT_US_UNKNOWN;
  };
  // Writes the ring directly instead of through RecordEvent, so that a test can choose the time of
  // each entry, even times that run backwards.
  void Fill(const std::vector<Entry>& entries, int first = 0) {
    for (size_t k = 0; k < entries.size(); ++k) {
      const size_t index = (static_cast<size_t>(first) + k) % HISTORY_SIZE;
      target->m_history[index] = {entries[k].wEvent, entries[k].tTime, entries[k].wValue};
      // Also written when unknown; otherwise a value from an earlier Fill would remain beside the
      // new entry.
      target->m_historyUs[index] = entries[k].nUs;
    }
    // The position is the slot to be written next. 86 entries from index 99980 on end at index 65
    // and leave it at 66.
    target->m_nHistoryPos =
        static_cast<int32_t>((static_cast<size_t>(first) + entries.size()) % HISTORY_SIZE);
    target->m_bHistoryWrapped = first != 0;
  }
  // Sets the bounds alone; the counts are filled in by the scan. An entry at tStart belongs to the
  // slice.
  static SliceStats Slice(int32_t tStart, int32_t tEnd) {
    SliceStats slice;
    slice.tStart = tStart;
    slice.tEnd = tEnd;
    return slice;
  }
};

TEST_F(SliceScanTest, MicrosecondsWhereKeptAndWholeMillisecondsElsewhere) {
  Fill({{EVENT_RUN, 100, 0},
        {EVENT_GOOD_PING, 101, 0, 350},  // a LAN round trip: 0 ms in the ring
        {EVENT_GOOD_PING, 102, 7},       // recorded before microseconds were kept
        {EVENT_BAD_PING, 103, 1},
        {EVENT_GOOD_PING, 104, 1, 1999},
        {EVENT_GOOD_PING, 200, 9, 9100}});  // the next slice
  SliceDistribution d;
  SliceStats slice = Slice(100, 199);
  EXPECT_EQ(AggregateSliceDistribution(*target, slice, false, d), 2);
  // The kept microseconds win over the ring's milliseconds: 350 instead of 0, and 1999 instead of
  // 1000. The entry without them becomes 7000.
  EXPECT_EQ(d.RoundTripsUs(), (std::vector<uint32_t>{350, 1999, 7000}));
  EXPECT_EQ(d.MedianUs(), 1999u);
  EXPECT_EQ(d.Lost(), 1);
  // One lost of four is exactly 25 %. The EVENT_RUN entry is not a ping and does not count.
  EXPECT_EQ(d.Loss(), LOSS_UP_TO_25);
  slice = Slice(200, 299);
  // Passing true goes on from the cursor the first slice left. The distribution is passed in again
  // without a Clear, and must hold the new slice alone.
  AggregateSliceDistribution(*target, slice, true, d);
  EXPECT_EQ(d.RoundTripsUs(), (std::vector<uint32_t>{9100}));
  EXPECT_EQ(d.Lost(), 0);
}

// The paint counts its slices with AggregateSliceDistribution instead of
// AggregateSlice: both must give the same counts and leave the cursor at
// the same entry, on every kind of ring and slice.
TEST_F(SliceScanTest, CountsAndCursorAreThoseOfAggregateSlice) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    int first;  // ring index of the oldest entry
    std::vector<std::pair<int32_t, int32_t>> slices;
  };
  std::vector<Entry> day;
  for (int32_t t = 0; t < 600; t += 7) {
    const uint16_t event = t % 49 == 0 ? EVENT_BAD_PING : t % 91 == 0 ? EVENT_STOP : EVENT_GOOD_PING;
    // The microseconds bear no relation to the milliseconds: at t = 7 they are 539 beside 7 ms. An
    // nAvgMs taken from them would not match AggregateSlice.
    day.push_back({event, 1000 + t, static_cast<uint16_t>(t % 13), t % 3 == 0 ? RTT_US_UNKNOWN : 77u * t});
  }
  const Case cases[] = {
      {"slices of ten seconds", day, 0, {{990, 999}, {1000, 1009}, {1010, 1019}, {1020, 1500}, {1501, 1700}}},
      {"a wrapped ring", day, HISTORY_SIZE - 20, {{1000, 1100}, {1101, 1200}, {1201, 1650}}},
      {"slices before and after the history", day, 0, {{0, 10}, {11, 900}, {901, 1100}, {5000, 6000}}},
      {"several entries in one second",
       {{EVENT_GOOD_PING, 50, 4, 4100},
        {EVENT_GOOD_PING, 50, 3},
        {EVENT_BAD_PING, 50, 1},
        {EVENT_RUN, 51, 0}},
       0,
       {{50, 50}, {51, 51}}},
      {"the clock set back",
       {{EVENT_GOOD_PING, 500, 4}, {EVENT_GOOD_PING, 300, 5}, {EVENT_GOOD_PING, 501, 6}},
       0,
       {{250, 499}, {500, 510}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fill(c.entries, c.first);
    // A scan moves the cursor of its target, so the reference needs a target of its own with the
    // same ring. The microseconds are not copied, as AggregateSlice has to give its counts without
    // them.
    auto twin = std::make_unique<CTarget>(StillClock());
    twin->m_history = target->m_history;
    twin->m_nHistoryPos = target->m_nHistoryPos;
    twin->m_bHistoryWrapped = target->m_bHistoryWrapped;
    SliceDistribution d;
    // The target is reused from case to case, so the first slice must not go on from the cursor of
    // the previous case.
    bool bContinue = false;
    for (const auto& [tStart, tEnd] : c.slices) {
      SCOPED_TRACE(testing::Message() << tStart << ".." << tEnd);
      SliceStats expected = Slice(tStart, tEnd);
      SliceStats actual = Slice(tStart, tEnd);
      const int32_t nExpected = twin->AggregateSlice(expected, bContinue);
      EXPECT_EQ(AggregateSliceDistribution(*target, actual, bContinue, d), nExpected);
      EXPECT_EQ(actual.nGood, expected.nGood);
      EXPECT_EQ(actual.nAvgMs, expected.nAvgMs);
      EXPECT_EQ(actual.nBad, expected.nBad);
      EXPECT_EQ(actual.nTopEvent, expected.nTopEvent);
      // Compared after each slice, so that a cursor that strays is reported where it happens and
      // not as wrong counts in a later slice.
      EXPECT_EQ(target->m_nScanCursor, twin->m_nScanCursor);
      EXPECT_EQ(d.Good(), actual.nGood);
      EXPECT_EQ(d.Lost(), actual.nBad);
      bContinue = true;
    }
  }
}

}  // namespace
