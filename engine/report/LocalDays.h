#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class IClock;

// Calendar days of the local time zone, as the availability report counts
// its periods: a day runs from one local midnight to the next, so that it
// is 23 or 25 hours long on the days daylight saving begins or ends.

struct LocalDate {
  int nYear = 1970;
  int nMonth = 1;  // 1..12
  int nDay = 1;    // 1..31

  friend bool operator==(const LocalDate& a, const LocalDate& b) {
    return a.nYear == b.nYear && a.nMonth == b.nMonth && a.nDay == b.nDay;
  }
};

// "YYYY-MM-DD" of a date that exists, years 1970 to 9999; false otherwise.
bool ParseLocalDate(std::string_view text, LocalDate& date);
// "YYYY-MM-DD".
std::string FormatLocalDate(const LocalDate& date);

// Days since 1970-01-01 of the date, and back (the proleptic Gregorian calendar).
int64_t DayNumber(const LocalDate& date);
LocalDate DateOfDayNumber(int64_t nDay);
LocalDate AddDays(const LocalDate& date, int64_t nDays);
// 1 (Monday) to 7 (Sunday).
int WeekdayOf(const LocalDate& date);
int DaysInMonth(int nYear, int nMonth);

// The Monday of the week (Monday to Sunday) that holds date.
LocalDate WeekStart(const LocalDate& date);
// The first and the last day of the month that holds date.
LocalDate MonthStart(const LocalDate& date);
LocalDate MonthEnd(const LocalDate& date);

// The local date at wallSeconds.
LocalDate LocalDateAt(int64_t wallSeconds, const IClock& clock);
// The first second of the local day date: its midnight, or where a zone
// whose clocks jump over midnight begins the day; the first of two when the
// clocks go back over it.
int64_t LocalDayStart(const LocalDate& date, const IClock& clock);
