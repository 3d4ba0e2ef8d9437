#pragma once

#include <QMenu>
#include <array>
#include <memory>

// Command ids of the graph's popup menu.
enum GraphCommand : int {
  ID_UNDO_ZOOM = 32773,
  ID_VIEW_ALL = 32774,
  ID_RECALL_VIEW_A = 32775,  // B, C, D follow
  ID_SAVE_VIEW_A = 32779,    // B, C, D follow
  ID_Y_AXIS_1X = 32783,
  ID_Y_AXIS_2X = 32784,
  ID_SYNCHRONIZE = 32786,
  ID_EXPORT_VISIBLE = 32787,   // Export History as CSV: the visible range
  ID_EXPORT_ALL = 32788,       // Export History as CSV: all of it
  ID_ROUND_TRIP_BAND = 32789,  // the round-trip band on or off
};

// How the popup menu is enabled for one request.
struct GraphMenuState {
  bool bCanUndo = false;             // Undo Zoom
  bool bCanRecall = false;           // the whole Recall View submenu
  std::array<bool, 4> bViewSaved{};  // Recall View A to D, each
  bool bBand = false;                // the round-trip band is shown (its item is ticked)
};

// The graph's popup menu: Undo Zoom, View All, Recall View A-D, Save View
// A-D, the two vertical scales, the round-trip band (a tick), Synchronize
// and Export History as CSV (Visible Range, All History).  Every command item carries its command id
// as data().  Made for one request and thrown away after it.
std::unique_ptr<QMenu> CreateGraphMenu(const GraphMenuState& state, QWidget* parent);
