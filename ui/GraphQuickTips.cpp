/*
 * Builds the graph window's help text as one string: the shared opening sentence from
 * ui/QuickTips.h, a blank line, then the fixed paragraphs.
 */
#include "ui/GraphQuickTips.h"

#include "ui/QuickTips.h"

// The std::string around the opening is needed, because two C strings cannot be added with +. The
// quoted lines that follow are joined into one literal by the compiler, so the text breaks only
// where a \n stands. The 100 mS figure appears twice, for the grid lines and for the bar of a bad
// ping.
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
