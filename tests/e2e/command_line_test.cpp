// The command line of the real program, run as a child process: --help,
// --version, wrong options and --export-csv with no display at all (no
// DISPLAY, no platform named), and a group file with --run and
// --metrics-listen with Qt's own -platform and -style options, where the
// program's metrics endpoint shows what it opened and whether it runs.

#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QtTest>
#include <memory>

#include "engine/export/HistoryCsv.h"
#include "engine/target/Target.h"
#include "storage/FileIo.h"
#include "storage/GroupFile.h"
#include "storage/TargetFile.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScratchFolder.h"

namespace {

// The outcome of one child process that ran to its end. A status of -1 stands for a run that gave
// no exit code, and no row of the table expects it, so such a run fails its test.
struct Run {
  int nStatus = -1;
  QByteArray out;
  QByteArray err;
};

// The environment of a machine without a display, in UTC.
QProcessEnvironment Headless(const std::string& configDir) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Each of these could be inherited from the shell that runs the tests. With one left in place,
  // Qt could find a display or a platform, and a command that wrongly needs one would still pass.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
  // The CSV holds local times, so the zone must match the clock that initTestCase uses for
  // m_strExpected.
  env.insert("TZ", "UTC");
  // Points the program's settings at the scratch folder, so that runs neither read nor change
  // those of the user.
  env.insert("XDG_CONFIG_HOME", QString::fromStdString(configDir));
  return env;
}

// A target with a short history of every kind of event.
std::unique_ptr<CTarget> Target(int n) {
  auto t = std::make_unique<CTarget>(StillClock());
  t->m_strIpAddress = "127.0.0." + std::to_string(n);
  t->m_strFileName = "127_0_0_" + std::to_string(n) + ".qtf";
  t->m_strDescription = "Lab " + std::to_string(n);
  t->m_bEnabled = true;
  t->m_nMaxReplyTime = 1;
  const HistoryEntry entries[] = {
      {EVENT_ENABLED, 1700000000, 0},   {EVENT_RUN, 1700000001, 0},
      {EVENT_GOOD_PING, 1700000011, 3}, {EVENT_BAD_PING, 1700000021, PING_TIMEOUT},
      {EVENT_STOP, 1700000022, 0},      {EVENT_DISABLED, 1700000023, 0}};
  // The position moves on with each entry and ends one past the last one written.
  for (const HistoryEntry& e : entries) t->m_history[static_cast<size_t>(t->m_nHistoryPos++)] = e;
  return t;
}

// Listening on port 0 lets the system pick an unused port. The probe closes when the function
// returns, which leaves the number for the program to bind.
int FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

}  // namespace

// The slots run in the order they are declared and share one scratch folder, so each sees what
// earlier runs of the program left in it. The export test relies on that when it clears a folder
// made by the table's runs.
class CommandLineTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<ScratchFolder> m_folder;
  std::string m_strWork;      // the program's current directory: Groups/, Targets/
  std::string m_strConfig;    // XDG_CONFIG_HOME of the program
  std::string m_strTarget;    // a target file with a history
  std::string m_strExpected;  // its history as CSV in UTC

  // Runs the program to its end and collects what it printed. Relative paths in the arguments
  // resolve against m_strWork, which is why rows can name "Groups/lab.qgf".
  Run Start(const QStringList& arguments, const QProcessEnvironment& env, int timeoutMs = 30000) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString(m_strWork));
    process.start(QUILLMERE_APP, arguments);
    Run run;
    // This is also false when the program could not be started. Either way the caller gets the
    // untouched Run: status -1 and no output.
    if (!process.waitForFinished(timeoutMs)) {
      process.kill();
      process.waitForFinished();
      return run;
    }
    // An exit code means something only after a normal exit, so a crash is reported as -1 instead
    // of a number that might match an expected status.
    run.nStatus = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
  }

  // The program's metrics once it answers, "" after timeoutMs.
  static std::string ScrapeWhenUp(int port, int timeoutMs = 30000) {
    QElapsedTimer timer;
    timer.start();
    // Polls, because the program needs some time before its endpoint listens. The time is checked
    // between attempts only, so a last slow exchange can run past timeoutMs.
    while (timer.elapsed() < timeoutMs) {
      const std::string body =
          HttpBody(HttpExchange("127.0.0.1", port, "GET /metrics HTTP/1.1\r\n\r\n", 5000));
      if (!body.empty()) return body;
      QTest::qWait(100);
    }
    return "";
  }

 private slots:
  void initTestCase() {
    m_folder = std::make_unique<ScratchFolder>("cli");
    m_strWork = m_folder->File("work");
    m_strConfig = m_folder->File("config");
    for (const std::string& dir : {m_strWork + "/Groups", m_strWork + "/Targets", m_strConfig}) {
      QVERIFY(QDir().mkpath(QString::fromStdString(dir)));
    }
    std::vector<std::string> names;
    for (int n = 1; n <= 2; ++n) {
      auto t = Target(n);
      std::string error;
      // The file takes the same name that goes into the group below, since the group file refers
      // to its targets by these names.
      QVERIFY2(WriteTargetFile(m_strWork + "/Targets/" + t->m_strFileName, *t, error), error.c_str());
      names.push_back(t->m_strFileName);
      // Only the first target is ever exported, so only its history is needed as CSV. The text
      // comes from the engine's own AppendHistoryCsv: the rows check that the command line
      // delivers it, not how the format looks.
      if (n == 1) {
        FakeClock utc;  // local offset 0, as TZ=UTC gives the program
        AppendHistoryCsv(m_strExpected, *t, HistorySpan{}, utc);
      }
    }
    m_strTarget = m_strWork + "/Targets/127_0_0_1.qtf";
    std::string error;
    QVERIFY(SaveFileAtomically(m_strWork + "/Groups/lab.qgf", EncodeGroupFile("Quillmere Group File", names),
                               error));
    // A group file of an older version: it loads, and holds no target.
    std::vector<uint8_t> older = EncodeGroupFile("Quillmere Group File", names);
    // The copy still lists both names and differs from lab.qgf in this byte alone, so finding no
    // target in it is due to the version and not to an empty list.
    older[21] = 99;
    QVERIFY(SaveFileAtomically(m_strWork + "/Groups/empty.qgf", older, error));
    // A file that exists and can be read, so the rows using it reach the check of the contents and
    // not the "Could not open file" message. It serves as a wrong target file and as a wrong group
    // file.
    m_folder->Write("not-a-target.qtf", std::string(1000, 'x'));
    QSettings settings(QString::fromStdString(m_strConfig + "/Norvex/QUILLMERE.conf"), QSettings::IniFormat);
    settings.setValue("Settings/Skip Welcome", 1);
    settings.sync();
  }
  void cleanupTestCase() { m_folder.reset(); }

  // Called after initTestCase, so the rows can use its paths and m_strExpected. In the rows,
  // status 2 goes with a refused command line or an unusable headless group, and status 1 with an
  // export that failed.
  void withoutADisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    // A lone "=" therefore demands that nothing was printed, which keeps error messages out of
    // output that may be piped.
    QTest::addColumn<QString>("out");  // standard output contains it ("=" first: is it)
    // An empty text is contained in any output, so rows with "" here do not check standard error.
    QTest::addColumn<QString>("err");  // standard error contains it
    const QString missing = QString::fromStdString(m_folder->File("missing.qtf"));
    const QString notTarget = QString::fromStdString(m_folder->File("not-a-target.qtf"));
    const QString target = QString::fromStdString(m_strTarget);
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: quillmere [options] [GROUP-FILE]"
                            << "";
    QTest::newRow("-h lists Qt's options") << QStringList{"-h"} << 0 << "-platform NAME[:OPTIONS]"
                                           << "";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "=Quillmere 1.21\n"
                               << "";
    QTest::newRow("-v") << QStringList{"-v"} << 0 << "=Quillmere 1.21\n"
                        << "";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "="
                                    << "Unknown option 'bogus'";
    QTest::newRow("bad listen address") << QStringList{"--metrics-listen", "example.org:9464"} << 2 << "="
                                        << "is not ADDRESS:PORT";
    QTest::newRow("listen address missing") << QStringList{"--metrics-listen"} << 2 << "="
                                            << "Missing value";
    // Neither file exists, yet the message must be about the extra argument: the count is refused
    // before a group is opened.
    QTest::newRow("two groups") << QStringList{"a.qgf", "b.qgf"} << 2 << "="
                                << "unexpected argument";
    QTest::newRow("export with --run") << QStringList{"--export-csv", target, "--run"} << 2 << "="
                                       << "cannot be combined";
    QTest::newRow("export, missing file") << QStringList{"--export-csv", missing} << 1 << "="
                                          << "Could not open file:  " + missing;
    QTest::newRow("export, not a target file") << QStringList{"--export-csv", notTarget} << 1 << "="
                                               << "Is not an Quillmere target file.";
    QTest::newRow("export to standard output")
        << QStringList{"--export-csv", target} << 0 << "=" + QString::fromStdString(m_strExpected) << "";
    QTest::newRow("export to -") << QStringList{"--export-csv", target, "-"} << 0
                                 << "=" + QString::fromStdString(m_strExpected) << "";
    const QString missingGroup = QString::fromStdString(m_folder->File("missing.qgf"));
    const QString emptyGroup = QString::fromStdString(m_strWork + "/Groups/empty.qgf");
    QTest::newRow("--help shows the headless form")
        << QStringList{"--help"} << 0 << "--headless GROUP-FILE [--metrics-listen ADDRESS:PORT]"
        << "";
    QTest::newRow("headless, missing group") << QStringList{"--headless", missingGroup} << 2 << "="
                                             << "Could not open file:  " + missingGroup;
    QTest::newRow("headless, not a group file") << QStringList{"--headless", notTarget} << 2 << "="
                                                << "Is not an Quillmere group file.";
    QTest::newRow("headless, a group without targets") << QStringList{"--headless", emptyGroup} << 2 << "="
                                                       << "holds no target that could be read";
    QTest::newRow("headless without its group") << QStringList{"--headless"} << 2 << "="
                                                << "Missing value after '--headless'";
    // The first group is a real one, so only the second argument can cause the refusal.
    QTest::newRow("headless with a second group")
        << QStringList{"--headless", "Groups/lab.qgf", "b.qgf"} << 2 << "="
        << "unexpected argument";
    QTest::newRow("headless with --export-csv")
        << QStringList{"--headless", "Groups/lab.qgf", "--export-csv", target} << 2 << "="
        << "cannot be combined";
    QTest::newRow("--quiet without --headless") << QStringList{"--quiet"} << 2 << "="
                                                << "--quiet and --verbose go with --headless";
    QTest::newRow("--quiet with --verbose")
        << QStringList{"--headless", "Groups/lab.qgf", "--quiet", "--verbose"} << 2 << "="
        << "exclude each other";
    // The same path as source and destination must be refused. The export test further down reads
    // this target file again and would notice if it had been overwritten.
    QTest::newRow("export over the target file itself")
        << QStringList{"--export-csv", target, target} << 1 << "="
        << "Could not write file:  " + target + "\n\nIt is the target file the history is read from.";
    // The folder "none" is never made by the tests, and the program is expected to fail and not
    // create it.
    QTest::newRow("export to a missing folder")
        << QStringList{"--export-csv", target, QString::fromStdString(m_folder->File("none/out.csv"))} << 1
        << "="
        << "Could not write file:  " + QString::fromStdString(m_folder->File("none/out.csv"));
  }
  void withoutADisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const Run run = Start(arguments, Headless(m_strConfig));
    // Checked first, with standard error in the message, since that usually tells why the status
    // differs.
    QVERIFY2(run.nStatus == status, (QString::number(run.nStatus) + ": " + run.err).toUtf8().constData());
    if (out.startsWith('=')) {
      // Without its marker the text must match as a whole: "=Quillmere 1.21\n" allows no other
      // line before or after the version.
      QCOMPARE(QString::fromUtf8(run.out), out.mid(1));
    } else {
      QVERIFY2(run.out.contains(out.toUtf8()), run.out.constData());
    }
    QVERIFY2(run.err.contains(err.toUtf8()), run.err.constData());
  }

  void exportToAFileWritesItAndNothingElse() {
    // Made by the runs without a display of the table above.
    QVERIFY(QDir(QString::fromStdString(m_strWork + "/WAV Files")).removeRecursively());
    const std::string out = m_folder->File("lab.csv");
    const Run run = Start({"--export-csv", QString::fromStdString(m_strTarget), QString::fromStdString(out)},
                          Headless(m_strConfig));
    QCOMPARE(run.nStatus, 0);
    // With a file named, the CSV goes there alone and standard output stays empty.
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(ReadBytes(out), m_strExpected);
    // No window was made: the working folders were not created.
    QVERIFY(!QDir(QString::fromStdString(m_strWork)).exists("WAV Files"));
  }

  // Two runs share one settings folder: the first opens a group by name, the second must find it
  // again by itself.
  void groupFileRunAndMetricsWithQtsOptions() {
    const int port = FreePort();
    QProcess program;
    program.setProcessEnvironment(Headless(m_strConfig));
    program.setWorkingDirectory(QString::fromStdString(m_strWork));
    // Headless() took away the display and the platform, so the window can only come up if the
    // program hands "-platform offscreen" on to Qt and does not refuse it as unknown.
    program.start(QUILLMERE_APP,
                  {"Groups/lab.qgf", "--run", "--metrics-listen", QString("127.0.0.1:%1").arg(port),
                   "-platform", "offscreen", "-style", "fusion"});
    QVERIFY(program.waitForStarted());
    const std::string metrics = ScrapeWhenUp(port);
    // A kill leaves the program no chance to save on exit. The second run can thus know the group
    // only if it was recorded while the first was still running.
    program.kill();
    program.waitForFinished();
    QVERIFY2(!metrics.empty(), program.readAllStandardError().constData());
    // The line break is part of the search, so that a value merely starting with 1 does not match.
    QVERIFY2(metrics.find("quillmere_monitoring_running 1\n") != std::string::npos, metrics.c_str());
    // The group file opened names the group of every target.
    for (const char* labels :
         {R"({address="127.0.0.1",description="Lab 1",file="127_0_0_1.qtf",group="lab.qgf"})",
          R"({address="127.0.0.2",description="Lab 2",file="127_0_0_2.qtf",group="lab.qgf"})"}) {
      // Looks for the complete sample line, so the order of the labels matters as well as their
      // values.
      QVERIFY2(metrics.find(std::string("quillmere_target_enabled") + labels + " 1\n") != std::string::npos,
               metrics.c_str());
    }

    // The named group became the most recent one: without a group file and
    // without --run it opens again, stopped.
    const int port2 = FreePort();
    program.start(QUILLMERE_APP, {"--metrics-listen", QString::number(port2), "-platform", "offscreen"});
    QVERIFY(program.waitForStarted());
    const std::string again = ScrapeWhenUp(port2);
    program.kill();
    program.waitForFinished();
    QVERIFY2(again.find("quillmere_monitoring_running 0\n") != std::string::npos, again.c_str());
    // A stopped program with no group would also report 0 above; the second target's file name
    // proves that the group was reopened.
    QVERIFY2(again.find("file=\"127_0_0_2.qtf\"") != std::string::npos, again.c_str());
  }
};

// Runs all slots on a single CommandLineTest object, which is why the paths set in initTestCase
// are still there in the later tests.
QTEST_MAIN(CommandLineTest)
#include "command_line_test.moc"
