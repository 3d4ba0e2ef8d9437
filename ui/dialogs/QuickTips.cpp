/*
 * Holds the help texts of the main window, the target dialog and the graph window, and passes a
 * chosen text to the prompts. The three functions build their text the same way: the shared
 * opening sentence, a blank line, then fixed paragraphs. They keep no state, so they can be called
 * in any order.
 */
#include "ui/dialogs/QuickTips.h"

#include "storage/UserPrompts.h"

// External linkage comes from the extern declaration in the header. The pointer is set to a
// literal at compile time, so it is ready even for code that runs during static initialization.
const char* const QUICK_TIPS_OPENING =
    "Hovering the mouse over the various controls and readouts provides \"Tool Tips\".";

// The first operand must be a std::string, since + does not join two C strings. The figures in the
// logging paragraph depend on each other: 100,000 events times 5 seconds is 500,000 seconds, or
// about 5.8 days of 86,400 seconds. A new log size or shortest interval needs a new number of
// days.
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

// The caption is fixed here, so callers supply only the text.
void ShowQuickTips(IUserPrompts& prompts, const std::string& text) { prompts.ShowText(text, "Quick Tips"); }

// The adjacent literals merge into one, and lines break only at a \n; a line added without one
// runs into the next. The text quotes button captions such as "Load Target", "Test Email" and
// "Rst", and the "Mail Program" setting, which is also the key the Preferences dialog stores.
// Renaming one of these means changing it here too.
std::string TargetDialogQuickTips() {
  return std::string(QUICK_TIPS_OPENING) +
         "\n\n"
         "A new target needs only its IP address or its URL (host name). All the same, OK is enabled\n"
         "only after a successful ping test: this keeps invalid addresses out of the group list and\n"
         "away from the pinging. When only a URL is given, a successful ping test fills in the IP\n"
         "address that answered.\n"
         "\n"
         "The \"Load Target\" button copies all the settings of a target made earlier, so that you\n"
         "can start from them and change what differs for the new one.\n"
         "\n"
         "Failure Settings and Alerts:\n"
         "A target enters failure mode after the set number of consecutive bad pings, and returns\n"
         "to normal mode after the set number of consecutive good pings. While in failure mode it\n"
         "is pinged at the failure mode ping rate instead of its normal rate; set it slower, so\n"
         "that targets that do not answer do not stall the pinging of the others.\n"
         "\n"
         "When a target fails, Quillmere can play the target's WAV file, send an e-mail that gives\n"
         "the target's IP address, URL and description, or both. Each target has a WAV file of its\n"
         "own, so a recorded spoken message can name the target that failed.\n"
         "\n"
         "E-mail alerts need the machine's mail program (the \"Mail Program\" setting). Try them\n"
         "with the \"Test Email\" button; its dialog explains more.\n"
         "\n"
         "An e-mail alert is sent only once per target, until you press the \"Rst\" button beside\n"
         "the e-mail address box. A target that is waiting for this shows a small \"R\" beside its\n"
         "Disabled check box in the main list.";
}

// The level of 100 mS is given both for the dotted grid lines and for the bar of a single bad
// ping, so the two mentions have to agree with the drawing and with each other.
std::string GraphWindowQuickTips() {
  return std::string(QUICK_TIPS_OPENING) +
         "\n\n"
         "The graph has two areas: the \"Event Bar\" along the bottom and the ping history above it.\n"
         "The event bar shows in colour where the four events Enabled, Disabled, Run and Stop\n"
         "happened; they come from the commands of the main window. In the history area the\n"
         "dotted grid lines mark levels of 100 mS.\n"
         "\n"
         "There are two ways to zoom in horizontally: hold the left mouse button down and drag\n"
         "across the area you want to zoom into, or point at that area and turn the mouse wheel.\n"
         "\n"
         "Zoomed out, each bar shows the average of the pings that fall into it, and bad pings\n"
         "among them give the bar a coloured tip. Zoomed in far enough to see single events, a bad\n"
         "ping always shows as a bar with an amplitude of 100 mS. Ping times beyond the vertical\n"
         "limit of the graph show as a dashed line that reaches the top.\n"
         "\n"
         "While \"Track\" is on, the right side of the graph stays on the newest event as pings\n"
         "come in, and the drag zoom and some of the view functions of the popup menu are\n"
         "disabled.\n"
         "\n"
         "Right-click the graph to open a popup menu of view functions.";
}
