#pragma once

#include <string>
#include <vector>

// The platform's file dialogs.  An initial name is a folder and a file name,
// where the file name may be a pattern such as "*.qgf" that the dialog then
// lists.  Each answers the chosen path, or "" when the user cancels.
class IFileChooser {
 public:
  virtual ~IFileChooser() = default;
  // Open dialog; the chosen file must exist.
  virtual std::string OpenFile(const std::string& initialName, const std::string& defaultExtension) = 0;
  // Save dialog; asks before an existing file is overwritten.
  virtual std::string SaveFile(const std::string& initialName, const std::string& defaultExtension) = 0;
  // The same, offering the file types of filters, each a description with
  // its patterns as Qt writes them ("CSV files (*.csv)"); the first is
  // chosen when the dialog opens.
  virtual std::string SaveFile(const std::string& initialName, const std::string& defaultExtension,
                               const std::vector<std::string>& filters) = 0;
};
