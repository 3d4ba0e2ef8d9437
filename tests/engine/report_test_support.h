#pragma once

// What the tests of the hourly aggregates and of the availability report
// share: a clock with a local zone of one change of offset, and a target
// driven through a timeline of states while its aggregates are sampled as
// the session samples them (every 200 ms).

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "engine/Clock.h"
#include "engine/report/HourRecord.h"
#include "engine/report/HourlyAggregates.h"
#include "engine/target/Target.h"
#include "tests/support/FakeClock.h"

// A fake clock whose local offset is nBefore until tChange and nAfter from
// then on; with bSystemZone the C library's rules for TZ instead.
class ZoneClock final : public IClock {
 public:
  uint32_t TickCount() const override { return m_fake.TickCount(); }
  int32_t WallSeconds() const override { return m_fake.WallSeconds(); }
  int64_t MonotonicNanoseconds() const override { return m_fake.MonotonicNanoseconds(); }
  int64_t WallNanoseconds() const override { return m_fake.WallNanoseconds(); }
  int32_t LocalOffsetSeconds(int64_t t) const override {
    if (m_bSystemZone) return IClock::LocalOffsetSeconds(t);
    return t < m_tChange ? m_nBefore : m_nAfter;
  }

  // Places the wall clock at tWall (seconds since 1970 UTC) without moving the counter.
  void SetWall(int64_t tWall) { m_fake.m_wallBase = tWall - m_fake.m_nowNs / 1000000000; }
  // Steps the wall clock alone, as an administrator or NTP does.
  void StepWall(int64_t nSeconds) { m_fake.m_wallBase += nSeconds; }
  void AdvanceMs(int64_t ms) { m_fake.AdvanceMs(ms); }

  FakeClock m_fake;
  int64_t m_tChange = std::numeric_limits<int64_t>::max();
  int32_t m_nBefore = 0;
  int32_t m_nAfter = 0;
  bool m_bSystemZone = false;
};

// 2024-05-01 00:00:00 UTC.
constexpr int64_t MAY_FIRST_2024 = 1714521600;

// One stretch of a timeline: nMs in the given state.
struct Stretch {
  int64_t nMs;
  bool bFailure = false;
  bool bMonitored = true;
  bool bMaintenance = false;
  bool bDegraded = false;
  bool bUnreachable = false;
};

// A target whose hourly records are gathered while a timeline runs.
class AggregatesRig {
 public:
  explicit AggregatesRig(int64_t tStart) : target(std::make_unique<CTarget>(clock)) {
    clock.SetWall(tStart);
    hourly.Sample(*target, false, TargetStates{}, clock);
  }

  // Runs the stretch in passes of 200 ms (a shorter last one), sampling
  // after each; with nTakeEveryMs above 0 the records are taken for writing
  // that often, as checkpoints do.
  void Run(const std::vector<Stretch>& timeline, int64_t nTakeEveryMs = 0) {
    for (const Stretch& s : timeline) RunStretch(s, nTakeEveryMs);
  }

  // Takes what was gathered and joins it onto what was taken before, as the
  // hourly file does.
  void Take() { MergeHourRecords(taken, hourly.TakeForWrite()); }
  // Everything gathered, joined.
  const std::vector<HourRecord>& Records() {
    Take();
    return taken;
  }

  ZoneClock clock;
  std::unique_ptr<CTarget> target;
  CHourlyAggregates hourly;
  std::vector<HourRecord> taken;

 private:
  void RunStretch(const Stretch& s, int64_t nTakeEveryMs) {
    TargetStates states;
    states.bFailure = s.bFailure;
    states.bMaintenance = s.bMaintenance;
    states.bDegraded = s.bDegraded;
    states.bUnreachable = s.bUnreachable;
    target->m_bFailMode = s.bFailure;
    for (int64_t done = 0; done < s.nMs;) {
      const int64_t step = std::min<int64_t>(200, s.nMs - done);
      clock.AdvanceMs(step);
      done += step;
      m_nSinceTakeMs += step;
      hourly.Sample(*target, s.bMonitored, states, clock);
      if (nTakeEveryMs > 0 && m_nSinceTakeMs >= nTakeEveryMs) {
        Take();
        m_nSinceTakeMs = 0;
      }
    }
  }

  int64_t m_nSinceTakeMs = 0;
};

constexpr int64_t MINUTE_MS = 60000;
constexpr int64_t HOUR_OF_MS = 3600000;
