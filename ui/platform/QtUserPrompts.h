#pragma once

#include <QPointer>
#include <QWidget>

#include "storage/UserPrompts.h"

// Message boxes with QMessageBox.
class QtUserPrompts final : public IUserPrompts {
 public:
  explicit QtUserPrompts(QWidget* parent = nullptr) : m_parent(parent) {}
  PromptAnswer Show(const std::string& text, const std::string& caption, PromptIcon icon,
                    PromptButtons buttons) override;

 private:
  QPointer<QWidget> m_parent;
};
