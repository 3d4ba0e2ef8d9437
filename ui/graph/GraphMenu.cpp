/*
 * Builds the graph's popup menu from a snapshot of the view's state and connects no handlers; a
 * chosen action is told apart by the id in its data.
 */
#include "ui/graph/GraphMenu.h"

#include <QAction>

namespace {

QAction* AddCommand(QMenu& menu, const QString& text, int nCommand) {
  QAction* action = menu.addAction(text);
  action->setData(nCommand);
  return action;
}

}  // namespace

std::unique_ptr<QMenu> CreateGraphMenu(const GraphMenuState& state, QWidget* parent) {
  auto menu = std::make_unique<QMenu>(parent);
  menu->setObjectName("graphMenu");
  AddCommand(*menu, "Undo Zoom", ID_UNDO_ZOOM)->setEnabled(state.bCanUndo);
  AddCommand(*menu, "View All", ID_VIEW_ALL);
  menu->addSeparator();
  static const char* const LETTERS[] = {"A", "B", "C", "D"};
  QMenu* recall = menu->addMenu("Recall View");
  for (int i = 0; i < 4; ++i) {
    // Computed ids need the enum to keep A to D consecutive: i = 2 gives 32777, view C.
    AddCommand(*recall, LETTERS[i], ID_RECALL_VIEW_A + i)
        ->setEnabled(state.bViewSaved[static_cast<size_t>(i)]);
  }
  // Disabled here, the submenu cannot open, whatever its items allow.
  recall->menuAction()->setEnabled(state.bCanRecall);
  QMenu* save = menu->addMenu("Save View");
  // The last id is 32782, right below ID_Y_AXIS_1X, so a fifth view would collide with it.
  for (int i = 0; i < 4; ++i) AddCommand(*save, LETTERS[i], ID_SAVE_VIEW_A + i);
  menu->addSeparator();
  // Qt puts the text after the tab in the shortcut column.
  AddCommand(*menu, "Y-Axis\t1x", ID_Y_AXIS_1X);
  AddCommand(*menu, "Y-Axis\t2x", ID_Y_AXIS_2X);
  QAction* band = AddCommand(*menu, "Round-Trip Band", ID_ROUND_TRIP_BAND);
  band->setCheckable(true);
  band->setChecked(state.bBand);
  menu->addSeparator();
  AddCommand(*menu, "Synchronize", ID_SYNCHRONIZE);
  menu->addSeparator();
  QMenu* exportMenu = menu->addMenu("Export History as CSV");
  AddCommand(*exportMenu, "Visible Range...", ID_EXPORT_VISIBLE);
  AddCommand(*exportMenu, "All History...", ID_EXPORT_ALL);
  return menu;
}
