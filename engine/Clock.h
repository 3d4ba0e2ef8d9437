#pragma once

#include <cstdint>

// The engine's view of time.  Three different clocks, because each answers a
// different question:
//  - TickCount: when is a target due?  Milliseconds since boot, time
//    asleep included, unsigned 32-bit, wrapping after about 49.7 days; the
//    scheduler only ever takes differences of it.
//  - WallSeconds: when did an event happen?  Seconds since 1970-01-01 UTC,
//    stored in the history ring and shown as local time.
//  - MonotonicNanoseconds: how long did a ping take?  A high-resolution
//    counter that never jumps and stands still while the machine sleeps,
//    so that TickCount minus it tells how long the machine slept.
class IClock {
 public:
  virtual ~IClock() = default;

  virtual uint32_t TickCount() const = 0;
  virtual int32_t WallSeconds() const = 0;
  virtual int64_t MonotonicNanoseconds() const = 0;
  // The wall clock in nanoseconds since 1970 UTC: the clock of the kernel's
  // receive timestamps on sockets.  Compared only with itself.
  virtual int64_t WallNanoseconds() const = 0;
  // False when the machine offers no high-resolution counter; the ping engine
  // then refuses to ping.
  virtual bool HasHighResolutionCounter() const { return true; }
  // Seconds east of UTC in effect at the given wall time (daylight saving
  // included), used to express times as local dates.
  virtual int32_t LocalOffsetSeconds(int64_t wallSeconds) const;
};

// The clock of the machine (clock_gettime).
class SystemClock final : public IClock {
 public:
  uint32_t TickCount() const override;
  int32_t WallSeconds() const override;
  int64_t MonotonicNanoseconds() const override;
  int64_t WallNanoseconds() const override;
  bool HasHighResolutionCounter() const override;
};

// The machine's clock.  The one real clock of the process: the program's
// composition root (main window, command line) hands it to whatever needs
// time; nothing else reads it behind its callers' backs.
IClock& MachineClock();
