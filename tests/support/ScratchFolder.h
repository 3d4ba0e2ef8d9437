#pragma once

#include <sys/types.h>

#include <string>

// A fresh folder under the temporary folder ("quillmere-<tag>-<pid>-XXXXXX"),
// removed with everything in it when the object goes.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& tag);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Empty when the folder could not be made.
  const std::string& Path() const { return m_strPath; }
  std::string File(const std::string& name) const { return m_strPath + "/" + name; }
  // Writes text to the file name (replacing it) with mode; returns its path.
  std::string Write(const std::string& name, const std::string& text, mode_t mode = 0644) const;
  // The whole content of the file name; "" when it is missing.
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::string m_strPath;  // absolute path of the folder
};
