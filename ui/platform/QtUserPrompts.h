#pragma once

#include <QPointer>
#include <QWidget>

#include "storage/UserPrompts.h"

// Message boxes with QMessageBox; long texts in a LongTextBox.  Texts are
// shown as plain text (never read as markup), stored 8-bit texts that are
// not UTF-8 are decoded as Windows-1252, a box is wide enough for its
// caption, and a Yes/No question can be answered only by its buttons.
class QtUserPrompts final : public IUserPrompts {
 public:
  explicit QtUserPrompts(QWidget* parent = nullptr) : m_parent(parent) {}
  PromptAnswer Show(const std::string& text, const std::string& caption, PromptIcon icon,
                    PromptButtons buttons) override;
  void ShowText(const std::string& text, const std::string& caption) override;

 private:
  // The window a box stacks over.
  QWidget* Parent() const;

  QPointer<QWidget> m_parent;
};
