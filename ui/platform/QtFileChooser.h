/*
 * Declares the QFileDialog version of the file chooser interface, which keeps only the parent
 * widget for its dialogs.
 */
#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/platform/FileChooser.h"

// File dialogs with QFileDialog.
class QtFileChooser final : public IFileChooser {
 public:
  explicit QtFileChooser(QWidget* parent = nullptr) : m_parent(parent) {}
  std::string OpenFile(const std::string& initialName, const std::string& defaultExtension) override;
  std::string SaveFile(const std::string& initialName, const std::string& defaultExtension) override;
  std::string SaveFile(const std::string& initialName, const std::string& defaultExtension,
                       const std::vector<std::string>& filters) override;

 private:
  // Not owned; it becomes null when the widget is destroyed, and later dialogs then open without a
  // parent.
  QPointer<QWidget> m_parent;
};
