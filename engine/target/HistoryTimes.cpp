/*
 * Keeps an index of the times in a history ring, whose entries may step back in time. The index is
 * the earliest and latest time plus the slots where a time is less than the one before it; these
 * cut the ring into runs that rise. Recorded updates it for a single write, while the queries
 * first call Sync, which rescans the ring if the index no longer fits. ScanSlice merges the runs
 * through a heap and can resume where the last slice ended, as long as the generation is
 * unchanged.
 */
#include "engine/target/HistoryTimes.h"

#include <algorithm>

namespace {

int32_t Next(int32_t i) { return i + 1 == HISTORY_SIZE ? 0 : i + 1; }
int32_t Prev(int32_t i) { return i == 0 ? HISTORY_SIZE - 1 : i - 1; }
bool IsEmpty(int32_t nPos, bool bWrapped) { return nPos == 0 && !bWrapped; }
// nPos is the slot to be written next, so on a wrapped ring it holds the oldest entry.
int32_t OldestOf(int32_t nPos, bool bWrapped) { return bWrapped ? nPos : 0; }
int32_t NewestOf(int32_t nPos) { return (nPos == 0 ? HISTORY_SIZE : nPos) - 1; }

}  // namespace

// Compares the position, the wrap flag and the times at both ends, not the entries between, so a
// query on an unchanged ring costs the same however full it is.
bool HistoryTimes::Matches(const Ring& ring, int32_t nPos, bool bWrapped) const {
  if (!m_bValid || m_nPos != nPos || m_bWrapped != bWrapped) return false;
  if (IsEmpty(nPos, bWrapped)) return true;
  return ring[static_cast<size_t>(OldestOf(nPos, bWrapped))].tTime == m_tOldestEntry &&
         ring[static_cast<size_t>(NewestOf(nPos))].tTime == m_tNewestEntry;
}

void HistoryTimes::Seen(const Ring& ring, int32_t nPos, bool bWrapped) {
  m_bValid = true;
  m_nPos = nPos;
  m_bWrapped = bWrapped;
  if (IsEmpty(nPos, bWrapped)) {
    m_nOldest = m_nNewest = 0;
    m_tOldestEntry = m_tNewestEntry = 0;
    return;
  }
  m_nOldest = OldestOf(nPos, bWrapped);
  m_nNewest = NewestOf(nPos);
  m_tOldestEntry = ring[static_cast<size_t>(m_nOldest)].tTime;
  m_tNewestEntry = ring[static_cast<size_t>(m_nNewest)].tTime;
}

void HistoryTimes::Sync(const Ring& ring, int32_t nPos, bool bWrapped) {
  if (!Matches(ring, nPos, bWrapped)) Rescan(ring, nPos, bWrapped);
}

// The new generation makes ScanSlice drop a scan begun on the old index, whose cursors may point
// at the wrong slots.
void HistoryTimes::Rescan(const Ring& ring, int32_t nPos, bool bWrapped) {
  Seen(ring, nPos, bWrapped);
  ++m_nGeneration;
  m_stepBacks.clear();
  if (IsEmpty(nPos, bWrapped)) {
    m_tEarliest = m_tLatest = 0;
    return;
  }
  int32_t tPrev = ring[static_cast<size_t>(m_nOldest)].tTime;
  m_tEarliest = m_tLatest = tPrev;
  for (int32_t i = m_nOldest; i != m_nNewest;) {
    i = Next(i);
    const int32_t t = ring[static_cast<size_t>(i)].tTime;
    // Times 10, 20, 15, 30 in slots 0 to 3 give one step back, slot 2, and so the runs 10, 20 and
    // 15, 30. Equal times do not start a new run.
    if (t < tPrev) m_stepBacks.push_back(i);
    m_tEarliest = std::min(m_tEarliest, t);
    m_tLatest = std::max(m_tLatest, t);
    tPrev = t;
  }
}

void HistoryTimes::ExtremesFromRuns(const Ring& ring) {
  // Each run rises, so its first entry is its earliest and its last its latest.
  m_tEarliest = ring[static_cast<size_t>(m_nOldest)].tTime;
  m_tLatest = ring[static_cast<size_t>(m_nNewest)].tTime;
  for (const int32_t s : m_stepBacks) {
    // Copies: the packed entries' times cannot be bound to references.
    const int32_t tRunStart = ring[static_cast<size_t>(s)].tTime;
    const int32_t tRunEnd = ring[static_cast<size_t>(Prev(s))].tTime;
    m_tEarliest = std::min(m_tEarliest, tRunStart);
    m_tLatest = std::max(m_tLatest, tRunEnd);
  }
}

// To be called after the entry has been written at nPos but with the position and wrap flag from
// before the write. tOverwritten is the time that the slot held, which can no longer be read from
// the ring.
void HistoryTimes::Recorded(const Ring& ring, int32_t nPos, bool bWrappedBefore, int32_t tOverwritten) {
  if (!m_bValid) return;
  // The index must have matched the ring just before this write; if the
  // ring was changed behind its back meanwhile, the next query rescans.
  const bool bWasEmpty = IsEmpty(nPos, bWrappedBefore);
  // On a wrapped ring the oldest entry is the one just overwritten, hence tOverwritten; otherwise
  // it is still in slot 0.
  if (m_nPos != nPos || m_bWrapped != bWrappedBefore ||
      (!bWasEmpty && ((bWrappedBefore ? tOverwritten : ring[0].tTime) != m_tOldestEntry ||
                      ring[static_cast<size_t>(Prev(nPos))].tTime != m_tNewestEntry))) {
    m_bValid = false;
    return;
  }
  const int32_t t = ring[static_cast<size_t>(nPos)].tTime;
  const int32_t nPosAfter = Next(nPos);
  const bool bWrappedAfter = bWrappedBefore || nPosAfter == 0;
  ++m_nGeneration;
  if (bWasEmpty) {
    m_stepBacks.clear();
    Seen(ring, nPosAfter, bWrappedAfter);
    m_tEarliest = m_tLatest = t;
    return;
  }
  bool bExtremeLost = false;
  if (bWrappedBefore) {
    // The oldest entry is gone; the one after it is the oldest now, and a
    // step back there is simply where the ring begins.
    if (!m_stepBacks.empty() && m_stepBacks.front() == Next(nPos)) m_stepBacks.pop_front();
    // The lost entry may have been the only one with the extreme time, so the extremes are worked
    // out again, from the ends of the runs and not from all entries.
    bExtremeLost = tOverwritten == m_tEarliest || tOverwritten == m_tLatest;
  }
  // Appending at the back keeps the step backs in order from oldest to newest, which the removal
  // at the front and StartScan rely on.
  if (t < ring[static_cast<size_t>(Prev(nPos))].tTime) m_stepBacks.push_back(nPos);
  // Must come before ExtremesFromRuns, which reads the new oldest and newest slots.
  Seen(ring, nPosAfter, bWrappedAfter);
  if (bExtremeLost) {
    ExtremesFromRuns(ring);
  } else {
    m_tEarliest = std::min(m_tEarliest, t);
    m_tLatest = std::max(m_tLatest, t);
  }
}

// An empty ring gives 0, here and in Latest.
int32_t HistoryTimes::Earliest(const Ring& ring, int32_t nPos, bool bWrapped) {
  Sync(ring, nPos, bWrapped);
  return m_tEarliest;
}

int32_t HistoryTimes::Latest(const Ring& ring, int32_t nPos, bool bWrapped) {
  Sync(ring, nPos, bWrapped);
  return m_tLatest;
}

bool HistoryTimes::IsInTimeOrder(const Ring& ring, int32_t nPos, bool bWrapped) {
  Sync(ring, nPos, bWrapped);
  return m_stepBacks.empty();
}

std::vector<int32_t> HistoryTimes::StepBacks(const Ring& ring, int32_t nPos, bool bWrapped) {
  Sync(ring, nPos, bWrapped);
  return {m_stepBacks.begin(), m_stepBacks.end()};
}

// The standard heap puts the greatest element in front; comparing the other way round puts the run
// with the earliest next entry there.
bool HistoryTimes::Later(const RunCursor& a, const RunCursor& b) { return a.tNext > b.tNext; }

// Makes one cursor per run: its next slot, that entry's time and its last slot. The last run has
// no step back after it and ends at the newest entry.
void HistoryTimes::StartScan(const Ring& ring) {
  m_scan.clear();
  int32_t nStart = m_nOldest;
  for (const int32_t s : m_stepBacks) {
    m_scan.push_back({nStart, ring[static_cast<size_t>(nStart)].tTime, Prev(s)});
    nStart = s;
  }
  m_scan.push_back({nStart, ring[static_cast<size_t>(nStart)].tTime, m_nNewest});
  std::make_heap(m_scan.begin(), m_scan.end(), Later);
  m_nScanGeneration = m_nGeneration;
}

// Counts the entries from tStart to tEnd, both included, and passes the slots of good pings to
// onGood. Within a slice the entries come run by run, so onGood may see times step back. On an
// empty ring the cursor and the counts stay as they were.
void HistoryTimes::ScanSlice(const Ring& ring, int32_t nPos, bool bWrapped, int32_t tStart, int32_t tEnd,
                             bool bContinue, int32_t& nCursor, int32_t& nGood, uint64_t& sumMs, int32_t& nBad,
                             int32_t& nTopEvent, const std::function<void(int32_t nIndex)>& onGood) {
  Sync(ring, nPos, bWrapped);
  if (IsEmpty(nPos, bWrapped)) return;
  // A scan resumes only where this index left it, on the same ring.
  if (!bContinue || m_nScanGeneration != m_nGeneration || nCursor != m_nScanCursor) StartScan(ring);
  // Each run is in time order, so a run whose next entry lies past the
  // slice has nothing more for it; the heap hands out the runs that do.
  while (!m_scan.empty() && m_scan.front().tNext <= tEnd) {
    // Moves the earliest run to the back of the vector, where it can be changed without upsetting
    // the heap; it is then either pushed in again or dropped.
    std::pop_heap(m_scan.begin(), m_scan.end(), Later);
    RunCursor& run = m_scan.back();
    bool bExhausted = false;
    for (;;) {
      const HistoryEntry& entry = ring[static_cast<size_t>(run.nNext)];
      if (entry.tTime > tEnd) {
        // The heap orders by tNext, so it must be current before the run is pushed back.
        run.tNext = entry.tTime;
        break;
      }
      if (entry.tTime >= tStart) {
        CountHistoryEntry(entry, nGood, sumMs, nBad, nTopEvent);
        if (onGood && entry.wEvent == EVENT_GOOD_PING) onGood(run.nNext);
      }
      if (run.nNext == run.nLast) {
        bExhausted = true;
        break;
      }
      run.nNext = Next(run.nNext);
    }
    if (bExhausted) {
      m_scan.pop_back();
    } else {
      std::push_heap(m_scan.begin(), m_scan.end(), Later);
    }
  }
  // The caller hands this slot back to continue; a different one makes the next call start afresh.
  nCursor = m_scan.empty() ? m_nNewest : m_scan.front().nNext;
  m_nScanCursor = nCursor;
}
