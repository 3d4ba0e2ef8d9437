/*
 * Chooses the start folder from the environment, then creates and enters it at start-up.
 */
#include "ui/platform/StartFolder.h"

#include <QDir>
#include <QStandardPaths>

const char* const DESKTOP_START_VARIABLE = "QUILLMERE_STARTED_FROM_DESKTOP";

QString DesktopStartFolder(const QProcessEnvironment& environment) {
  if (environment.value(DESKTOP_START_VARIABLE) != "1") return {};
  // The generic data folder honours XDG_DATA_HOME, as QStandardPaths reads
  // it from the process environment.
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data.isEmpty()) return {};
  return QDir(data).filePath("Quillmere");
}

bool EnterStartFolder() {
  const QString folder = DesktopStartFolder(QProcessEnvironment::systemEnvironment());
  // Unset only after the snapshot above was taken, and before the early return, so the variable
  // goes whichever way the program was started.
  qunsetenv(DESKTOP_START_VARIABLE);
  if (folder.isEmpty()) return true;
  return QDir().mkpath(folder) && QDir::setCurrent(folder);
}
