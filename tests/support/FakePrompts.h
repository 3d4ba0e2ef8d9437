#pragma once

#include <deque>
#include <functional>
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
    if (m_whileShown) m_whileShown(m_shown.back());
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

  // Runs while a box is shown, before it is answered: a test's stand-in for
  // the time the user takes (a nested event loop, say).
  std::function<void(const Shown&)> m_whileShown;
  std::deque<PromptAnswer> m_answers;
  std::vector<Shown> m_shown;
};
