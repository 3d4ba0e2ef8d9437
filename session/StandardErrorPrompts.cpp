/*
 * Prints a prompt's text to standard error and answers ok at once, ignoring caption, icon and
 * buttons.
 */
#include "session/StandardErrorPrompts.h"

#include <cstdio>

PromptAnswer StandardErrorPrompts::Show(const std::string& text, const std::string& /*caption*/,
                                        PromptIcon /*icon*/, PromptButtons /*buttons*/) {
  std::fprintf(stderr, "quillmere: %s\n", text.c_str());
  return PromptAnswer::ok;
}
