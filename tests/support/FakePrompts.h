#pragma once

#include <deque>
#include <string>
#include <vector>

#include "storage/UserPrompts.h"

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
