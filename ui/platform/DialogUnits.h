#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

class QWidget;

// Converts dialog units to pixels for a font, as dialog templates define
// them: a horizontal unit is a quarter of the font's average character width,
// a vertical unit an eighth of its character height.  Laying windows out in
// these units keeps their designed proportions on any font and scale.
class DialogUnits {
 public:
  // The application font.
  DialogUnits();
  explicit DialogUnits(const QFont& font);

  int X(int units) const;
  int Y(int units) const;
  QSize Size(int width, int height) const { return {X(width), Y(height)}; }
  QRect Rect(int x, int y, int width, int height) const { return {X(x), Y(y), X(width), Y(height)}; }

  int BaseX() const { return m_nBaseX; }
  int BaseY() const { return m_nBaseY; }

 private:
  int m_nBaseX;  // average character width in pixels
  int m_nBaseY;  // character height in pixels
};

// Widens a window laid out in dialog units just enough that the text of
// every label and button fits, when the font's letters run wider than its
// average suggests: every child's x and width, and the window's width, are
// scaled by one factor (at most 1.25, and never past the width of the
// screen's available area), so the proportions stay.
void WidenToFitTexts(QWidget& window);

// The smallest share of the application font's size that a window is
// shrunk to so that it fits the screen.
constexpr double MIN_FIT_SCALE = 0.6;

// The dialog units to lay out window in, when its design is widthDu x
// heightDu units plus extra pixels that do not scale with the units (a menu
// bar, say).  When the window would not fit the available area of its
// screen (with its frame), its font is made smaller, down to MIN_FIT_SCALE
// of the application font, until it fits, and the units are those of that
// font; else they are the application font's.
DialogUnits FittingDialogUnits(QWidget& window, int widthDu, int heightDu, QSize extra = {});

// The same for a given available area, for windows that are not yet on a screen.
DialogUnits FittingDialogUnits(QWidget& window, int widthDu, int heightDu, QSize extra,
                               const QRect& available);

// Makes a window laid out in dialog units that is still larger than the
// available area of its screen scroll: its controls (a main window's
// central widget) move into a scroll area, and the window is made as large
// as the area allows.  Nothing changes for a window that fits.
void ScrollIfLargerThanScreen(QWidget& window);

// The area a window may take on its screen, less the room of the window
// manager's frame.
QSize AvailableClientSize(const QWidget& window);
