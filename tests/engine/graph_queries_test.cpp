#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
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
  // Times rise by a second an entry from the oldest, wherever it sits.
  struct Case {
    const char* name;
    int32_t nPos;
    bool bWrapped;
    int32_t nEntries;
  };
  const Case cases[] = {
      {"three entries, not wrapped", 3, false, 3},
      {"wrapped with the write index at 0: the newest entry is the last slot", 0, true, HISTORY_SIZE},
      {"wrapped elsewhere: the oldest entry is the one about to be overwritten", 2, true, HISTORY_SIZE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int first = c.bWrapped ? c.nPos : 0;
    for (int k = 0; k < c.nEntries; ++k) Put((first + k) % HISTORY_SIZE, EVENT_GOOD_PING, 1000 + k);
    target->m_nHistoryPos = c.nPos;
    target->m_bHistoryWrapped = c.bWrapped;
    EXPECT_EQ(target->GetOldestTime(), 1000);
    EXPECT_EQ(target->GetNewestTime(), 1000 + c.nEntries - 1);
  }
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

// ---------------------------------------------------------------------------
// Wall-clock steps: the ring's times as the clock gave them, out of order.

// Counts of one second of the history.
struct SecondCounts {
  int32_t nGood = 0;
  int32_t nTopEvent = 0;
  bool operator==(const SecondCounts& o) const { return nGood == o.nGood && nTopEvent == o.nTopEvent; }
};

// Scans the history a second a column, from the oldest time to the newest,
// as the graph paints it: each column resumes where the one before
// stopped, and the scan ends once it has passed the newest entry.
std::map<int32_t, SecondCounts> PaintSeconds(CTarget& target) {
  std::map<int32_t, SecondCounts> seconds;
  const int32_t newest = target.NewestIndex();
  const int32_t tNewest = target.GetNewestTime();
  bool bFinished = false;
  for (int32_t t = target.GetOldestTime(); t <= tNewest && !bFinished; ++t) {
    SliceStats slice;
    slice.tStart = slice.tEnd = t;
    target.AggregateSlice(slice, t != target.GetOldestTime());
    bFinished = target.m_nScanCursor == newest && tNewest <= slice.tEnd;
    if (slice.nGood != 0 || slice.nTopEvent != 0) seconds[t] = {slice.nGood, slice.nTopEvent};
  }
  return seconds;
}

// The same counted entry by entry.
std::map<int32_t, SecondCounts> CountSeconds(const std::vector<HistoryEntry>& entries) {
  std::map<int32_t, SecondCounts> seconds;
  for (const HistoryEntry& e : entries) {
    const int32_t t = e.tTime;  // a copy: the packed time cannot be bound to a reference
    SecondCounts& c = seconds[t];
    if (e.wEvent == EVENT_GOOD_PING) ++c.nGood;
    if (e.wEvent >= EVENT_ENABLED) c.nTopEvent = std::max<int32_t>(c.nTopEvent, e.wEvent);
  }
  return seconds;
}

// Two runs of ten pings a second apart, the wall clock stepped between
// them: the times stay as the clock gave them, the history's span covers
// every entry, and every ping is counted in the slice of its own second.
TEST(WallClockStepTest, NoEventIsLostFromTheSpanOrTheSlices) {
  struct Case {
    const char* name;
    std::vector<int32_t> steps;  // seconds the clock moves after each run but the last; < 0: back
  };
  const Case cases[] = {
      {"set back 10 s", {-10}},
      {"set back 3 s, into the first run", {-3}},
      {"set back 30 s, before the first run", {-30}},
      {"set back twice", {-10, -25}},
      {"set forward an hour", {3600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    auto target = std::make_unique<CTarget>(clock);
    std::vector<HistoryEntry> recorded;
    auto record = [&](uint16_t event) {
      target->RecordEvent(event, event == EVENT_GOOD_PING ? 20 : 0);
      recorded.push_back({event, clock.WallSeconds(), 0});
    };
    for (size_t run = 0; run <= c.steps.size(); ++run) {
      if (run > 0) clock.m_wallBase += c.steps[run - 1];
      record(EVENT_RUN);
      for (int i = 0; i < 10; ++i) {
        clock.AdvanceMs(1000);
        record(EVENT_GOOD_PING);
      }
      record(EVENT_STOP);
    }
    for (size_t i = 0; i < recorded.size(); ++i) {
      // Copies: the packed entries' times cannot be bound to references.
      const int32_t tGot = target->m_history[i].tTime;
      const int32_t tGiven = recorded[i].tTime;
      ASSERT_EQ(tGot, tGiven) << "times as the clock gave them, entry " << i;
    }
    const auto [earliest, latest] =
        std::minmax_element(recorded.begin(), recorded.end(),
                            [](const HistoryEntry& a, const HistoryEntry& b) { return a.tTime < b.tTime; });
    const int32_t tEarliest = earliest->tTime;
    const int32_t tLatest = latest->tTime;
    EXPECT_EQ(target->GetOldestTime(), tEarliest);
    EXPECT_EQ(target->GetNewestTime(), tLatest);
    EXPECT_EQ(PaintSeconds(*target), CountSeconds(recorded));
    SliceStats all;
    all.tStart = target->GetOldestTime();
    all.tEnd = target->GetNewestTime();
    target->AggregateSlice(all, false);
    EXPECT_EQ(all.nGood, 10 * static_cast<int32_t>(c.steps.size() + 1));
  }
}

// What the queries keep beside the ring follows it event by event, also
// when the ring's wrap overwrites the entry that held the earliest or the
// latest time, or the first entry of a run: it always agrees with a scan
// of the whole ring.
TEST(WallClockStepTest, TheTimeIndexFollowsTheRingAcrossItsWrap) {
  FakeClock clock;
  auto target = std::make_unique<CTarget>(clock);
  auto scan = [&](int32_t& tMin, int32_t& tMax, std::vector<int32_t>& steps) {
    const int32_t count = target->m_bHistoryWrapped ? HISTORY_SIZE : target->m_nHistoryPos;
    steps.clear();
    int32_t i = target->OldestIndex();
    tMin = tMax = target->m_history[static_cast<size_t>(i)].tTime;
    for (int32_t n = 1; n < count; ++n) {
      const int32_t prev = target->m_history[static_cast<size_t>(i)].tTime;
      i = (i + 1) % HISTORY_SIZE;
      const int32_t t = target->m_history[static_cast<size_t>(i)].tTime;
      if (t < prev) steps.push_back(i);
      tMin = std::min(tMin, t);
      tMax = std::max(tMax, t);
    }
  };
  auto agrees = [&](int n) {
    int32_t tMin = 0, tMax = 0;
    std::vector<int32_t> steps;
    scan(tMin, tMax, steps);
    EXPECT_EQ(target->GetOldestTime(), tMin) << "after event " << n;
    EXPECT_EQ(target->GetNewestTime(), tMax) << "after event " << n;
    EXPECT_EQ(target->m_times.StepBacks(target->m_history, target->m_nHistoryPos, target->m_bHistoryWrapped),
              steps)
        << "after event " << n;
  };
  target->RecordEvent(EVENT_RUN, 0);
  agrees(0);  // from here on the index is kept event by event
  // The first run holds the latest time until the third overtakes it; the
  // second the earliest.  Wrapping overwrites the first run, then the
  // second's first entries.
  const int total = HISTORY_SIZE + 45000;
  for (int n = 1; n < total; ++n) {
    clock.AdvanceMs(1000);
    if (n == 20000) clock.m_wallBase -= 50000;
    if (n == 60000) clock.m_wallBase -= 5000;
    target->RecordEvent(EVENT_GOOD_PING, 1);
    const bool bNearAnEdge = std::abs(n - HISTORY_SIZE) <= 2 || std::abs(n - (HISTORY_SIZE + 20000)) <= 2 ||
                             std::abs(n - (HISTORY_SIZE + 40000)) <= 2;
    if (n % 10000 == 0 || bNearAnEdge) agrees(n);
  }
  agrees(total);
}

// A ring written behind RecordEvent's back (a file read into the target, a
// copy put back): one whose write index or end times changed is noticed;
// for one rewritten in between, HistoryRewritten tells the queries.
TEST(WallClockStepTest, ARingRewrittenIsReadAnew) {
  FakeClock clock;
  auto target = std::make_unique<CTarget>(clock);
  for (int i = 0; i < 10; ++i) {
    clock.AdvanceMs(1000);
    target->RecordEvent(EVENT_GOOD_PING, 5);
  }
  const int32_t t0 = target->m_history[0].tTime;
  EXPECT_EQ(target->GetOldestTime(), t0);

  // A new newest entry with a time below the others.
  target->m_history[10] = {EVENT_GOOD_PING, t0 - 100, 5};
  target->m_nHistoryPos = 11;
  EXPECT_EQ(target->GetOldestTime(), t0 - 100);
  EXPECT_EQ(target->GetNewestTime(), t0 + 9);

  // The same ends, a step back in between.
  target->m_history[5].tTime = t0 - 500;
  target->HistoryRewritten();
  EXPECT_EQ(target->GetOldestTime(), t0 - 500);
  SliceStats slice;
  slice.tStart = t0 - 500;
  slice.tEnd = t0 - 500;
  target->AggregateSlice(slice, false);
  EXPECT_EQ(slice.nGood, 1);
}

}  // namespace
