// Quillmere: watches a group of network hosts with ICMP echo.

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <cstdio>
#include <memory>

#include "app/CommandLine.h"
#include "ui/main/MainDlg.h"
#include "ui/platform/StartFolder.h"
#include "ui/platform/WindowTitles.h"

namespace {

// Settings live under organisation "Norvex", application "QUILLMERE".
void NameApplication() {
  QCoreApplication::setOrganizationName("Norvex");
  QCoreApplication::setApplicationName("QUILLMERE");
}

}  // namespace

int main(int argc, char* argv[]) {
  // The command line is read before any application object exists, so that
  // --help, --version, --export-csv and --report need no display.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(QString::fromLocal8Bit(argv[i]));
  const CommandLine commandLine = ParseCommandLine(arguments);
  switch (commandLine.action) {
    case CommandLine::Action::help:
    case CommandLine::Action::version: std::fputs(commandLine.strText.c_str(), stdout); return 0;
    case CommandLine::Action::error: std::fputs(commandLine.strText.c_str(), stderr); return 2;
    case CommandLine::Action::exportCsv: {
      QCoreApplication core(argc, argv);
      NameApplication();
      return RunCsvExport(commandLine);
    }
    case CommandLine::Action::report: {
      QCoreApplication core(argc, argv);
      NameApplication();
      return RunReport(commandLine);
    }
    case CommandLine::Action::window: break;
  }

  QApplication app(argc, argv);
  NameApplication();
  // No application display name: Qt would append it to every window title.
  // The name that desktops show for the program comes from its desktop entry.
  QApplication::setDesktopFileName("quillmere");
  QApplication::setWindowIcon(QIcon(":/quillmere.svg"));
  KeepExactWindowTitles();
  // Started from the desktop entry, the working folders go under the user's
  // data folder; from a terminal, under the current directory.
  EnterStartFolder();

  CMainDlg::Services services;
  services.strGroupFile = commandLine.strGroupFile;
  services.strMetricsListen = commandLine.strMetricsListen;
  // The window is large (it holds the Add Target template with its history
  // ring), so it lives on the heap for the whole run.
  auto window = std::make_unique<CMainDlg>(std::move(services));
  window->show();
  // --run: what the Run button does, when it could be pressed.
  MonitorSession& session = window->Session();
  if (commandLine.bRun && !session.IsRunning() && session.Targets().m_nTargets > 0) window->OnRunStop();
  return QApplication::exec();
}
