/*
 * Converts between calendar dates, day numbers and wall seconds in the local zone. DayNumber and
 * DateOfDayNumber are the core: shifts by days, weekdays and week starts go through them, so month
 * ends and leap years need no handling there. LocalDateAt and LocalDayStart add the zone's offset,
 * which they ask of the clock for a given instant because it can change during the year. No state
 * is kept between calls.
 */
#include "engine/report/LocalDays.h"

#include <algorithm>
#include <cstdio>

#include "engine/Clock.h"

namespace {

constexpr int64_t DAY_SECONDS = 86400;

// Division in C++ truncates toward zero, which would put the last second before 1970 on day 0;
// here FloorDiv(-1, 86400) is -1.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

bool IsLeapYear(int nYear) { return (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0; }

int64_t LocalSecondsAt(int64_t wallSeconds, const IClock& clock) {
  return wallSeconds + clock.LocalOffsetSeconds(wallSeconds);
}

}  // namespace

int DaysInMonth(int nYear, int nMonth) {
  static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The test keeps the table index within 0..11.
  if (nMonth < 1 || nMonth > 12) return 0;
  return nMonth == 2 && IsLeapYear(nYear) ? 29 : DAYS[nMonth - 1];
}

bool ParseLocalDate(std::string_view text, LocalDate& date) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int fields[3] = {0, 0, 0};
  const size_t starts[3] = {0, 5, 8};
  const size_t lengths[3] = {4, 2, 2};
  for (int f = 0; f < 3; ++f) {
    for (size_t i = starts[f]; i < starts[f] + lengths[f]; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      fields[f] = fields[f] * 10 + (text[i] - '0');
    }
  }
  // The month is tested before DaysInMonth is asked, and date is written only once the whole text
  // has passed.
  if (fields[0] < 1970 || fields[1] < 1 || fields[1] > 12 || fields[2] < 1 ||
      fields[2] > DaysInMonth(fields[0], fields[1])) {
    return false;
  }
  date = {fields[0], fields[1], fields[2]};
  return true;
}

std::string FormatLocalDate(const LocalDate& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.nYear, date.nMonth, date.nDay);
  return text;
}

// The days-from-civil and civil-from-days algorithms of H. Hinnant's
// date library notes.
int64_t DayNumber(const LocalDate& date) {
  // Years are counted from March, so that a leap day is the last day of its year; January and
  // February belong to the year before.
  const int64_t y = date.nYear - (date.nMonth <= 2 ? 1 : 0);
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t mp = (date.nMonth + 9) % 12;
  // With March as month 0, (153 * mp + 2) / 5 is the number of days before the month: April gives
  // 155 / 5 = 31.
  const int64_t doy = (153 * mp + 2) / 5 + date.nDay - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

LocalDate DateOfDayNumber(int64_t nDay) {
  const int64_t z = nDay + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {static_cast<int>(year), month, day};
}

LocalDate AddDays(const LocalDate& date, int64_t nDays) { return DateOfDayNumber(DayNumber(date) + nDays); }

// Day 0 gives 3 + 1 = 4, Thursday. The second modulo keeps days before 1970 in range: day -4 gives
// -1, then 6, so 7, Sunday.
int WeekdayOf(const LocalDate& date) {
  // 1970-01-01 was a Thursday.
  return static_cast<int>(((DayNumber(date) + 3) % 7 + 7) % 7) + 1;
}

LocalDate WeekStart(const LocalDate& date) { return AddDays(date, 1 - WeekdayOf(date)); }

LocalDate MonthStart(const LocalDate& date) { return {date.nYear, date.nMonth, 1}; }

LocalDate MonthEnd(const LocalDate& date) {
  return {date.nYear, date.nMonth, DaysInMonth(date.nYear, date.nMonth)};
}

LocalDate LocalDateAt(int64_t wallSeconds, const IClock& clock) {
  return DateOfDayNumber(FloorDiv(LocalSecondsAt(wallSeconds, clock), DAY_SECONDS));
}

int64_t LocalDayStart(const LocalDate& date, const IClock& clock) {
  const int64_t midnight = DayNumber(date) * DAY_SECONDS;  // the local reading sought
  // The offsets in force a day either side: no zone changes its offset
  // twice within two days.
  const int64_t offBefore = clock.LocalOffsetSeconds(midnight - DAY_SECONDS);
  const int64_t offAfter = clock.LocalOffsetSeconds(midnight + DAY_SECONDS);
  int64_t best = INT64_MAX;
  for (const int64_t off : {offBefore, offAfter}) {
    // An offset counts only if the clock really reads midnight at the instant it leads to. When
    // the clocks go back over midnight both can pass, and the earlier instant wins.
    const int64_t t = midnight - off;
    if (LocalSecondsAt(t, clock) == midnight) best = std::min(best, t);
  }
  if (best != INT64_MAX) return best;
  // The clocks jump over midnight: the day begins with the first second
  // whose local reading is past it.
  int64_t lo = midnight - std::max(offBefore, offAfter);
  int64_t hi = midnight - std::min(offBefore, offAfter);
  if (LocalSecondsAt(lo, clock) >= midnight) return lo;
  // Halves the span while lo reads before midnight and hi is the candidate at or past it. If the
  // offset goes from 0 to 3600 at midnight, hi ends on that very second, which reads 01:00.
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (LocalSecondsAt(mid, clock) >= midnight) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return hi;
}
