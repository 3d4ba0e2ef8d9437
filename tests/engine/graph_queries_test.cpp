#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/target/Target.h"
#include "tests/support/FakeClock.h"

namespace {

// A target whose ring the test writes directly: entry k of `times` goes to
// ring index (first + k) % HISTORY_SIZE, so a ring can start anywhere.
class GraphQueriesTest : public ::testing::Test {
 protected:
  std::unique_ptr<CTarget> target = std::make_unique<CTarget>(StillClock());

  void Put(int index, uint16_t wEvent, int32_t tTime, uint16_t wValue = 0) {
    target->m_history[static_cast<size_t>(index)] = {wEvent, tTime, wValue};
  }
  // Unwrapped ring holding the given entries from index 0.
  void Fill(const std::vector<HistoryEntry>& entries) {
    for (size_t k = 0; k < entries.size(); ++k) target->m_history[k] = entries[k];
    target->m_nHistoryPos = static_cast<int32_t>(entries.size());
    target->m_bHistoryWrapped = false;
  }
  SliceStats Slice(int32_t tStart, int32_t tEnd, bool bContinue) {
    SliceStats slice;
    slice.tStart = tStart;
    slice.tEnd = tEnd;
    const int32_t result = target->AggregateSlice(slice, bContinue);
    EXPECT_EQ(result, slice.nAvgMs);
    return slice;
  }
};

TEST_F(GraphQueriesTest, OldestAndNewestTimesFollowTheRingState) {
  Fill({{EVENT_RUN, 100, 0}, {EVENT_GOOD_PING, 105, 7}, {EVENT_STOP, 110, 0}});
  EXPECT_EQ(target->GetOldestTime(), 100);
  EXPECT_EQ(target->GetNewestTime(), 110);

  // Wrapped with the write index at 0: the newest entry is the last slot.
  target->m_bHistoryWrapped = true;
  target->m_nHistoryPos = 0;
  Put(0, EVENT_GOOD_PING, 500);
  Put(HISTORY_SIZE - 1, EVENT_GOOD_PING, 900);
  EXPECT_EQ(target->GetOldestTime(), 500);
  EXPECT_EQ(target->GetNewestTime(), 900);

  // Wrapped elsewhere: the oldest entry is the one about to be overwritten.
  target->m_nHistoryPos = 2;
  Put(1, EVENT_GOOD_PING, 1200);
  Put(2, EVENT_GOOD_PING, 300);
  EXPECT_EQ(target->GetOldestTime(), 300);
  EXPECT_EQ(target->GetNewestTime(), 1200);
}

TEST_F(GraphQueriesTest, AverageIsClampedToTwoAnd32767) {
  struct Case {
    const char* name;
    std::vector<uint16_t> pings;
    int32_t nAvgMs;
  };
  const Case cases[] = {
      {"0 and 1 ms raise to 2", {0, 1}, 2},
      {"plain average truncates", {10, 21}, 15},
      {"above 32767 lowers to 32767", {65535, 40000}, 32767},
      {"exactly 32767 stays", {32767}, 32767},
      {"no good ping gives 0", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<HistoryEntry> entries{{EVENT_BAD_PING, 10, 5}};
    for (uint16_t ms : c.pings) entries.push_back({EVENT_GOOD_PING, 10, ms});
    Fill(entries);
    const SliceStats slice = Slice(10, 10, false);
    EXPECT_EQ(slice.nGood, static_cast<int32_t>(c.pings.size()));
    EXPECT_EQ(slice.nBad, 1);
    EXPECT_EQ(slice.nAvgMs, c.nAvgMs);
  }
}

TEST_F(GraphQueriesTest, SumOfAFullRingOfLongPingsDoesNotOverflow) {
  // 100000 x 50000 ms exceeds 32 bits; a wrapped 32-bit sum would average 7050.
  for (int i = 0; i < HISTORY_SIZE; ++i) Put(i, EVENT_GOOD_PING, 1000, 50000);
  target->m_nHistoryPos = 0;
  target->m_bHistoryWrapped = true;
  const SliceStats slice = Slice(1000, 1000, false);
  EXPECT_EQ(slice.nGood, HISTORY_SIZE);
  EXPECT_EQ(slice.nAvgMs, 32767);
}

TEST_F(GraphQueriesTest, ScanSkipsToTheSliceAndResumesAtTheCursor) {
  Fill({{EVENT_GOOD_PING, 5, 100},  // before the first slice: skipped
        {EVENT_GOOD_PING, 10, 20},
        {EVENT_RUN, 11, 0},
        {EVENT_GOOD_PING, 12, 40},
        {EVENT_GOOD_PING, 20, 60},  // after the first slice: ends its scan uncounted
        {EVENT_BAD_PING, 21, 3}});

  SliceStats first = Slice(10, 12, false);
  EXPECT_EQ(first.nGood, 2);
  EXPECT_EQ(first.nAvgMs, 30);
  EXPECT_EQ(first.nTopEvent, EVENT_RUN);
  EXPECT_EQ(target->m_nScanCursor, 4);

  // Resuming sees only what lies at and after the cursor, even for a slice
  // that would also cover the earlier entries.
  SliceStats resumed = Slice(0, 30, true);
  EXPECT_EQ(resumed.nGood, 1);
  EXPECT_EQ(resumed.nBad, 1);
  EXPECT_EQ(resumed.nAvgMs, 60);
  EXPECT_EQ(target->m_nScanCursor, 5);  // stopped at the newest entry

  // Without bContinue the scan starts over at the oldest entry.
  SliceStats again = Slice(0, 30, false);
  EXPECT_EQ(again.nGood, 4);
}

TEST_F(GraphQueriesTest, ScanRunsAcrossTheWrapOfTheRing) {
  // Oldest entry at index 99998; times rise by one second every ten entries.
  const int first = HISTORY_SIZE - 2;
  for (int k = 0; k < HISTORY_SIZE; ++k) Put((first + k) % HISTORY_SIZE, EVENT_GOOD_PING, 1000 + k / 10, 8);
  Put(3, EVENT_STOP, 1000);
  target->m_nHistoryPos = first;
  target->m_bHistoryWrapped = true;

  // The first second holds indices 99998, 99999 and 0 to 7.
  SliceStats slice = Slice(1000, 1000, false);
  EXPECT_EQ(slice.nGood, 9);
  EXPECT_EQ(slice.nTopEvent, EVENT_STOP);
  EXPECT_EQ(target->m_nScanCursor, 8);

  // The last second ends at the newest entry, index 99997.
  slice = Slice(1000 + (HISTORY_SIZE - 1) / 10, 2000000, true);
  EXPECT_EQ(slice.nGood, 10);
  EXPECT_EQ(target->m_nScanCursor, first - 1);
}

TEST_F(GraphQueriesTest, HighestControlEventWinsAndUnknownCodesAreIgnored) {
  struct Case {
    const char* name;
    std::vector<uint16_t> events;
    int32_t nTopEvent;
  };
  const Case cases[] = {
      {"run and stop: stop", {EVENT_RUN, EVENT_STOP}, EVENT_STOP},
      {"disabled over run and enabled", {EVENT_DISABLED, EVENT_RUN, EVENT_ENABLED}, EVENT_DISABLED},
      {"run over enabled", {EVENT_ENABLED, EVENT_RUN}, EVENT_RUN},
      {"codes 0 and 7 count for nothing", {0, 7}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<HistoryEntry> entries;
    for (uint16_t e : c.events) entries.push_back({e, 50, 0});
    Fill(entries);
    const SliceStats slice = Slice(50, 50, false);
    EXPECT_EQ(slice.nTopEvent, c.nTopEvent);
    EXPECT_EQ(slice.nGood + slice.nBad, 0);
  }
}

}  // namespace
