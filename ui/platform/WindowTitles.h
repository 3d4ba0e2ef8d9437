#pragma once

class QWidget;

// Makes every top-level window's title reach the window manager exactly as
// the program sets it.  Qt's X11 platform puts the application's name in
// the place of an empty title; on X11 this writes the window's own title
// into its _NET_WM_NAME and WM_NAME properties once Qt has written its own,
// whenever a window is shown or its title changes.  Elsewhere it does
// nothing.  Call it once, after the application object exists.
void KeepExactWindowTitles();

// Writes window's title into its X11 name properties now (when it has a
// native window on X11).
void WriteExactWindowTitle(QWidget& window);
