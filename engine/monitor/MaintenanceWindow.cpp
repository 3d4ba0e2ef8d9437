#include "engine/monitor/MaintenanceWindow.h"

#include <algorithm>
#include <vector>

#include "engine/Clock.h"

namespace {

constexpr int64_t DAY_S = int64_t{24} * 60 * 60;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

struct Span {
  int64_t tStart;
  int64_t tEnd;
};

}  // namespace

int WeekdayOfLocalDay(int64_t nLocalDay) {
  // 1970-01-01 was a Thursday, day 3 counting from Monday.
  return static_cast<int>(((nLocalDay + 3) % 7 + 7) % 7);
}

int64_t FirstMomentOfLocalTime(int64_t tLocal, const IClock& clock) {
  // The offsets in force a day before and a day after: the local clock
  // changes its offset at most once in between.
  const int32_t oBefore = clock.LocalOffsetSeconds(tLocal - DAY_S);
  const int32_t oAfter = clock.LocalOffsetSeconds(tLocal + DAY_S);
  const int64_t tWithBefore = tLocal - oBefore;
  const int64_t tWithAfter = tLocal - oAfter;
  const bool bBefore = tWithBefore + clock.LocalOffsetSeconds(tWithBefore) == tLocal;
  const bool bAfter = tWithAfter + clock.LocalOffsetSeconds(tWithAfter) == tLocal;
  if (bBefore && bAfter) return std::min(tWithBefore, tWithAfter);  // shown twice: the first time
  if (bBefore) return tWithBefore;
  if (bAfter) return tWithAfter;
  // Skipped: the clock jumps over it.  The jump lies between the two
  // candidates; find the first moment that already has the later offset.
  int64_t lo = std::min(tWithBefore, tWithAfter);
  int64_t hi = std::max(tWithBefore, tWithAfter);
  if (clock.LocalOffsetSeconds(lo) == oAfter) return lo;
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (clock.LocalOffsetSeconds(mid) == oAfter) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return hi;
}

MaintenanceState MaintenanceAt(const MaintenanceWindow& window, int64_t tWall, const IClock& clock) {
  MaintenanceState state;
  const int nDays = window.nDays & MAINTENANCE_ALL_DAYS;
  if (nDays == 0) return state;
  const int64_t nStartS = static_cast<int64_t>(MAINTENANCE_START_LIMITS.Clamp(window.nStartMinute)) * 60;
  const int64_t nLengthS =
      static_cast<int64_t>(MAINTENANCE_DURATION_LIMITS.Clamp(window.nDurationMinutes)) * 60;
  const int64_t nToday = FloorDiv(tWall + clock.LocalOffsetSeconds(tWall), DAY_S);
  // A window that began up to a week ago may still run; the next one begins
  // within a week.  Two weeks of them, in order of their starts.
  std::vector<Span> spans;
  for (int64_t day = nToday - 8; day <= nToday + 8; ++day) {
    if ((nDays & (1 << WeekdayOfLocalDay(day))) == 0) continue;
    const int64_t tStart = FirstMomentOfLocalTime(day * DAY_S + nStartS, clock);
    spans.push_back({tStart, tStart + nLengthS});
  }
  for (const Span& s : spans) {
    if (!state.bIn) {
      if (s.tStart <= tWall && tWall < s.tEnd) {
        state.bIn = true;
        state.tChange = s.tEnd;
      } else if (s.tStart > tWall) {
        state.tChange = s.tStart;
        return state;
      }
    } else if (s.tStart <= state.tChange) {
      // Windows that overlap or touch make one.
      state.tChange = std::max(state.tChange, s.tEnd);
    } else {
      break;
    }
  }
  return state;
}
