#pragma once

#include <deque>
#include <string>
#include <vector>

#include "storage/UserPrompts.h"
#include "ui/FileChooser.h"

// Records every message box and answers from a script: the next scripted
// answer, or the box's first button (Ok, Yes) when the script is empty.
class FakePrompts final : public IUserPrompts {
 public:
  struct Shown {
    std::string text;
    std::string caption;
    PromptIcon icon;
    PromptButtons buttons;
  };

  PromptAnswer Show(const std::string& text, const std::string& caption, PromptIcon icon,
                    PromptButtons buttons) override {
    m_shown.push_back({text, caption, icon, buttons});
    if (!m_answers.empty()) {
      const PromptAnswer answer = m_answers.front();
      m_answers.pop_front();
      return answer;
    }
    return buttons == PromptButtons::ok ? PromptAnswer::ok : PromptAnswer::yes;
  }

  // Texts of the boxes shown so far.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Shown& s : m_shown) texts.push_back(s.text);
    return texts;
  }

  std::deque<PromptAnswer> m_answers;
  std::vector<Shown> m_shown;
};

// Answers file dialogs from a script of paths ("" is Cancel) and records the
// initial names and extensions it was shown with.
class FakeFileChooser final : public IFileChooser {
 public:
  struct Request {
    bool bSave;
    std::string initialName;
    std::string defaultExtension;
  };

  std::string OpenFile(const std::string& initialName, const std::string& defaultExtension) override {
    return Next(false, initialName, defaultExtension);
  }
  std::string SaveFile(const std::string& initialName, const std::string& defaultExtension) override {
    return Next(true, initialName, defaultExtension);
  }

  std::deque<std::string> m_paths;
  std::vector<Request> m_requests;

 private:
  std::string Next(bool bSave, const std::string& initialName, const std::string& defaultExtension) {
    m_requests.push_back({bSave, initialName, defaultExtension});
    if (m_paths.empty()) return "";
    std::string path = m_paths.front();
    m_paths.pop_front();
    return path;
  }
};
