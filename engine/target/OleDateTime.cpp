/*
 * Turns UTC seconds into a local OLE date: local noon on 1970-01-02 is 129600 s, stored as 25569 +
 * 1.5 = 25570.5.
 */
#include "engine/target/OleDateTime.h"

#include "engine/Clock.h"

OleDateTime OleDateTime::Now(const IClock& clock) { return FromWallSeconds(clock.WallSeconds(), clock); }

OleDateTime OleDateTime::FromWallSeconds(int64_t wallSeconds, const IClock& clock) {
  const int64_t local = wallSeconds + clock.LocalOffsetSeconds(wallSeconds);
  OleDateTime date;
  date.m_dt = OLE_DAYS_TO_UNIX_EPOCH + static_cast<double>(local) / 86400.0;
  return date;
}
