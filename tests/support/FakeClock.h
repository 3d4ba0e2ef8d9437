#pragma once

#include <cstdint>

#include "engine/Clock.h"

// A clock that moves only when the test moves it.  Advance moves all three
// readings together, so the tick count, the wall clock and the counter agree.
// Sleep is a suspend of the machine: the tick count and the wall clock move
// on, the monotonic counter stands still.  Setting the wall clock back or
// forward is a change of m_wallBase.
class FakeClock final : public IClock {
 public:
  uint32_t TickCount() const override { return static_cast<uint32_t>((m_nowNs + m_asleepNs) / 1000000); }
  int32_t WallSeconds() const override {
    return static_cast<int32_t>(m_wallBase + (m_nowNs + m_asleepNs) / 1000000000);
  }
  int64_t MonotonicNanoseconds() const override { return m_nowNs; }
  int64_t WallNanoseconds() const override { return m_wallBase * 1000000000 + m_nowNs + m_asleepNs; }
  bool HasHighResolutionCounter() const override { return m_bHighResolution; }
  int32_t LocalOffsetSeconds(int64_t) const override { return m_localOffset; }

  void AdvanceMs(int64_t ms) { m_nowNs += ms * 1000000; }
  void AdvanceNs(int64_t ns) { m_nowNs += ns; }
  void Sleep(int64_t ms) { m_asleepNs += ms * 1000000; }
  // Places the tick count at ms (and moves the other readings with it).
  void SetTickCount(uint32_t ms) { m_nowNs = static_cast<int64_t>(ms) * 1000000 - m_asleepNs; }

  int64_t m_nowNs = 1000000000;     // 1 s after "boot", time asleep left out
  int64_t m_asleepNs = 0;           // time the machine slept
  int64_t m_wallBase = 1700000000;  // 2023-11-14 22:13:20 UTC at tick 0
  int32_t m_localOffset = 0;
  bool m_bHighResolution = true;
};

// A fake clock that nothing moves, for the targets of tests that do not
// depend on time.
const IClock& StillClock();
