#pragma once

#include <string>

// The platform's file dialogs.  An initial name is a folder and a file name,
// where the file name may be a pattern such as "*.qgf" that the dialog then
// lists.  Both answer the chosen path, or "" when the user cancels.
class IFileChooser {
 public:
  virtual ~IFileChooser() = default;
  // Open dialog; the chosen file must exist.
  virtual std::string OpenFile(const std::string& initialName, const std::string& defaultExtension) = 0;
  // Save dialog; asks before an existing file is overwritten.
  virtual std::string SaveFile(const std::string& initialName, const std::string& defaultExtension) = 0;
};
