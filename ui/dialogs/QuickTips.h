#pragma once

#include <string>

class IUserPrompts;

// The opening sentence of every window's Quick Tips.
extern const char* const QUICK_TIPS_OPENING;

// The Quick Tips texts (F1) of the three windows that have them.
std::string MainWindowQuickTips();
std::string TargetDialogQuickTips();
std::string GraphWindowQuickTips();

// Shows a Quick Tips text in its message box (caption "Quick Tips", OK).
void ShowQuickTips(IUserPrompts& prompts, const std::string& text);
