#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "engine/target/History.h"

// Adds one entry to the counts of a slice: a good ping to nGood and its
// round trip to sumMs, a bad ping to nBad, a control event to nTopEvent
// when it is the highest so far; other codes count for nothing.
inline void CountHistoryEntry(const HistoryEntry& entry, int32_t& nGood, uint64_t& sumMs, int32_t& nBad,
                              int32_t& nTopEvent) {
  switch (entry.wEvent) {
    case EVENT_GOOD_PING:
      ++nGood;
      sumMs += entry.wValue;
      break;
    case EVENT_BAD_PING: ++nBad; break;
    case EVENT_ENABLED:
    case EVENT_RUN:
    case EVENT_DISABLED:
    case EVENT_STOP:
      if (entry.wEvent > nTopEvent) nTopEvent = entry.wEvent;
      break;
    default: break;
  }
}

// What the time queries over a history ring need besides the ring: where
// recording order and time order part, and the earliest and latest time.
//
// Entries are recorded in ring order with the wall clock's time, which can
// step back (the clock was set back, a time server corrected it).  The ring
// is then a few runs of non-decreasing times, each beginning where a time
// is below the one before it (a step back).  The times stay as the clock
// gave them; this index lets the queries read them without losing an
// entry: the earliest and latest time are the least run start and the
// greatest run end, and a slice scan follows every run at once.
//
// Kept up to date by Recorded for each event that RecordEvent writes.  A
// ring written any other way (a file read into it, a copy put back) is
// noticed by the ring's state (write index, wrap, times of the oldest and
// newest entry) no longer matching the one last seen, and the index is
// then rebuilt by one scan; whoever rewrites a ring without changing any of
// those calls Invalidate.
class HistoryTimes {
 public:
  using Ring = std::array<HistoryEntry, HISTORY_SIZE>;

  // The entry at index nPos of ring has just been recorded over the one
  // whose time was tOverwritten; bWrappedBefore is the ring's wrap flag
  // before the write.
  void Recorded(const Ring& ring, int32_t nPos, bool bWrappedBefore, int32_t tOverwritten);
  // Forget everything: the next query scans the ring.
  void Invalidate() { m_bValid = false; }

  // Earliest and latest time of a ring that is not empty, and whether its
  // times run in recording order from the oldest entry to the newest.
  int32_t Earliest(const Ring& ring, int32_t nPos, bool bWrapped);
  int32_t Latest(const Ring& ring, int32_t nPos, bool bWrapped);
  bool IsInTimeOrder(const Ring& ring, int32_t nPos, bool bWrapped);

  // Counts the entries of slice.tStart..slice.tEnd of a ring that is not in
  // time order into nGood, sumMs, nBad and nTopEvent (see SliceStats).  With
  // bContinue and nCursor where the previous call left it, the scan resumes
  // where that one stopped; otherwise it begins at the start of every run.
  // nCursor becomes the ring index of the earliest entry not yet consumed,
  // or the newest index once every entry has been.
  // onGood, when given, is called with the ring index of each good ping counted.
  void ScanSlice(const Ring& ring, int32_t nPos, bool bWrapped, int32_t tStart, int32_t tEnd, bool bContinue,
                 int32_t& nCursor, int32_t& nGood, uint64_t& sumMs, int32_t& nBad, int32_t& nTopEvent,
                 const std::function<void(int32_t nIndex)>& onGood = nullptr);

  // Ring indices, in recording order, at which a time is below the one
  // before it (for the tests and the benchmarks).
  std::vector<int32_t> StepBacks(const Ring& ring, int32_t nPos, bool bWrapped);

 private:
  // One run's scan: the next entry to consume, its time, the run's last entry.
  struct RunCursor {
    int32_t nNext;
    int32_t tNext;
    int32_t nLast;
  };

  // Orders the cursors of a scan as a min-heap on their next time.
  static bool Later(const RunCursor& a, const RunCursor& b);
  // Rebuilds the index when the ring is not in the state it last saw.
  void Sync(const Ring& ring, int32_t nPos, bool bWrapped);
  void Rescan(const Ring& ring, int32_t nPos, bool bWrapped);
  // Earliest and latest from the runs' first and last entries.
  void ExtremesFromRuns(const Ring& ring);
  // Remembers the ring's state as the one the index matches.
  void Seen(const Ring& ring, int32_t nPos, bool bWrapped);
  bool Matches(const Ring& ring, int32_t nPos, bool bWrapped) const;
  void StartScan(const Ring& ring);

  bool m_bValid = false;  // the fields below describe the ring in the state seen last
  int32_t m_nPos = 0;     // that state: write index, wrap flag, times of the oldest and newest entry
  bool m_bWrapped = false;
  int32_t m_tOldestEntry = 0;
  int32_t m_tNewestEntry = 0;
  int32_t m_nOldest = 0;            // ring index of the oldest and of the newest entry
  int32_t m_nNewest = 0;            //   (both 0 for an empty ring)
  std::deque<int32_t> m_stepBacks;  // ring indices of the step backs, oldest first
  int32_t m_tEarliest = 0;          // least and greatest time in the ring
  int32_t m_tLatest = 0;
  uint64_t m_nGeneration = 0;          // changes whenever the index does
  std::vector<RunCursor> m_scan;       // a slice scan in progress: a min-heap on tNext
  uint64_t m_nScanGeneration = ~0ULL;  // the generation the scan was started on
  int32_t m_nScanCursor = -1;          // the cursor it handed out last
};
