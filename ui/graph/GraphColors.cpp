/*
 * Carries the graph's colours between memory and the settings store; one table gives both
 * directions their value names and the load its defaults.
 */
#include "ui/graph/GraphColors.h"

#include "storage/Profile.h"

// Rows must stay in GraphColor order, because both loops below use the row number as the colour's
// index.
const std::array<GraphColorSlot, GRAPH_COLOR_COUNT> GRAPH_COLOR_SLOTS{{
    {"Event Bar", "Default Sub", 0x000000},
    {"Good Ping", "Good Ping", 0x00FFFF},
    {"BadPing", "Bad Ping", 0xFF00FF},
    {"Enable", "Ctrl Enabled", 0x00A000},
    {"Run", "Ctrl Run", 0x00FF00},
    {"Disable", "Ctrl Disabled", 0x0000A0},
    {"Stop", "Ctrl Stop", 0x0000FF},
    {"Background", "Background", 0x808080},
    {"Grid", "Grid", 0x404040},
}};

GraphColors LoadGraphColors(const CProfile& profile) {
  GraphColors colors{};
  for (int i = 0; i < GRAPH_COLOR_COUNT; ++i) {
    const GraphColorSlot& slot = GRAPH_COLOR_SLOTS[static_cast<size_t>(i)];
    int value = 0;
    // Colours are stored as plain ints: the default 0x00FFFF goes in as 65535 and the casts bring
    // the same bits back.
    profile.GetOrCreateInt(GRAPH_COLORS_SECTION, slot.pszValueName, static_cast<int>(slot.crDefault), value);
    colors[static_cast<size_t>(i)] = static_cast<uint32_t>(value);
  }
  return colors;
}

void SaveGraphColors(const CProfile& profile, const GraphColors& colors) {
  for (int i = 0; i < GRAPH_COLOR_COUNT; ++i) {
    profile.WriteInt(GRAPH_COLORS_SECTION, GRAPH_COLOR_SLOTS[static_cast<size_t>(i)].pszValueName,
                     static_cast<int>(colors[static_cast<size_t>(i)]));
  }
}
