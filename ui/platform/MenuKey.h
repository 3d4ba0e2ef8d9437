#pragma once

class QWidget;

// Shift+F10 asks for a popup menu as the Menu key does, which many laptop
// keyboards lack: while window is active, Shift+F10 sends the widget with
// the keyboard focus (the window itself when none of its widgets has it)
// the same keyboard context-menu request that the platform sends for the
// Menu key, at the same point, so that both keys open the same menu.
void AddShiftF10ForPopupMenus(QWidget& window);
