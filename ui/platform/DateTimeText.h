#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// A date and time as the readouts show them: the locale's order of day,
// month and year with a four-digit year, and the time with seconds, without
// a time zone name ("12/22/2026 4:23:05 AM" in American English,
// "22.12.2026 04:23:05" in German).  The value is shown as it is given,
// with no conversion between time zones.
QString DateTimeText(const QDateTime& dateTime, const QLocale& locale = QLocale());
