#pragma once

#include <string>

// The icon of a message box.
enum class PromptIcon { none, question, warning, information, error };
// The buttons of a message box.
enum class PromptButtons { ok, yesNo, yesNoCancel };
// The button the user pressed.  Closing a box (Escape, the close box) counts
// as Ok for an Ok box and Cancel for Yes/No/Cancel; a Yes/No question is
// answered only by its buttons.
enum class PromptAnswer { ok, yes, no, cancel };

// Message boxes and questions, with their exact texts, captions, icons and
// buttons.  Storage and the dialogs speak to the user only through this, so
// that every message can be checked, and every answer scripted, without a
// display.
class IUserPrompts {
 public:
  virtual ~IUserPrompts() = default;
  virtual PromptAnswer Show(const std::string& text, const std::string& caption, PromptIcon icon,
                            PromptButtons buttons) = 0;
  // A long text whose lines are broken by hand (the Quick Tips), with an OK
  // button and no icon.  The real prompts show its lines as they are, never
  // wrapped again; by default it is a message box like any other.
  virtual void ShowText(const std::string& text, const std::string& caption) {
    Show(text, caption, PromptIcon::none, PromptButtons::ok);
  }
};
