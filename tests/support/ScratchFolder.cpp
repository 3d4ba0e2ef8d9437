/*
 * Gives a test a temporary folder of its own, with helpers to write, read and find files in it; a
 * failed creation shows as an empty path.
 */
#include "tests/support/ScratchFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

ScratchFolder::ScratchFolder(const std::string& tag) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  std::string pattern = (ec ? std::string("/tmp") : base.string()) + "/quillmere-" + tag + "-" +
                        std::to_string(getpid()) + "-XXXXXX";
  // mkdtemp replaces the six X in place, so pattern then holds the real path.
  if (mkdtemp(pattern.data()) != nullptr) m_strPath = pattern;
}

ScratchFolder::~ScratchFolder() {
  if (m_strPath.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(m_strPath, ec);
}

std::string ScratchFolder::Write(const std::string& name, const std::string& text, mode_t mode) const {
  std::string path = File(name);
  // Written beside and renamed, so that a program never runs a half-written
  // script and a replaced file is never open for writing ("text file busy").
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // Done before the rename, so the file has its mode from the moment its final name shows it;
  // chmod, unlike open, ignores the umask.
  chmod(part.c_str(), mode);
  std::rename(part.c_str(), path.c_str());
  return path;
}

std::string ScratchFolder::Read(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool ScratchFolder::Exists(const std::string& name) const { return access(File(name).c_str(), F_OK) == 0; }
