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
    report,     // write a group's availability report and exit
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
  std::string strReportGroup;    // --report: the group file
  std::string strReportFrom;     // --report: the first day, "YYYY-MM-DD" (checked)
  std::string strReportTo;       // --report: the last day, included (checked, not before the first)
  bool bReportHtml = false;      // --report: --format html; CSV otherwise
  std::string strReportOut;      // --report: the file to write; "" or "-" for standard output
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

// --report: reads the group file and, from the targets folder of the
// current directory (as the program itself does), each of its target files
// and the hourly file beside it, and writes the availability report over the
// local days --from to --to (both included) as CSV or as an HTML page, to
// the file (atomically) or to standard output.  Answers the exit status: 0,
// or 1 after a message on standard error.
int RunReport(const CommandLine& commandLine);
