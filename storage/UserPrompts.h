#pragma once

#include <string>

// The icon of a message box.
enum class PromptIcon { none, question, warning, information, error };
// The buttons of a message box.
enum class PromptButtons { ok, yesNo, yesNoCancel };
// The button the user pressed (closing the box counts as the box's escape
// button: Ok for an Ok box, No for Yes/No, Cancel for Yes/No/Cancel).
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
};
