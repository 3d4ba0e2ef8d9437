// Quillmere: watches a group of network hosts with ICMP echo.

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QSessionManager>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/CommandLine.h"
#include "app/HeadlessRun.h"
#include "session/EndingSignals.h"
#include "ui/main/MainDlg.h"
#include "ui/platform/StartFolder.h"
#include "ui/platform/WindowTitles.h"

int main(int argc, char* argv[]) {
  // The command line is read before any application object exists, so that
  // --help, --version, --export-csv, --report and --headless need no display.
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
    case CommandLine::Action::headless: return RunHeadless(commandLine, argc, argv);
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

  // The endings that nobody answers: a termination signal, the end of the
  // desktop session and the application quitting without its window's
  // close.  Each stops monitoring and writes every target file without a
  // question; a file that could not be written makes the exit status 1.
  int endingStatus = 0;
  const auto endWithoutAsking = [&] {
    if (!window->EndWithoutAsking()) endingStatus = 1;
  };
  EndingSignals endings;
  QObject::connect(&endings, &EndingSignals::endingRequested, window.get(), [&](int nSignal) {
    std::fprintf(stderr, "quillmere: ending on %s\n", EndingSignals::NameOf(nSignal).c_str());
    endWithoutAsking();
    // exit, not quit: quitting would close the window, which asks.
    QCoreApplication::exit(endingStatus);
  });
  // The session manager asks to save before the session ends; the logout
  // goes on (nothing here cancels it), and the window closes without its
  // questions when the session manager then ends the program.
  QObject::connect(&app, &QGuiApplication::commitDataRequest, window.get(),
                   [&](QSessionManager& /*manager*/) { endWithoutAsking(); });
  QObject::connect(&app, &QCoreApplication::aboutToQuit, window.get(), [&] {
    if (window->NeedsEnding()) endWithoutAsking();
  });

  // --run: what the Run button does, when it could be pressed.
  MonitorSession& session = window->Session();
  if (commandLine.bRun && !session.IsRunning() && session.Targets().m_nTargets > 0) window->OnRunStop();
  return std::max(QApplication::exec(), endingStatus);
}
