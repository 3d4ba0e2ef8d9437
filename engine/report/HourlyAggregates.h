#pragma once

#include <cstdint>
#include <vector>

#include "engine/report/HourRecord.h"
#include "engine/report/TargetStates.h"

class CTarget;
class IClock;

// Gathers one target's hourly records from what its monitoring leaves: the
// holder samples it on every monitoring pass.  Each sample
//  - adds the time since the previous sample to the monitored time and to
//    the time in each state the target is in now (TargetStates), when the
//    target was monitored over it (the group ran and the target was
//    enabled); stopped and disabled time counts nowhere.  The time is
//    measured on the clock's monotonic counter, so a step of the wall clock
//    does not stretch or shrink it; the wall clock only says which local
//    hour it belongs to, and a sample that crosses the start of an hour is
//    split there.  A gap above MAX_SAMPLE_GAP_MS (a suspended machine, a
//    stalled program) is not counted at all: nothing was watched then.
//  - folds the history entries recorded since the previous sample, found by
//    ring index and not by time, into the round-trip sum and histogram: the
//    microseconds kept beside an entry where known, else its milliseconds.
//  - takes the packets sent and lost since then from the target's side
//    counters; a target whose counters did not move while pings were
//    recorded counts one packet per ping (and one lost per bad ping).
// The first sample only notes where the ring and the counters stand.
//
// The records wait here until TakeForWrite hands them to the writer, which
// joins them onto the file's; the hour in progress goes on in a new part.
class CHourlyAggregates {
 public:
  // Longest time between two samples that is counted.
  static constexpr int64_t MAX_SAMPLE_GAP_MS = 60000;
  // More new ring entries than this in one sample mean the ring was
  // replaced (a target file read into the target): none of them is folded.
  static constexpr int MAX_ENTRIES_PER_SAMPLE = 1000;

  // bMonitored: the target was monitored over the time since the previous
  // sample.  states: what it is in now.
  void Sample(const CTarget& target, bool bMonitored, const TargetStates& states, const IClock& clock);
  // Monitoring of the target stopped: an outage it was in ends here.
  void EndOutage();

  // The records gathered since the last call, parts of hours, oldest first,
  // at most one per hour.  The hour in progress is included as far as it
  // has come and goes on in a new part.
  std::vector<HourRecord> TakeForWrite();
  // Records from TakeForWrite that could not be written: they are put back
  // in front of what was gathered since, to be written next time.
  void GiveBack(const std::vector<HourRecord>& records);
  // Something waits to be written.
  bool HasPending() const;

 private:
  // Counts nMs of the part in progress in the given state.
  void Count(int64_t nMs, bool bMonitored, const TargetStates& states);
  void EndRun();
  // Starts a new part of the hour at tStart; an outage in progress continues in it.
  void OpenPart(int64_t tStart);
  // The part in progress as a record, with the outage it ends in.
  HourRecord FinishedPart() const;
  // Joins record onto the waiting records (after a waiting part of its hour).
  void AddPending(const HourRecord& record);
  // Folds the entries recorded since the last sample; answers the pings among them.
  void FoldNewEntries(const CTarget& target, uint32_t& nPings, uint32_t& nBadPings);

  bool m_bStarted = false;    // a sample has set the baseline
  int64_t m_nLastMonoNs = 0;  // monotonic counter at the previous sample
  int32_t m_nLastPos = 0;     // ring index and wrap at the previous sample
  bool m_bLastWrapped = false;
  uint64_t m_nLastSent = 0;  // side counters at the previous sample
  uint64_t m_nLastLost = 0;

  bool m_bHasPart = false;     // m_part is open
  HourRecord m_part;           // the part of the hour in progress
  bool m_bInRun = false;       // in an outage
  bool m_bRunCarried = false;  // the outage is the one m_part began in
  uint32_t m_nRunMs = 0;       // failure time of the outage within m_part

  std::vector<HourRecord> m_pending;  // finished parts, oldest first, one per hour
};
