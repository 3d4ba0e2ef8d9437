#include "ui/platform/QtUserPrompts.h"

#include <QApplication>
#include <QMessageBox>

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

}  // namespace

PromptAnswer QtUserPrompts::Show(const std::string& text, const std::string& caption, PromptIcon icon,
                                 PromptButtons buttons) {
  // A box stacks over the dialog that asks (the properties dialog, say), not
  // under it beside the main window.
  QWidget* parent = QApplication::activeModalWidget();
  if (parent == nullptr) parent = m_parent ? m_parent.data() : QApplication::activeWindow();
  QMessageBox box(IconOf(icon), QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::NoButton, parent);
  switch (buttons) {
    case PromptButtons::ok: box.setStandardButtons(QMessageBox::Ok); break;
    case PromptButtons::yesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setEscapeButton(QMessageBox::No);
      break;
    case PromptButtons::yesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      box.setEscapeButton(QMessageBox::Cancel);
      break;
  }
  switch (box.exec()) {
    case QMessageBox::Yes: return PromptAnswer::yes;
    case QMessageBox::No: return PromptAnswer::no;
    case QMessageBox::Cancel: return PromptAnswer::cancel;
    default: return PromptAnswer::ok;
  }
}
