#pragma once

#include <cstdint>

class IClock;

// A date and time as an OLE automation date: days since midnight of
// 1899-12-30 with the time of day as the fraction, here always local time,
// together with a status.  This is the form target files store.
struct OleDateTime {
  enum Status : int32_t { valid = 0, invalid = 1, null = 2 };

  int32_t m_status = valid;
  double m_dt = 0.0;

  // The current local date and time by clock.
  static OleDateTime Now(const IClock& clock);
  // The local date and time (clock's offset from UTC at that moment) of a
  // moment given in seconds since 1970 UTC.
  static OleDateTime FromWallSeconds(int64_t wallSeconds, const IClock& clock);

  bool operator==(const OleDateTime&) const = default;
};

// Days between 1899-12-30 and 1970-01-01.
constexpr double OLE_DAYS_TO_UNIX_EPOCH = 25569.0;
