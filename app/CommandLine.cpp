/*
 * Turns the program's arguments into a CommandLine value and carries out the two requests that
 * need neither a window nor an event loop, the CSV export and the availability report. Parsing
 * prints nothing and never exits: help, version and errors come back as text with an action, and
 * the caller picks the stream and the exit status. The two Run functions rely on what parsing has
 * checked, RunReport above all, which reads its dates back without testing them. Both build their
 * whole output in memory before they write it.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/Clock.h"
#include "engine/export/HistoryCsv.h"
#include "engine/export/TimeText.h"
#include "engine/report/AvailabilityReport.h"
#include "engine/report/LocalDays.h"
#include "engine/report/ReportCsv.h"
#include "engine/report/ReportHtml.h"
#include "engine/target/Target.h"
#include "session/AppVersion.h"
#include "session/MetricsEndpoint.h"
#include "session/StandardErrorPrompts.h"
#include "storage/AggregateFile.h"
#include "storage/CsvExport.h"
#include "storage/FileIo.h"
#include "storage/TargetFile.h"
#include "storage/UserPrompts.h"

namespace {

// Qt's options that the application object takes from the command line
// itself (QGuiApplication, QApplication and, on X11, the xcb platform).
struct QtOption {
  // Without the dash, as QCommandLineOption wants it.
  const char* name;
  const char* valueName;  // nullptr for a switch
};
// Registered with the parser so that it accepts these words; an unlisted one would fail as an
// unknown option. The value name matters as well: it makes the parser take "offscreen" in
// "-platform offscreen" as a value and not as the group file. A change here needs the same change
// in QT_OPTIONS_HELP.
constexpr QtOption QT_OPTIONS[] = {
    {"platform", "NAME[:OPTIONS]"},
    {"platformpluginpath", "PATH"},
    {"platformtheme", "NAME"},
    {"plugin", "PLUGIN"},
    {"qwindowgeometry", "GEOMETRY"},
    {"qwindowicon", "FILE"},
    {"qwindowtitle", "TITLE"},
    {"reverse", nullptr},
    {"session", "ID"},
    {"style", "STYLE"},
    {"stylesheet", "FILE"},
    {"widgetcount", nullptr},
    {"display", "DISPLAY"},
    {"geometry", "GEOMETRY"},
    {"name", "NAME"},
    {"title", "TITLE"},
    {"visual", "ID"},
    {"nograb", nullptr},
    {"dograb", nullptr},
};

// Written by hand because the options in the table are hidden from the help that the parser
// generates.
constexpr const char* QT_OPTIONS_HELP =
    "\nQt options (taken by Qt itself):\n"
    "  -platform NAME[:OPTIONS], -platformpluginpath PATH, -platformtheme NAME,\n"
    "  -plugin PLUGIN, -qwindowgeometry GEOMETRY, -qwindowicon FILE,\n"
    "  -qwindowtitle TITLE, -reverse, -session ID, -style STYLE,\n"
    "  -stylesheet FILE, -widgetcount\n"
    "  and on X11 also -display DISPLAY, -geometry GEOMETRY, -name NAME,\n"
    "  -title TITLE, -visual ID, -nograb, -dograb\n";

// The message brings its own full stop, and the prefix, the hint and the line feeds are added
// here: "--to is before --from." becomes "quillmere: --to is before --from." with the hint on the
// next line.
CommandLine Error(const QString& message) {
  CommandLine result;
  result.action = CommandLine::Action::error;
  result.strText = "quillmere: " + message.toStdString() + "\nTry 'quillmere --help' for more information.\n";
  return result;
}

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  // Qt's options are single-dash words ("-platform offscreen").
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription(
      "Watches a group of network hosts with ICMP echo, keeps a history of\n"
      "each, and alerts when one fails.");
  // Single-dash words are matched whole, so "-h" works but short switches cannot be joined: "-hv"
  // is an unknown option.
  const QCommandLineOption help({"h", "help"}, "Print this help and exit.");
  const QCommandLineOption version({"v", "version"}, "Print the version and exit.");
  const QCommandLineOption run("run", "Start monitoring once the group is open.");
  const QCommandLineOption metrics(
      "metrics-listen",
      "Serve metrics for Prometheus at http://ADDRESS:PORT/metrics for this run (ADDRESS is 127.0.0.1 when "
      "only a port is given).",
      "ADDRESS:PORT");
  const QCommandLineOption exportCsv(
      "export-csv",
      "Write the history of TARGET-FILE as CSV to OUT, or to standard output without OUT or for \"-\", "
      "and exit without opening a window.",
      "TARGET-FILE");
  const QCommandLineOption headless(
      "headless",
      "Monitor the group in GROUP-FILE without a display until ended by SIGTERM, SIGINT or SIGHUP, logging "
      "to standard error; exit status 0, 1 when a target file could not be written at the end, 2 when the "
      "group cannot be opened.",
      "GROUP-FILE");
  const QCommandLineOption quiet("quiet", "With --headless: log only warnings and errors.");
  const QCommandLineOption verbose("verbose", "With --headless: log every ping and every checkpoint too.");
  const QCommandLineOption report(
      "report",
      "Write the availability report of the group in GROUP-FILE over the days --from to --to to OUT, or to "
      "standard output without OUT or for \"-\", and exit without opening a window.  Its targets are read "
      "from the Targets folder of the current directory.",
      "GROUP-FILE");
  const QCommandLineOption from("from", "With --report: the first day of the report, local time.",
                                "YYYY-MM-DD");
  const QCommandLineOption to("to", "With --report: the last day of the report, included.", "YYYY-MM-DD");
  const QCommandLineOption format("format", "With --report: csv (the default) or html.", "csv|html");
  // Each option asked about below has to be in this list: for one that was not added, isSet only
  // prints a warning and answers false.
  for (const QCommandLineOption& option :
       {help, version, run, metrics, exportCsv, headless, quiet, verbose, report, from, to, format}) {
    parser.addOption(option);
  }
  for (const QtOption& qt : QT_OPTIONS) {
    // A value name that is not empty is what makes an option take a value; the empty one makes it
    // a switch.
    QCommandLineOption option(qt.name, "", qt.valueName != nullptr ? qt.valueName : "");
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  // Positional arguments declared this way only feed the help text. The parser does not limit
  // their number, which is why they are counted below.
  parser.addPositionalArgument("GROUP-FILE", "The group file to open instead of the most recent group.",
                               "[GROUP-FILE]");
  parser.addPositionalArgument("OUT", "With --export-csv or --report: the file to write.", "[OUT]");

  // parse, not process: process needs an application object and ends the program itself on an
  // error.
  if (!parser.parse(arguments)) return Error(parser.errorText());
  CommandLine result;
  // Tested before any check of combinations, so --help wins over --version and over options that
  // exclude each other. An unknown option still fails first, in parse.
  if (parser.isSet(help)) {
    // The parser knows one usage line and no program name before an
    // application object exists: the first line is written here.
    QString text = parser.helpText();
    // Only the file name is shown: "/usr/bin/quillmere" gives "quillmere".
    const QString program = arguments.isEmpty() ? "quillmere" : QFileInfo(arguments.front()).fileName();
    // arg fills every %1 of the usage lines, and is applied before the parser's text is joined on,
    // so a percent sign there stays as it is. The mid call drops the parser's own first line.
    text = QString(
               "Usage: %1 [options] [GROUP-FILE]\n"
               "       %1 --headless GROUP-FILE [--metrics-listen ADDRESS:PORT] [--quiet | --verbose]\n"
               "       %1 --export-csv TARGET-FILE [OUT]\n"
               "       %1 --report GROUP-FILE --from DATE --to DATE [--format csv|html] [OUT]\n")
               .arg(program) +
           text.mid(text.indexOf('\n') + 1);
    result.action = CommandLine::Action::help;
    result.strText = text.toStdString() + QT_OPTIONS_HELP;
    return result;
  }
  if (parser.isSet(version)) {
    result.action = CommandLine::Action::version;
    result.strText = "Quillmere " + AppVersionText() + "\n";
    return result;
  }
  const QStringList positional = parser.positionalArguments();
  // No mode takes more than one positional argument: it is the group file for the window, and OUT
  // for an export or a report.
  if (positional.size() > 1) return Error("unexpected argument \"" + positional[1] + "\".");
  // The modes are tried in turn and each returns. Options that belong to one mode can therefore be
  // refused right after its block, where they are known to stand without it.
  if (parser.isSet(report)) {
    if (parser.isSet(run) || parser.isSet(metrics) || parser.isSet(exportCsv) || parser.isSet(headless) ||
        parser.isSet(quiet) || parser.isSet(verbose)) {
      return Error("--report cannot be combined with --run, --metrics-listen, --export-csv or --headless.");
    }
    if (!parser.isSet(from) || !parser.isSet(to)) return Error("--report needs --from and --to.");
    LocalDate first;
    LocalDate last;
    // Pairs of pointers let one loop fill both dates and name the failing option; a bad --from is
    // reported before --to is looked at.
    for (const auto& [option, date] : {std::pair{&from, &first}, std::pair{&to, &last}}) {
      if (!ParseLocalDate(parser.value(*option).toStdString(), *date)) {
        return Error("--" + option->names().front() + " \"" + parser.value(*option) +
                     "\" is not a date of the form YYYY-MM-DD.");
      }
    }
    // Equal days pass: as the last day is included, the same date twice asks for a report of one
    // day.
    if (DayNumber(last) < DayNumber(first)) return Error("--to is before --from.");
    // The comparison is exact, so "HTML" and an empty value are refused, while leaving the option
    // out means csv.
    const QString kind = parser.isSet(format) ? parser.value(format) : "csv";
    if (kind != "csv" && kind != "html") return Error("--format is csv or html, not \"" + kind + "\".");
    result.action = CommandLine::Action::report;
    result.strReportGroup = parser.value(report).toStdString();
    // Written back from the parsed dates, so that RunReport gets text it can parse without a
    // check.
    result.strReportFrom = FormatLocalDate(first);
    result.strReportTo = FormatLocalDate(last);
    result.bReportHtml = kind == "html";
    // The parser counts a lone "-" as a positional argument, so it arrives here unchanged; without
    // OUT the field stays empty. Both mean standard output.
    if (!positional.isEmpty()) result.strReportOut = positional.front().toStdString();
    return result;
  }
  if (parser.isSet(from) || parser.isSet(to) || parser.isSet(format)) {
    return Error("--from, --to and --format go with --report.");
  }
  if (parser.isSet(exportCsv)) {
    if (parser.isSet(run) || parser.isSet(metrics) || parser.isSet(headless)) {
      return Error("--export-csv cannot be combined with --run, --metrics-listen or --headless.");
    }
    if (parser.isSet(quiet) || parser.isSet(verbose))
      return Error("--quiet and --verbose go with --headless.");
    result.action = CommandLine::Action::exportCsv;
    result.strExportTarget = parser.value(exportCsv).toStdString();
    if (!positional.isEmpty()) result.strExportOut = positional.front().toStdString();
    return result;
  }
  if (parser.isSet(metrics)) {
    // Parsed only as a check, so that a bad address ends the program at once with status 2. The
    // text is what goes on to the session.
    ListenAddress address;
    QString error;
    if (!ParseListenAddress(parser.value(metrics), address, error)) return Error(error);
    result.strMetricsListen = parser.value(metrics).toStdString();
  }
  // Matters to the window only: RunHeadless starts monitoring without reading it.
  result.bRun = parser.isSet(run);
  if (parser.isSet(headless)) {
    // The group comes from the option's own value, so a positional argument would be a second
    // group.
    if (!positional.isEmpty()) return Error("unexpected argument \"" + positional.front() + "\".");
    // The parser accepts "--headless=" as an option with an empty value, so that case is caught
    // here.
    if (parser.value(headless).isEmpty()) return Error("--headless needs a GROUP-FILE.");
    if (parser.isSet(quiet) && parser.isSet(verbose))
      return Error("--quiet and --verbose exclude each other.");
    result.action = CommandLine::Action::headless;
    result.bQuiet = parser.isSet(quiet);
    result.bVerbose = parser.isSet(verbose);
    // Resolved now, against the directory the program was started in; the file need not exist yet.
    result.strGroupFile = QFileInfo(parser.value(headless)).absoluteFilePath().toStdString();
    return result;
  }
  if (parser.isSet(quiet) || parser.isSet(verbose)) return Error("--quiet and --verbose go with --headless.");
  // The group list keeps full paths.
  if (!positional.isEmpty())
    result.strGroupFile = QFileInfo(positional.front()).absoluteFilePath().toStdString();
  // With no other mode asked for, the action is still its default, window, and an empty
  // strGroupFile stands for the most recent group.
  return result;
}

// A QSettings object made without names uses these two, so changing either string would leave the
// settings stored so far behind.
void NameApplication() {
  QCoreApplication::setOrganizationName("Norvex");
  QCoreApplication::setApplicationName("QUILLMERE");
}

int RunCsvExport(const CommandLine& commandLine) {
  StandardErrorPrompts prompts;
  const IClock& clock = MachineClock();
  auto target = std::make_unique<CTarget>(clock);
  // Failures are told through prompts, so only the status is left to return.
  if (!LoadTargetFile(commandLine.strExportTarget, *target, prompts)) return 1;
  const std::string& out = commandLine.strExportOut;
  if (out.empty() || out == "-") {
    std::string text;
    AppendHistoryCsv(text, *target, HistorySpan{}, clock);
    // stdout is buffered: on a full disk a short text can pass fwrite and fail only when flushed,
    // so both results count.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "quillmere: Could not write the CSV to standard output.\n");
      return 1;
    }
    return 0;
  }
  // Any text answered here stops the export before the file is touched, since the || then skips
  // the write. Either failure leaves its reason in error, for the one message below.
  std::string error = ExportReplacesItsSource(out, commandLine.strExportTarget);
  if (!error.empty() || !WriteHistoryCsvFile(out, *target, HistorySpan{}, clock, error)) {
    std::fprintf(stderr, "quillmere: Could not write file:  %s\n\n%s\n", out.c_str(), error.c_str());
    return 1;
  }
  return 0;
}

namespace {

// The file name of path without its folder and its last extension.
std::string FileTitle(const std::string& path) {
  // completeBaseName cuts at the last dot only: "lan.east.txt" gives "lan.east". For ".lan" it is
  // empty, and the whole file name is used instead.
  const QFileInfo info(QString::fromStdString(path));
  return info.completeBaseName().isEmpty() ? info.fileName().toStdString()
                                           : info.completeBaseName().toStdString();
}

// "YYYY-MM-DD HH:MM", local time now.
std::string LocalNowText(const IClock& clock) {
  // Read once, so that the offset is the one that holds at the very moment printed.
  const int64_t now = clock.WallSeconds();
  std::string text;
  AppendIsoLocal(text, now, clock.LocalOffsetSeconds(now));
  // Relies on the layout "2024-03-09T14:05...": ten characters of date, one separator, then five
  // of time. Seconds and offset are dropped.
  return text.substr(0, 10) + " " + text.substr(11, 5);
}

}  // namespace

int RunReport(const CommandLine& commandLine) {
  const IClock& clock = MachineClock();
  LocalDate first;
  LocalDate last;
  // The results are not tested because ParseCommandLine has already refused bad dates; a
  // CommandLine filled in any other way must hold valid ones too.
  ParseLocalDate(commandLine.strReportFrom, first);
  ParseLocalDate(commandLine.strReportTo, last);
  std::vector<ReportSource> sources;
  std::string error;
  // Taken from the current directory, not from the folder of the group file. main returns from
  // this mode before it would call EnterStartFolder, so this is the directory of the caller.
  const std::string targetsDir = QDir::currentPath().toStdString() + "/Targets/";
  if (!ReadGroupReportSources(commandLine.strReportGroup, targetsDir, sources, error)) {
    std::fprintf(stderr, "quillmere: %s\n", error.c_str());
    return 1;
  }
  const AvailabilityReport report =
      BuildAvailabilityReport(sources, MakeReportPeriod(first, last, clock), clock);
  std::string text;
  // Only the page carries the group's title and the time of writing; the CSV gets the report
  // alone.
  if (commandLine.bReportHtml) {
    AppendReportHtml(text, report, FileTitle(commandLine.strReportGroup), LocalNowText(clock));
  } else {
    AppendReportCsv(text, report);
  }
  // The text is complete by now, so a group that could not be read has left an existing OUT file
  // untouched.
  const std::string& out = commandLine.strReportOut;
  if (out.empty() || out == "-") {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "quillmere: Could not write the report to standard output.\n");
      return 1;
    }
    return 0;
  }
  // The user named the file: a link there is followed, as for --export-csv.
  if (!SaveFileAtomically(out, std::string_view(text), error, LinkPolicy::follow)) {
    std::fprintf(stderr, "quillmere: Could not write file:  %s\n\n%s\n", out.c_str(), error.c_str());
    return 1;
  }
  return 0;
}
