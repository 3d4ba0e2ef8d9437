// Quillmere: watches a group of network hosts with ICMP echo.

#include <QApplication>
#include <memory>

#include "ui/main/MainDlg.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // Settings live under organisation "Norvex", application "QUILLMERE".
  QApplication::setOrganizationName("Norvex");
  QApplication::setApplicationName("QUILLMERE");
  QApplication::setApplicationDisplayName("Quillmere");
  QApplication::setDesktopFileName("quillmere");
  // Command-line arguments beyond Qt's own platform options change nothing.

  // The window is large (it holds the Add Target template with its history
  // ring), so it lives on the heap for the whole run.
  auto window = std::make_unique<CMainDlg>();
  window->show();
  return QApplication::exec();
}
