/*
 * Runs a modal QFileDialog for opening or saving and turns its result into a path string. The
 * public methods differ only in the accept mode and filters they hand to Choose, which sets up,
 * runs and reads the dialog.
 */
#include "ui/platform/QtFileChooser.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace {

std::string Choose(QWidget* parent, const std::string& initialName, const std::string& defaultExtension,
                   QFileDialog::AcceptMode mode, const std::vector<std::string>& filters = {}) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(mode);
  dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QString::fromStdString(defaultExtension));
  const QFileInfo initial(QString::fromStdString(initialName));
  dialog.setDirectory(initial.absolutePath());
  const QString name = initial.fileName();
  if (name.contains('*') || name.contains('?')) {
    // A pattern lists the files it matches, as the initial name of the dialog.
    dialog.setNameFilters({name, QFileDialog::tr("All files (*)")});
  } else {
    if (!filters.empty()) {
      QStringList shown;
      for (const std::string& filter : filters) shown << QString::fromStdString(filter);
      dialog.setNameFilters(shown);
      dialog.selectNameFilter(shown.front());
    }
    // A plain name is preselected; an initial name that ends in a slash has none, so only the
    // folder is set.
    if (!name.isEmpty()) dialog.selectFile(name);
  }
  // Cancelling and an empty selection both give "", so callers need to test for one value only.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return "";
  return dialog.selectedFiles().front().toStdString();
}

}  // namespace

std::string QtFileChooser::OpenFile(const std::string& initialName, const std::string& defaultExtension) {
  return Choose(m_parent, initialName, defaultExtension, QFileDialog::AcceptOpen);
}

std::string QtFileChooser::SaveFile(const std::string& initialName, const std::string& defaultExtension) {
  return Choose(m_parent, initialName, defaultExtension, QFileDialog::AcceptSave);
}

std::string QtFileChooser::SaveFile(const std::string& initialName, const std::string& defaultExtension,
                                    const std::vector<std::string>& filters) {
  return Choose(m_parent, initialName, defaultExtension, QFileDialog::AcceptSave, filters);
}
