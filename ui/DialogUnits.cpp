#include "ui/DialogUnits.h"

#include <QApplication>
#include <QFontMetrics>

namespace {

// a times b divided by c, rounded to the nearest integer.
int MulDiv(int a, int b, int c) { return static_cast<int>((static_cast<long long>(a) * b * 2 + c) / (2 * c)); }

}  // namespace

DialogUnits::DialogUnits() : DialogUnits(QApplication::font()) {}

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  // The average width is taken over the 52 Latin letters, rounded.
  const int width = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  m_nBaseX = (width / 26 + 1) / 2;
  m_nBaseY = metrics.height();
}

int DialogUnits::X(int units) const { return MulDiv(units, m_nBaseX, 4); }

int DialogUnits::Y(int units) const { return MulDiv(units, m_nBaseY, 8); }
