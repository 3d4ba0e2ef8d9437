#include "ui/platform/DialogUnits.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

namespace {

// a times b divided by c, rounded to the nearest integer.
int MulDiv(int a, int b, int c) {
  return static_cast<int>((static_cast<long long>(a) * b * 2 + c) / (2 * c));
}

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

void WidenToFitTexts(QWidget& window) {
  double factor = 1.0;
  for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    int need = 0;
    if (auto* push = qobject_cast<QPushButton*>(child)) {
      // A push button's size hint has a minimum width of its own: only its
      // text and the frame around it count.
      need = push->fontMetrics().horizontalAdvance(push->text()) + push->fontMetrics().averageCharWidth() * 2;
    } else if (qobject_cast<QLabel*>(child) != nullptr || qobject_cast<QAbstractButton*>(child) != nullptr) {
      need = child->sizeHint().width();
    }
    if (child->width() > 0) factor = std::max(factor, double(need) / child->width());
  }
  factor = std::min(factor, 1.25);
  if (factor == 1.0) return;
  auto scale = [factor](int n) { return static_cast<int>(n * factor + 0.5); };
  for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const QRect r = child->geometry();
    child->setGeometry(scale(r.x()), r.y(), scale(r.right() + 1) - scale(r.x()), r.height());
  }
  if (window.minimumWidth() == window.maximumWidth()) {
    window.setFixedWidth(scale(window.width()));
  } else {
    window.resize(scale(window.width()), window.height());
  }
}
