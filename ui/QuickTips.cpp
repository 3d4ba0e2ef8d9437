/*
 * Holds the opening sentence that Quick Tips texts share, builds the main window's text on it, and
 * hands a finished text to the prompts for display.
 */
#include "ui/QuickTips.h"

#include "storage/UserPrompts.h"

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be private to its source file.
const char* const QUICK_TIPS_OPENING =
    "Hovering the mouse over the various controls and readouts provides \"Tool Tips\".";

// The 5.8 days follow from the other two figures: 100,000 events at 5 seconds are 500,000 seconds,
// and a day has 86,400. Change the three together.
std::string MainWindowQuickTips() {
  return std::string(QUICK_TIPS_OPENING) +
         "\n\n"
         "The target buttons on the right (Remove, Properties, Graph and Clear History) act on\n"
         "the target selected in the list, and are enabled only while a target is selected.\n"
         "Click a target's \"Disabled\" check box to select it; double-click it to switch the\n"
         "target on or off. Disabled targets are not pinged while the group is running.\n"
         "\n"
         "Click the headings of the third to the seventh column to change what they show.\n"
         "\n"
         "Event Logging:\n"
         "Each target keeps a circular log of 100,000 events of six kinds: Good Ping, Bad Ping,\n"
         "Enabled, Run, Disabled and Stop. At the shortest ping interval of 5 seconds the log\n"
         "fills up in about 5.8 days; from then on the oldest events are overwritten, so choose\n"
         "a longer ping rate for long-term logging. The ping rate and the other properties are\n"
         "set when a target is created: press F1 in the \"Add Target\" dialog to learn more.";
}

void ShowQuickTips(IUserPrompts& prompts, const std::string& text) {
  prompts.Show(text, "Quick Tips", PromptIcon::none, PromptButtons::ok);
}
