#pragma once

#include <string>

class IUserPrompts;

// The opening sentence of every window's Quick Tips.
extern const char* const QUICK_TIPS_OPENING;

// The main window's Quick Tips text.
std::string MainWindowQuickTips();

// Shows a Quick Tips text in its message box (caption "Quick Tips", OK).
void ShowQuickTips(IUserPrompts& prompts, const std::string& text);
