#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QScrollArea;

// A message box for a long text whose lines are broken by hand: the text as
// plain text, each line as it is (never wrapped again), in a box wide and
// tall enough for it, and scrolling where the screen's available area is
// too small.  One OK button, which Enter, Space and Escape press.
class LongTextBox final : public QDialog {
  Q_OBJECT

 public:
  LongTextBox(const QString& caption, const QString& text, QWidget* parent = nullptr);

  QString Text() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FitToScreen();

  QLabel* m_pText;
  QScrollArea* m_pScroll;
};

// The smallest width of a window whose title the window manager should
// show whole: the title in a bold font, with room for the title bar's icon
// and buttons.
int TitleBarWidth(const QString& title, const QFont& font);
