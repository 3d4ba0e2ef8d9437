#include "ui/platform/QtUserPrompts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMessageBox>

#include "engine/target/StoredText.h"
#include "ui/platform/LongTextBox.h"

namespace {

QMessageBox::Icon IconOf(PromptIcon icon) {
  switch (icon) {
    case PromptIcon::question: return QMessageBox::Question;
    case PromptIcon::warning: return QMessageBox::Warning;
    case PromptIcon::information: return QMessageBox::Information;
    case PromptIcon::error: return QMessageBox::Critical;
    case PromptIcon::none: break;
  }
  return QMessageBox::NoIcon;
}

// Texts may quote names read from files written elsewhere.
QString Shown(const std::string& text) { return QString::fromStdString(StoredTextToUtf8(text)); }

// Keeps a question from being answered by Escape or the close box: QMessageBox
// would take either as No.
class AnswerOnlyByButtons final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->matches(QKeySequence::Cancel) || key->key() == Qt::Key_Escape) return true;
    }
    // The box ends through its buttons (QDialog::done hides it), never by a close.
    if (event->type() == QEvent::Close) {
      event->ignore();
      return true;
    }
    return false;
  }
};

}  // namespace

QWidget* QtUserPrompts::Parent() const {
  // A box stacks over the dialog that asks (the properties dialog, say), not
  // under it beside the main window.
  QWidget* parent = QApplication::activeModalWidget();
  if (parent == nullptr) parent = m_parent ? m_parent.data() : QApplication::activeWindow();
  return parent;
}

PromptAnswer QtUserPrompts::Show(const std::string& text, const std::string& caption, PromptIcon icon,
                                 PromptButtons buttons) {
  QMessageBox box(IconOf(icon), Shown(caption), QString(), QMessageBox::NoButton, Parent());
  box.setTextFormat(Qt::PlainText);
  box.setText(Shown(text));
  AnswerOnlyByButtons answerOnlyByButtons;
  switch (buttons) {
    case PromptButtons::ok: box.setStandardButtons(QMessageBox::Ok); break;
    case PromptButtons::yesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setWindowFlags((box.windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) &
                         ~Qt::WindowCloseButtonHint);
      box.installEventFilter(&answerOnlyByButtons);
      break;
    case PromptButtons::yesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      box.setEscapeButton(QMessageBox::Cancel);
      break;
  }
  // The window manager shows the whole caption: the box is at least as wide
  // as its title bar needs (QMessageBox sizes itself to its layout).
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()); grid != nullptr && !caption.empty()) {
    const int width = TitleBarWidth(box.windowTitle(), box.font());
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  grid->columnCount());
  }
  switch (box.exec()) {
    case QMessageBox::Yes: return PromptAnswer::yes;
    case QMessageBox::No: return PromptAnswer::no;
    case QMessageBox::Cancel: return PromptAnswer::cancel;
    default: return PromptAnswer::ok;
  }
}

void QtUserPrompts::ShowText(const std::string& text, const std::string& caption) {
  LongTextBox box(Shown(caption), Shown(text), Parent());
  box.exec();
}
