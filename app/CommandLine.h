#pragma once

#include <QStringList>
#include <string>

// What the command line asks for.  It is read before any application object
// exists, so that --help, --version and --export-csv work without a display.
struct CommandLine {
  enum class Action {
    window,     // open the main window
    help,       // print m_strText to standard output and exit 0
    version,    // likewise
    exportCsv,  // write a target file's history as CSV and exit
    headless,   // monitor strGroupFile without a display until a termination signal
    error,      // print m_strText to standard error and exit 2
  };

  Action action = Action::window;
  std::string strGroupFile;      // the group to open instead of the most recent one, absolute; "" for none
  bool bRun = false;             // start monitoring once the group is open
  bool bQuiet = false;           // --headless: log warnings and errors only
  bool bVerbose = false;         // --headless: log every ping and checkpoint too
  std::string strMetricsListen;  // --metrics-listen ADDRESS:PORT (checked); "" for none
  std::string strExportTarget;   // --export-csv: the target file
  std::string strExportOut;      // --export-csv: the CSV file; "" or "-" for standard output
  std::string strText;           // the help, the version or the error, ending in a line feed
};

// Settings live under organisation "Norvex", application "QUILLMERE": to be
// called once the application object exists.
void NameApplication();

// Reads the arguments (the program's name first).  Qt's own options
// (-platform, -style, ...) are accepted and left for the application object,
// which takes them from argv itself.
CommandLine ParseCommandLine(const QStringList& arguments);

// --export-csv: reads the target file, checking it as Load Target does, and
// writes its whole history as CSV to the file (atomically) or to standard
// output.  Answers the exit status: 0, or 1 after a message on standard error.
int RunCsvExport(const CommandLine& commandLine);
