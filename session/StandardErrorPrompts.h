#pragma once

#include <string>

#include "storage/UserPrompts.h"

// Message boxes as lines on standard error ("quillmere: TEXT"), for a
// program that runs without a window.  Every box answers Ok: a question is
// never taken for a Yes.
class StandardErrorPrompts final : public IUserPrompts {
 public:
  PromptAnswer Show(const std::string& text, const std::string& caption, PromptIcon icon,
                    PromptButtons buttons) override;
};
