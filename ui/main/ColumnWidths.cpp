/*
 * Converts column widths between pixels and the settings text, which counts them in average
 * characters of the list's font. Reading tells the two stored forms apart by the marker and gives
 * 0 for an entry it cannot use, so one bad entry costs only its own column.
 */
#include "ui/main/ColumnWidths.h"

#include <QFontMetricsF>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace {

// Marks the text of widths in characters.
const QString MARKER = QStringLiteral("chars:");
// Two decimals keep a width to a fraction of a pixel at any font size.
constexpr int DECIMALS = 2;
// More characters than this is taken for a damaged setting.
constexpr double MAX_CHARS = 1000;

}  // namespace

double AverageCharWidth(const QFont& font) {
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  const double width = QFontMetricsF(font).horizontalAdvance(letters) / double(letters.size());
  // Never 0, because ColumnWidthsText divides by this value.
  return width > 0 ? width : 1;
}

StoredColumnWidths ReadColumnWidths(const QString& text, int nColumns, double charWidth) {
  StoredColumnWidths stored;
  stored.widths.assign(static_cast<size_t>(std::max(nColumns, 0)), 0);
  QString numbers = text.trimmed();
  if (numbers.isEmpty()) return stored;
  stored.bPixels = !numbers.startsWith(MARKER);
  if (!stored.bPixels) numbers = numbers.mid(MARKER.size());
  const QStringList entries = numbers.split(',');
  // Missing entries keep their 0; surplus ones are ignored.
  for (int c = 0; c < nColumns && c < entries.size(); ++c) {
    const QString entry = entries[c].trimmed();
    bool bNumber = false;
    int width = 0;
    if (stored.bPixels) {
      width = entry.toInt(&bNumber);
      if (!bNumber || width < 1 || width > MAX_COLUMN_WIDTH) width = 0;
    } else {
      const double chars = entry.toDouble(&bNumber);
      if (bNumber && std::isfinite(chars) && chars > 0 && chars <= MAX_CHARS) {
        // At 6.5 pixels a character, 8.46 gives 54.99, rounded to 55. The lower bound keeps a tiny
        // width from becoming 0, which means none.
        width = std::clamp(int(std::lround(chars * charWidth)), 1, MAX_COLUMN_WIDTH);
      }
    }
    stored.widths[static_cast<size_t>(c)] = width;
  }
  return stored;
}

QString ColumnWidthsText(const std::vector<int>& widths, double charWidth) {
  QStringList entries;
  // QString::number writes a decimal point in any locale, so a comma can only separate entries.
  for (const int width : widths) entries << QString::number(width / charWidth, 'f', DECIMALS);
  return MARKER + entries.join(',');
}
