#pragma once

#include <cstdint>
#include <string>

class IClock;

// Moments as ISO 8601 texts, written without the C library's formatting so
// that a whole history ring (100000 moments, two texts each) is quick.

// Appends "YYYY-MM-DDTHH:MM:SSZ", the UTC time of wallSeconds (seconds since
// 1970-01-01 00:00 UTC).
void AppendIsoUtc(std::string& out, int64_t wallSeconds);
// Appends "YYYY-MM-DDTHH:MM:SS+HH:MM", the local time of wallSeconds with the
// offset from UTC in effect then (daylight saving included); an offset that
// is not a whole number of minutes gets its seconds as well ("+HH:MM:SS").
void AppendIsoLocal(std::string& out, int64_t wallSeconds, int32_t offsetSeconds);

// Writes the same texts for many moments into a caller's buffer, keeping
// the date of the last day it wrote (twice, for UTC and for local time), so
// that consecutive moments of one day cost no calendar arithmetic.
class IsoTimeWriter {
 public:
  // Bytes a text may take: "-YYYYYYYYYYY-MM-DDTHH:MM:SS+HH:MM:SS".
  static constexpr size_t MAX_TEXT = 40;

  // Write at p and answer the end of what they wrote.
  char* WriteUtc(char* p, int64_t wallSeconds);
  char* WriteLocal(char* p, int64_t wallSeconds, int32_t offsetSeconds);

 private:
  struct DayText {
    int64_t nDay = INT64_MIN;  // days since 1970-01-01 of text
    char text[24];             // "YYYY-MM-DDT"
    size_t nLength = 0;
  };
  static char* WriteDateTime(DayText& day, char* p, int64_t seconds);

  DayText m_utcDay;
  DayText m_localDay;
};

// The local offset of many moments, asking the clock (the C library's time
// zone rules for the system clock) once per quarter hour of UTC rather than
// once per moment.  A quarter whose first and last second have the same
// offset has it throughout, since no zone changes its offset twice within
// fifteen minutes; in a quarter that holds a change every moment is asked
// for.
class LocalOffsetCache {
 public:
  explicit LocalOffsetCache(const IClock& clock) : m_clock(clock) {}
  int32_t OffsetAt(int64_t wallSeconds);

 private:
  static constexpr int64_t QUARTER_SECONDS = 900;

  const IClock& m_clock;
  int64_t m_nQuarter = INT64_MIN;  // quarter (wallSeconds / 900, rounded down) that the cache holds
  bool m_bUniform = false;         // the offset is the same throughout that quarter
  int32_t m_nOffset = 0;           // that offset, seconds east of UTC
};
