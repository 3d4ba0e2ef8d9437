#include "engine/Clock.h"

#include <ctime>

namespace {

SystemClock g_systemClock;

int64_t ReadNanoseconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

int32_t IClock::LocalOffsetSeconds(int64_t wallSeconds) const {
  const time_t t = static_cast<time_t>(wallSeconds);
  tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<int32_t>(local.tm_gmtoff);
}

uint32_t SystemClock::TickCount() const {
  // CLOCK_BOOTTIME counts the time the machine slept too, which
  // CLOCK_MONOTONIC leaves out: after a resume every target whose interval
  // has passed meanwhile is due at once instead of waiting out the rest of
  // it.  Truncation to 32 bits is the point: the tick count wraps like the
  // one the scheduler's due test was designed for.
  return static_cast<uint32_t>(ReadNanoseconds(CLOCK_BOOTTIME) / 1000000);
}

int32_t SystemClock::WallSeconds() const {
  return static_cast<int32_t>(ReadNanoseconds(CLOCK_REALTIME) / 1000000000);
}

int64_t SystemClock::MonotonicNanoseconds() const { return ReadNanoseconds(CLOCK_MONOTONIC); }

int64_t SystemClock::WallNanoseconds() const { return ReadNanoseconds(CLOCK_REALTIME); }

bool SystemClock::HasHighResolutionCounter() const {
  // What the round-trip times need is a counter that can be read, in
  // nanoseconds.  clock_getres would tell the resolution of timers instead,
  // which is coarse on a kernel without high-resolution timers although the
  // counter itself reads finely there too.
  timespec now{};
  return clock_gettime(CLOCK_MONOTONIC, &now) == 0;
}

IClock& MachineClock() { return g_systemClock; }
