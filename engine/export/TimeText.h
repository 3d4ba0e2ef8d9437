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
