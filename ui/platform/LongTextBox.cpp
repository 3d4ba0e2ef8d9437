#include "ui/platform/LongTextBox.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Room the window manager's frame takes around a window, logical pixels.
constexpr int FRAME_ALLOWANCE_WIDTH = 16;
constexpr int FRAME_ALLOWANCE_HEIGHT = 48;

}  // namespace

int TitleBarWidth(const QString& title, const QFont& font) {
  QFont bold(font);
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  // Window managers draw titles in fonts of their own, often larger: a
  // quarter more, and room for an icon and three buttons of about two lines
  // each.
  return metrics.horizontalAdvance(title) * 5 / 4 + metrics.height() * 8;
}

LongTextBox::LongTextBox(const QString& caption, const QString& text, QWidget* parent) : QDialog(parent) {
  setObjectName("longTextBox");
  setWindowTitle(caption);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  m_pText = new QLabel;
  m_pText->setObjectName("text");
  m_pText->setTextFormat(Qt::PlainText);
  m_pText->setWordWrap(false);
  m_pText->setText(text);
  m_pText->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_pText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  const int margin = style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
  m_pText->setContentsMargins(margin, margin, margin, margin);

  m_pScroll = new QScrollArea;
  m_pScroll->setObjectName("scrollArea");
  m_pScroll->setFrameShape(QFrame::NoFrame);
  m_pScroll->setWidgetResizable(true);
  m_pScroll->setWidget(m_pText);
  m_pScroll->setBackgroundRole(QPalette::Window);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setObjectName("okButton");
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pScroll, 1);
  layout->addWidget(buttons);
  ok->setFocus();
  FitToScreen();
}

QString LongTextBox::Text() const { return m_pText->text(); }

void LongTextBox::FitToScreen() {
  // The whole text when it fits; else the available area, and the scroll
  // bars take the rest.
  const QSize natural = m_pText->sizeHint();
  const QMargins margins = layout()->contentsMargins();
  const int buttonsHeight = layout()->itemAt(1)->sizeHint().height() + layout()->spacing();
  const QRect available = screen()->availableGeometry();
  const int maxWidth = std::max(200, available.width() - FRAME_ALLOWANCE_WIDTH);
  const int maxHeight = std::max(150, available.height() - FRAME_ALLOWANCE_HEIGHT);
  const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  int width = natural.width() + margins.left() + margins.right();
  int height = natural.height() + margins.top() + margins.bottom() + buttonsHeight;
  const bool bTooWide = width > maxWidth;
  const bool bTooTall = height > maxHeight;
  if (bTooWide) height += scrollBar;
  if (bTooTall) width += scrollBar;
  width = std::clamp(std::max(width, TitleBarWidth(windowTitle(), font())), 0, maxWidth);
  height = std::min(height, maxHeight);
  resize(width, height);
}

void LongTextBox::keyPressEvent(QKeyEvent* event) {
  // Escape is this box's OK, as in every box with an OK button only.
  if (event->key() == Qt::Key_Escape) {
    accept();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}
