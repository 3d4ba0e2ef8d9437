#include "ui/platform/DateTimeText.h"

#include <QRegularExpression>

QString DateTimeText(const QDateTime& dateTime, const QLocale& locale) {
  // The short date format gives the locale's order; a shorter year in it
  // becomes a four-digit one.
  QString dateFormat = locale.dateFormat(QLocale::ShortFormat);
  static const QRegularExpression shortYear("(?<!y)y{1,3}(?!y)");
  dateFormat.replace(shortYear, "yyyy");
  // The long time format has the seconds; its time zone name is dropped.
  QString timeFormat = locale.timeFormat(QLocale::LongFormat);
  static const QRegularExpression zone(R"(\s*\bt+\b\s*)");
  timeFormat.remove(zone);
  return locale.toString(dateTime.date(), dateFormat) + ' ' +
         locale.toString(dateTime.time(), timeFormat.trimmed());
}
