// Quillmere: watches a group of network hosts with ICMP echo.

#include <QApplication>
#include <QIcon>
#include <memory>

#include "ui/main/MainDlg.h"
#include "ui/platform/StartFolder.h"
#include "ui/platform/WindowTitles.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // Settings live under organisation "Norvex", application "QUILLMERE".
  QApplication::setOrganizationName("Norvex");
  QApplication::setApplicationName("QUILLMERE");
  // No application display name: Qt would append it to every window title.
  // The name that desktops show for the program comes from its desktop entry.
  QApplication::setDesktopFileName("quillmere");
  QApplication::setWindowIcon(QIcon(":/quillmere.svg"));
  KeepExactWindowTitles();
  // Started from the desktop entry, the working folders go under the user's
  // data folder; from a terminal, under the current directory.
  EnterStartFolder();
  // Command-line arguments beyond Qt's own platform options change nothing.

  // The window is large (it holds the Add Target template with its history
  // ring), so it lives on the heap for the whole run.
  auto window = std::make_unique<CMainDlg>();
  window->show();
  return QApplication::exec();
}
