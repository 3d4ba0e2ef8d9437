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
// scaled by one factor (at most 1.25), so the proportions stay.
void WidenToFitTexts(QWidget& window);
