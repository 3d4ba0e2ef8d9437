#pragma once

#include <deque>
#include <string>
#include <vector>

#include "ui/platform/FileChooser.h"

// Answers file dialogs from a script of paths ("" is Cancel) and records the
// initial names, extensions and file types it was shown with.
class FakeFileChooser final : public IFileChooser {
 public:
  struct Request {
    bool bSave;
    std::string initialName;
    std::string defaultExtension;
    std::vector<std::string> filters;  // empty: every file
  };

  std::string OpenFile(const std::string& initialName, const std::string& defaultExtension) override {
    return Next(false, initialName, defaultExtension, {});
  }
  std::string SaveFile(const std::string& initialName, const std::string& defaultExtension) override {
    return Next(true, initialName, defaultExtension, {});
  }
  std::string SaveFile(const std::string& initialName, const std::string& defaultExtension,
                       const std::vector<std::string>& filters) override {
    return Next(true, initialName, defaultExtension, filters);
  }

  std::deque<std::string> m_paths;
  std::vector<Request> m_requests;

 private:
  std::string Next(bool bSave, const std::string& initialName, const std::string& defaultExtension,
                   const std::vector<std::string>& filters) {
    m_requests.push_back({bSave, initialName, defaultExtension, filters});
    if (m_paths.empty()) return "";
    std::string path = m_paths.front();
    m_paths.pop_front();
    return path;
  }
};
