#pragma once

#include <QProcessEnvironment>
#include <QString>

// The environment value that the desktop entry's Exec line sets, so that
// the program knows it was started from the desktop rather than from a
// terminal.
extern const char* const DESKTOP_START_VARIABLE;

// The folder the working folders go under when the program was started
// from the desktop entry (DESKTOP_START_VARIABLE is "1" in environment):
// the user's data folder for Quillmere ($XDG_DATA_HOME/Quillmere, by default
// ~/.local/share/Quillmere).  Empty when started any other way: the working
// folders then go under the current directory.
QString DesktopStartFolder(const QProcessEnvironment& environment);

// At start-up: when started from the desktop entry, makes that folder (if
// missing) and the current directory, and takes the variable out of the
// environment, so that programs started from here do not inherit it.
// False when the folder could not be made or entered (the current directory
// then stays).
bool EnterStartFolder();
