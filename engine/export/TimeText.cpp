/*
 * Turns seconds since 1970 into ISO 8601 texts by integer arithmetic alone. UTC and local texts
 * both go through WriteDateTime, which splits the seconds into a day and a second of that day and
 * works out the date only when the day differs from the one held. Each form holds a day of its
 * own, since the two dates can differ at the same moment. LocalOffsetCache supplies offsets for
 * WriteLocal when many moments are written.
 */
#include "engine/export/TimeText.h"

#include <cstring>

#include "engine/Clock.h"

namespace {

constexpr int64_t DAY_SECONDS = 86400;

// Floor division, so that moments before 1970 fall on the right day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

struct CivilTime {
  int64_t nYear;
  int nMonth, nDay, nHour, nMinute, nSecond;
};

// The proleptic Gregorian calendar date of a day count since 1970-01-01
// (the days-to-civil algorithm of H. Hinnant's date library notes).
CivilTime ToCivil(int64_t seconds) {
  // Second -1 gives day -1 and second of day 86399, so 1969-12-31T23:59:59. Division toward zero
  // would give day 0 and a negative time of day.
  const int64_t days = FloorDiv(seconds, DAY_SECONDS);
  const int64_t secondOfDay = seconds - days * DAY_SECONDS;
  // Moves the start to 0000-03-01, which puts the leap day at the end of a year. Day 0 gives z
  // 719468, era 4, doe 135080, yoe 369 and doy 306.
  const int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March, so 10 and 11 are January and February of the next calendar year.
  // Day 0 has mp 10, hence month 1 and year 369 + 1600 + 1 = 1970.
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year,
          month,
          day,
          static_cast<int>(secondOfDay / 3600),
          static_cast<int>(secondOfDay / 60 % 60),
          static_cast<int>(secondOfDay % 60)};
}

// n must lie in 0..99; anything else would give characters that are not digits.
char* TwoDigits(char* p, int n) {
  p[0] = static_cast<char>('0' + n / 10);
  p[1] = static_cast<char>('0' + n % 10);
  return p + 2;
}

}  // namespace

char* IsoTimeWriter::WriteDateTime(DayText& day, char* p, int64_t seconds) {
  const int64_t nDay = FloorDiv(seconds, DAY_SECONDS);
  // The starting value INT64_MIN matches no real day, so the first call fills the text.
  if (nDay != day.nDay) {
    const CivilTime c = ToCivil(nDay * DAY_SECONDS);
    char* q = day.text;
    // Years outside 0..9999 cannot come from a 32-bit history time; they
    // are written in full.
    if (c.nYear >= 0 && c.nYear <= 9999) {
      const int year = static_cast<int>(c.nYear);
      q = TwoDigits(q, year / 100);
      q = TwoDigits(q, year % 100);
    } else {
      const std::string year = std::to_string(c.nYear);
      for (const char ch : year) *q++ = ch;
    }
    *q++ = '-';
    q = TwoDigits(q, c.nMonth);
    *q++ = '-';
    q = TwoDigits(q, c.nDay);
    *q++ = 'T';
    day.nLength = static_cast<size_t>(q - day.text);
    day.nDay = nDay;
  }
  // The kept text has no terminator, so its length has to be kept with it.
  std::memcpy(p, day.text, day.nLength);
  p += day.nLength;
  const int secondOfDay = static_cast<int>(seconds - nDay * DAY_SECONDS);
  p = TwoDigits(p, secondOfDay / 3600);
  *p++ = ':';
  p = TwoDigits(p, secondOfDay / 60 % 60);
  *p++ = ':';
  return TwoDigits(p, secondOfDay % 60);
}

char* IsoTimeWriter::WriteUtc(char* p, int64_t wallSeconds) {
  p = WriteDateTime(m_utcDay, p, wallSeconds);
  *p++ = 'Z';
  return p;
}

char* IsoTimeWriter::WriteLocal(char* p, int64_t wallSeconds, int32_t offsetSeconds) {
  // The offset is added before the split so that the date moves too: 23:30 UTC with offset 3600
  // becomes 00:30 on the next day.
  p = WriteDateTime(m_localDay, p, wallSeconds + offsetSeconds);
  // The sign is written apart from the digits: -12600 has magnitude 12600 and gives -03:30.
  const int32_t magnitude = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
  *p++ = offsetSeconds < 0 ? '-' : '+';
  p = TwoDigits(p, magnitude / 3600 % 100);
  *p++ = ':';
  p = TwoDigits(p, magnitude / 60 % 60);
  // Offsets of whole minutes are the rule; the local mean times of old
  // zone rules carry seconds too, written as a third part.
  if (magnitude % 60 != 0) {
    *p++ = ':';
    p = TwoDigits(p, magnitude % 60);
  }
  return p;
}

void AppendIsoUtc(std::string& out, int64_t wallSeconds) {
  char text[IsoTimeWriter::MAX_TEXT];
  IsoTimeWriter writer;
  out.append(text, static_cast<size_t>(writer.WriteUtc(text, wallSeconds) - text));
}

void AppendIsoLocal(std::string& out, int64_t wallSeconds, int32_t offsetSeconds) {
  char text[IsoTimeWriter::MAX_TEXT];
  IsoTimeWriter writer;
  out.append(text, static_cast<size_t>(writer.WriteLocal(text, wallSeconds, offsetSeconds) - text));
}

int32_t LocalOffsetCache::OffsetAt(int64_t wallSeconds) {
  // Second 1000 falls in quarter 1, which covers 900 to 1799; those two seconds are the ones
  // probed below.
  const int64_t quarter = FloorDiv(wallSeconds, QUARTER_SECONDS);
  if (quarter != m_nQuarter) {
    m_nQuarter = quarter;
    const int64_t first = quarter * QUARTER_SECONDS;
    m_nOffset = m_clock.LocalOffsetSeconds(first);
    m_bUniform = m_clock.LocalOffsetSeconds(first + QUARTER_SECONDS - 1) == m_nOffset;
  }
  return m_bUniform ? m_nOffset : m_clock.LocalOffsetSeconds(wallSeconds);
}
