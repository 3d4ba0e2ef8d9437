/*
 * Turns successive samples of a target into hourly records. Sample measures the elapsed time, lets
 * Count book it by state, and then adds new pings and packets to the part in progress. An outage
 * is tracked beside that part as a run, which EndRun closes into it, or which FinishedPart and
 * OpenPart carry across a boundary. Finished parts wait in m_pending, sorted by hour, until
 * TakeForWrite empties it; GiveBack returns them if writing failed.
 */
#include "engine/report/HourlyAggregates.h"

#include <algorithm>
#include <limits>

#include "engine/Clock.h"
#include "engine/target/Target.h"

namespace {

uint32_t Clamp32(int64_t n) {
  return static_cast<uint32_t>(std::clamp<int64_t>(n, 0, std::numeric_limits<uint32_t>::max()));
}

// The sum is formed in 64 bits and then capped, so counters stick at the 32-bit maximum.
uint32_t Add32(uint32_t a, int64_t b) { return Clamp32(int64_t{a} + b); }

// The cap is the 32-bit maximum, although the result is 64 bits wide, which keeps the sum in Add32
// far from overflow.
int64_t Clamp64(uint64_t n) {
  return static_cast<int64_t>(std::min<uint64_t>(n, std::numeric_limits<uint32_t>::max()));
}

// Seconds and milliseconds rounded down, also before 1970.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

}  // namespace

void CHourlyAggregates::Sample(const CTarget& target, bool bMonitored, const TargetStates& states,
                               const IClock& clock) {
  const int64_t nMonoNs = clock.MonotonicNanoseconds();
  if (!m_bStarted) {
    m_bStarted = true;
    m_nLastMonoNs = nMonoNs;
    m_nLastPos = target.m_nHistoryPos;
    m_bLastWrapped = target.m_bHistoryWrapped;
    m_nLastSent = target.m_side.nPacketsSent;
    m_nLastLost = target.m_side.nPacketsLost;
    if (!bMonitored) EndRun();
    return;
  }
  // Whole milliseconds; the rest of a millisecond carries to the next sample.
  int64_t nMs = (nMonoNs - m_nLastMonoNs) / 1000000;
  // The baseline jumps over an uncounted gap, so the next sample does not measure it again.
  // Otherwise it advances by whole milliseconds only: after 2.7 ms, 2 are counted and 0.7 stays
  // for the next sample.
  if (nMs < 0 || nMs > MAX_SAMPLE_GAP_MS) {
    nMs = 0;
    m_nLastMonoNs = nMonoNs;
  } else {
    m_nLastMonoNs += nMs * 1000000;
  }

  const int64_t nWallMs = FloorDiv(clock.WallNanoseconds(), 1000000);
  const int64_t tHour = LocalHourStart(FloorDiv(nWallMs, 1000), clock);
  if (!m_bHasPart) OpenPart(tHour);
  if (m_part.tStart != tHour) {
    // The part of the time that lies after the start of the new hour
    // belongs to it; the rest to the hour before.
    const int64_t nAfter = std::clamp<int64_t>(nWallMs - tHour * 1000, 0, nMs);
    // A sample of 2000 ms taken 500 ms into the new hour puts 1500 ms here and 500 ms in the new
    // part. FinishedPart must run before OpenPart, which resets the part and the run length.
    Count(nMs - nAfter, bMonitored, states);
    AddPending(FinishedPart());
    OpenPart(tHour);
    Count(nAfter, bMonitored, states);
  } else {
    Count(nMs, bMonitored, states);
  }

  uint32_t nPings = 0;
  uint32_t nBadPings = 0;
  // Runs after any hour split, so new pings and packets all go to the hour now open.
  FoldNewEntries(target, nPings, nBadPings);
  const uint64_t nSent = target.m_side.nPacketsSent;
  const uint64_t nLost = target.m_side.nPacketsLost;
  // Counters below their last value were cleared with the statistics.
  uint64_t nNewSent = nSent >= m_nLastSent ? nSent - m_nLastSent : nSent;
  uint64_t nNewLost = nLost >= m_nLastLost ? nLost - m_nLastLost : nLost;
  m_nLastSent = nSent;
  m_nLastLost = nLost;
  if (nNewSent == 0 && nNewLost == 0) {
    nNewSent = nPings;
    nNewLost = nBadPings;
  }
  m_part.nPacketsSent = Add32(m_part.nPacketsSent, Clamp64(nNewSent));
  m_part.nPacketsLost = Add32(m_part.nPacketsLost, Clamp64(nNewLost));
}

void CHourlyAggregates::FoldNewEntries(const CTarget& target, uint32_t& nPings, uint32_t& nBadPings) {
  const int32_t nPos = target.m_nHistoryPos;
  const bool bWrapped = target.m_bHistoryWrapped;
  int32_t nFirst = m_nLastPos;
  int64_t nCount = 0;
  // The ring position is the next slot to write: moving from 5 to 8 makes entries 5, 6 and 7 new.
  if (bWrapped == m_bLastWrapped && nPos >= m_nLastPos) {
    nCount = nPos - m_nLastPos;
  } else if (bWrapped) {
    // The ring wrapped since (its first time, or again).
    nCount = HISTORY_SIZE - m_nLastPos + nPos;
  } else {
    // Cleared (and perhaps written again) since: what it holds now is new.
    nFirst = 0;
    nCount = nPos;
  }
  // The baseline moves before the size check, so entries skipped there are not looked at again.
  m_nLastPos = nPos;
  m_bLastWrapped = bWrapped;
  if (nCount > MAX_ENTRIES_PER_SAMPLE) return;
  for (int64_t k = 0; k < nCount; ++k) {
    const size_t i = static_cast<size_t>((nFirst + k) % HISTORY_SIZE);
    const HistoryEntry& entry = target.m_history[i];
    if (entry.wEvent == EVENT_GOOD_PING) {
      const uint32_t nUs = target.m_historyUs[i];
      // Without stored microseconds the entry's milliseconds are scaled up: 12 becomes 12000.
      AddRoundTrip(m_part, nUs != RTT_US_UNKNOWN ? nUs : uint32_t{entry.wValue} * 1000);
      ++nPings;
    } else if (entry.wEvent == EVENT_BAD_PING) {
      ++nPings;
      ++nBadPings;
    }
  }
}

void CHourlyAggregates::Count(int64_t nMs, bool bMonitored, const TargetStates& states) {
  // Tested before the length, so an unmonitored sample ends the run even when no time passed; a
  // monitored one of zero length leaves the run as it is.
  if (!bMonitored) {
    EndRun();
    return;
  }
  if (nMs <= 0) return;
  // Maintenance time is included here as well, which is why availability subtracts it from the
  // monitored time.
  m_part.nMonitoredMs = Add32(m_part.nMonitoredMs, nMs);
  // Time under maintenance is maintenance and nothing else: it leaves the
  // period, and a failure then is no outage.
  if (states.bMaintenance) {
    m_part.nMaintenanceMs = Add32(m_part.nMaintenanceMs, nMs);
    EndRun();
    return;
  }
  if (states.bFailure) {
    if (!m_bInRun) {
      m_bInRun = true;
      m_bRunCarried = false;
      m_nRunMs = 0;
      m_part.nOutagesBegun = Add32(m_part.nOutagesBegun, 1);
    }
    m_nRunMs = Add32(m_nRunMs, nMs);
    m_part.nFailureMs = Add32(m_part.nFailureMs, nMs);
  } else {
    EndRun();
  }
  if (states.bDegraded) m_part.nDegradedMs = Add32(m_part.nDegradedMs, nMs);
  if (states.bUnreachable) m_part.nUnreachableMs = Add32(m_part.nUnreachableMs, nMs);
}

// A run carried in from the previous part becomes the lead, so that JoinRuns can attach it to that
// part's tail; one that began here competes for the longest inner outage.
void CHourlyAggregates::EndRun() {
  if (!m_bInRun) return;
  m_bInRun = false;
  if (m_bRunCarried) {
    m_part.nLeadMs = m_nRunMs;
  } else {
    m_part.nInnerMs = std::max(m_part.nInnerMs, m_nRunMs);
  }
  m_bRunCarried = false;
  m_nRunMs = 0;
}

void CHourlyAggregates::EndOutage() { EndRun(); }

// Overwrites m_part, so callers with a part open must save it through FinishedPart first. A run in
// progress restarts at 0 ms because its length is kept per part.
void CHourlyAggregates::OpenPart(int64_t tStart) {
  m_part = HourRecord{};
  m_part.tStart = tStart;
  m_bHasPart = true;
  if (m_bInRun) {
    m_part.nFlags = HOUR_STARTS_IN_OUTAGE;
    m_bRunCarried = true;
    m_nRunMs = 0;
  }
}

// Works on a copy and leaves the run open. An outage lasting 30 s before the hour and 20 s after
// it leaves a tail of 30000 and then a lead of 20000, which join to 50000.
HourRecord CHourlyAggregates::FinishedPart() const {
  HourRecord part = m_part;
  if (m_bInRun) {
    part.nFlags = static_cast<uint16_t>(part.nFlags | HOUR_ENDS_IN_OUTAGE);
    part.nTailMs = m_nRunMs;
    if (m_bRunCarried) {
      part.nFlags = static_cast<uint16_t>(part.nFlags | HOUR_ONE_OUTAGE);
      part.nLeadMs = m_nRunMs;
    }
  }
  return part;
}

void CHourlyAggregates::AddPending(const HourRecord& record) {
  // A part opened during an outage is not empty even without time, because its start flag is set.
  if (record.IsEmpty()) return;
  const auto it = std::lower_bound(m_pending.begin(), m_pending.end(), record.tStart,
                                   [](const HourRecord& r, int64_t t) { return r.tStart < t; });
  if (it != m_pending.end() && it->tStart == record.tStart) {
    AppendPart(*it, record);
  } else {
    m_pending.insert(it, record);
  }
}

std::vector<HourRecord> CHourlyAggregates::TakeForWrite() {
  if (m_bHasPart) {
    AddPending(FinishedPart());
    // The start is passed by value, so it survives the reset of m_part.
    OpenPart(m_part.tStart);
  }
  std::vector<HourRecord> taken;
  taken.swap(m_pending);
  return taken;
}

void CHourlyAggregates::GiveBack(const std::vector<HourRecord>& records) {
  for (const HourRecord& record : records) {
    const auto it = std::lower_bound(m_pending.begin(), m_pending.end(), record.tStart,
                                     [](const HourRecord& r, int64_t t) { return r.tStart < t; });
    if (it != m_pending.end() && it->tStart == record.tStart) {
      // The record given back came first.
      HourRecord joined = record;
      // The order is the reverse of AddPending: the waiting record is the later part here, and
      // swapping them would join the wrong ends of an outage.
      AppendPart(joined, *it);
      *it = joined;
    } else {
      m_pending.insert(it, record);
    }
  }
}

bool CHourlyAggregates::HasPending() const {
  return !m_pending.empty() || (m_bHasPart && !FinishedPart().IsEmpty());
}
