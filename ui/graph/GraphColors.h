#pragma once

#include <array>
#include <cstdint>

class CProfile;

// The slots of a graph's colours.  Slots 1 to 6 equal the HistoryEvent codes,
// so an event's colour is the slot of its code.
enum GraphColor : int {
  GC_EVENT_BAR = 0,   // event bar of a slice without control events
  GC_GOOD_PING = 1,   // good-ping bars
  GC_BAD_PING = 2,    // bad-ping marks
  GC_ENABLED = 3,     // event bar: Enabled
  GC_RUN = 4,         // event bar: Run
  GC_DISABLED = 5,    // event bar: Disabled
  GC_STOP = 6,        // event bar: Stop
  GC_BACKGROUND = 7,  // background
  GC_GRID = 8,        // grid lines
};
constexpr int GRAPH_COLOR_COUNT = 9;

// The nine colours, indexed by GraphColor, each 0x00BBGGRR.
using GraphColors = std::array<uint32_t, GRAPH_COLOR_COUNT>;

// One slot as the user and the settings store know it.
struct GraphColorSlot {
  const char* pszItem;       // text of the slot in the window's colour list
  const char* pszValueName;  // value name in the "Graph Colors" section
  uint32_t crDefault;        // default colour, 0x00BBGGRR
};

// The slots in list order (the list is not sorted: its index is the slot).
extern const std::array<GraphColorSlot, GRAPH_COLOR_COUNT> GRAPH_COLOR_SLOTS;

// Section of the settings store that holds the colours.
constexpr const char* GRAPH_COLORS_SECTION = "Graph Colors";

// Reads the nine colours; a missing value is written with its default.
GraphColors LoadGraphColors(const CProfile& profile);
// Writes all nine colours.
void SaveGraphColors(const CProfile& profile, const GraphColors& colors);
