/*
 * Converts font metrics to pixels for window layout and adapts laid-out windows to their texts and
 * to the screen. FittingDialogUnits comes first: it tries the application font, then smaller ones,
 * and yields the units to place controls with. WidenToFitTexts and ScrollIfLargerThanScreen work
 * on the geometry of existing direct children, so they belong after the layout. Widening comes
 * before scrolling, which moves the controls out of the window's direct children. The screen
 * limits all come from AvailableClientSize.
 */
#include "ui/platform/DialogUnits.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Room the window manager's frame takes around a window (title bar and
// borders), logical pixels.
constexpr int FRAME_ALLOWANCE_WIDTH = 16;
constexpr int FRAME_ALLOWANCE_HEIGHT = 48;

// a times b divided by c, rounded to the nearest integer.
int MulDiv(int a, int b, int c) {
  // Adding half the divisor rounds halves up for non-negative input: 7 units at base 6 over 4 give
  // (84 + 4) / 8 = 11 for 10.5. The product is long long so that it cannot overflow int.
  return static_cast<int>((static_cast<long long>(a) * b * 2 + c) / (2LL * c));
}

}  // namespace

DialogUnits::DialogUnits() : DialogUnits(QApplication::font()) {}

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  // The average width is taken over the 52 Latin letters, rounded.
  const int width = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // Dividing by 26 leaves twice the average, so adding 1 before halving rounds it: 390 pixels give
  // 15, then 8 for an average of 7.5.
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
  if (window.width() > 0) {
    const int availableWidth = AvailableClientSize(window).width();
    // The outer max keeps a window that is already wider than the screen area from being narrowed;
    // the factor is then 1.0 and nothing moves.
    factor = std::max(1.0, std::min(factor, double(availableWidth) / window.width()));
  }
  if (factor == 1.0) return;
  auto scale = [factor](int n) { return static_cast<int>(std::lround(n * factor)); };
  for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const QRect r = child->geometry();
    // Both edges are scaled, not the width, so children that touch still touch. At factor 1.2, x
    // 13 and width 14 give edges 16 and 32, and a neighbour at 27 also starts at 32; a scaled
    // width of 17 would overlap it. QRect::right() is x + width - 1, hence the + 1.
    child->setGeometry(scale(r.x()), r.y(), scale(r.right() + 1) - scale(r.x()), r.height());
  }
  // Equal limits mean a fixed width, which a plain resize could not change.
  if (window.minimumWidth() == window.maximumWidth()) {
    window.setFixedWidth(scale(window.width()));
  } else {
    window.resize(scale(window.width()), window.height());
  }
}

QSize AvailableClientSize(const QWidget& window) {
  const QScreen* screen = window.screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  // Without any screen the area is so large that ordinary windows count as fitting.
  if (screen == nullptr) return {1 << 20, 1 << 20};
  const QRect available = screen->availableGeometry();
  return {available.width() - FRAME_ALLOWANCE_WIDTH, available.height() - FRAME_ALLOWANCE_HEIGHT};
}

DialogUnits FittingDialogUnits(QWidget& window, int widthDu, int heightDu, QSize extra) {
  const QSize available = AvailableClientSize(window);
  return FittingDialogUnits(window, widthDu, heightDu, extra, QRect(QPoint(0, 0), available));
}

DialogUnits FittingDialogUnits(QWidget& window, int widthDu, int heightDu, QSize extra,
                               const QRect& available) {
  const QFont base = QApplication::font();
  auto fits = [&](const DialogUnits& du) {
    const QSize need = du.Size(widthDu, heightDu) + extra;
    return need.width() <= available.width() && need.height() <= available.height();
  };
  DialogUnits du(base);
  if (fits(du)) return du;
  // Smaller fonts in steps of 2 %: dialog units follow the font's metrics,
  // which do not shrink in proportion.
  const double size = base.pointSizeF() > 0 ? base.pointSizeF() : base.pixelSize();
  QFont font = base;
  // Steps 1 to 20 give 98 % down to 60 %, each taken from the base size. The tolerance keeps
  // rounding errors from dropping the last step. If even that does not fit, its font and units are
  // still used.
  for (int step = 1; 1.0 - 0.02 * step >= MIN_FIT_SCALE - 1e-9; ++step) {
    const double scale = 1.0 - 0.02 * step;
    if (base.pointSizeF() > 0) {
      font.setPointSizeF(size * scale);
    } else {
      font.setPixelSize(std::max(1, static_cast<int>(size * scale)));
    }
    du = DialogUnits(font);
    if (fits(du)) break;
  }
  // The window must carry the font that the units were measured with, or its texts would not match
  // the layout.
  window.setFont(font);
  return du;
}

void ScrollIfLargerThanScreen(QWidget& window) {
  const QSize available = AvailableClientSize(window);
  const QSize size = window.size().expandedTo(window.minimumSize());
  if (size.width() <= available.width() && size.height() <= available.height()) return;
  const QSize fitted = size.boundedTo(available);
  auto* scroll = new QScrollArea;
  scroll->setObjectName("windowScrollArea");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(false);
  if (auto* main = qobject_cast<QMainWindow*>(&window)) {
    // Taking the widget out first keeps it alive: setCentralWidget deletes the central widget it
    // replaces.
    QWidget* client = main->takeCentralWidget();
    scroll->setWidget(client);
    main->setCentralWidget(scroll);
    main->setFixedSize(fitted);
    return;
  }
  // The controls move into one page of the window's designed size, in
  // their order, so that the Tab order stays.
  auto* page = new QWidget;
  page->setObjectName("windowPage");
  page->setFixedSize(window.size());
  const QList<QWidget*> children = window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (QWidget* child : children) {
    if (child->isWindow()) continue;
    // setParent hides a widget and moves it to the new parent's origin, so visibility and geometry
    // are read before it and restored after.
    const bool bHidden = child->isHidden();
    const QRect geometry = child->geometry();
    child->setParent(page);
    child->setGeometry(geometry);
    child->setVisible(!bHidden);
  }
  scroll->setWidget(page);
  scroll->setParent(&window);
  scroll->setGeometry(0, 0, fitted.width(), fitted.height());
  scroll->show();
  window.setFixedSize(fitted);
}
