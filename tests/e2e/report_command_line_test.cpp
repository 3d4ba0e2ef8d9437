// The availability report from the command line of the real program, with
// no display: a group of targets with hourly files of a week, the report as
// CSV (read back with Python's csv module) and as an HTML page (parsed as
// XML by Python), and the page drawn by headless Chromium to screenshots in
// the build folder, whose colours show the heatmap and its switch.

#include <unistd.h>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "engine/report/HourRecord.h"
#include "engine/target/Target.h"
#include "storage/AggregateFile.h"
#include "storage/FileIo.h"
#include "storage/GroupFile.h"
#include "storage/TargetFile.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScratchFolder.h"

namespace {

constexpr const char* PYTHON = "/usr/bin/python3";
constexpr const char* CHROMIUM = "/usr/bin/chromium";
const std::string SOURCE = QUILLMERE_SOURCE_DIR;
// 2024-05-01 00:00 UTC; the program runs with TZ=UTC.
constexpr int64_t MAY_FIRST_2024 = 1714521600;
constexpr uint32_t HOUR = HOUR_MS;

// A week of hours of a target that answers in about a millisecond, slower
// in the evenings; nothing monitored on the last two nights.
std::vector<HourRecord> Week(bool bFailures) {
  std::vector<HourRecord> records;
  for (int d = 0; d < 7; ++d) {
    for (int h = 0; h < 24; ++h) {
      if (d >= 5 && h < 8) continue;
      HourRecord r;
      r.tStart = MAY_FIRST_2024 + (d * 24 + h) * 3600;
      r.nMonitoredMs = HOUR;
      r.nPacketsSent = 360;
      const bool bEvening = h >= 18 && h <= 22;
      r.rtt[bFailures ? 7 : 12] = static_cast<uint16_t>(bEvening ? 300 : 360);
      r.rtt[24] = static_cast<uint16_t>(bEvening ? 60 : 0);  // about half a second
      r.nRttCount = 360;
      records.push_back(r);
    }
  }
  if (!bFailures) return records;
  // The first day: half an hour failed at 10:00, an hour of maintenance at 14:00.
  HourRecord& ten = records[10];
  ten.nFailureMs = HOUR / 2;
  ten.nOutagesBegun = 1;
  ten.nInnerMs = HOUR / 2;
  ten.nPacketsLost = 180;
  records[14].nMaintenanceMs = HOUR;
  // The third day: an outage from 20:00 to 22:30.
  HourRecord* evening = &records[2 * 24 + 20];
  evening[0].nFailureMs = HOUR;
  evening[0].nOutagesBegun = 1;
  evening[0].nFlags = HOUR_ENDS_IN_OUTAGE;
  evening[0].nTailMs = HOUR;
  evening[1].nFailureMs = HOUR;
  evening[1].nFlags = HOUR_STARTS_IN_OUTAGE | HOUR_ENDS_IN_OUTAGE | HOUR_ONE_OUTAGE;
  evening[1].nLeadMs = evening[1].nTailMs = HOUR;
  evening[2].nFailureMs = HOUR / 2;
  evening[2].nFlags = HOUR_STARTS_IN_OUTAGE;
  evening[2].nLeadMs = HOUR / 2;
  for (HourRecord* r : {&evening[0], &evening[1], &evening[2]}) r->nPacketsLost = r->nFailureMs / 10000;
  return records;
}

struct Run {
  int nStatus = -1;
  QByteArray out;
  QByteArray err;
};

// Pixels of img within 3 of colour in each channel.
int CountPixels(const QImage& img, const QColor& colour) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) <= 3 && std::abs(c.green() - colour.green()) <= 3 &&
          std::abs(c.blue() - colour.blue()) <= 3) {
        ++n;
      }
    }
  }
  return n;
}

}  // namespace

class ReportCommandLineTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<ScratchFolder> m_folder;
  std::string m_strWork;  // the program's current directory: Groups/, Targets/

  Run Start(const QStringList& arguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    env.insert("TZ", "UTC");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(m_folder->File("config")));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString(m_strWork));
    process.start(QUILLMERE_APP, arguments);
    Run run;
    if (!process.waitForFinished(60000)) {
      process.kill();
      process.waitForFinished();
      return run;
    }
    run.nStatus = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
  }

  // The lines a checking script prints for path; fails the test when it refuses the file.
  static QStringList Check(const std::string& script, const std::string& mode, const std::string& path) {
    std::vector<std::string> argv = {PYTHON, script};
    if (!mode.empty()) argv.push_back(mode);
    argv.push_back(path);
    std::string output;
    const int status = RunProgram(argv, &output);
    if (status != 0) qWarning("%s", output.c_str());
    return status == 0 ? QString::fromStdString(output).split('\n', Qt::SkipEmptyParts)
                       : QStringList{"refused"};
  }

  // Draws the page at path with headless Chromium into png, in a network
  // namespace of its own with nothing in it when run as root, and with
  // every name and connection led to loopback in any case.
  bool Screenshot(const std::string& path, const std::string& png) {
    QStringList arguments;
    QString program = CHROMIUM;
    if (geteuid() == 0) {
      program = "unshare";
      arguments << "--net" << CHROMIUM << "--no-sandbox";
    }
    arguments << "--headless"
              << "--disable-gpu"
              << "--no-first-run"
              << "--disable-background-networking"
              << "--disable-component-update"
              << "--disable-sync"
              << "--host-resolver-rules=MAP * ~NOTFOUND"
              << "--proxy-server=socks5://127.0.0.1:9"
              << "--user-data-dir=" + QString::fromStdString(m_folder->File("chromium"))
              << "--screenshot=" + QString::fromStdString(png) << "--window-size=1280,900"
              << "file://" + QString::fromStdString(path);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(m_folder->File("home")));
    env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    QProcess chromium;
    chromium.setProcessEnvironment(env);
    chromium.start(program, arguments);
    if (!chromium.waitForFinished(120000)) {
      chromium.kill();
      chromium.waitForFinished();
      return false;
    }
    return chromium.exitCode() == 0 && QFile::exists(QString::fromStdString(png));
  }

 private slots:
  void initTestCase() {
    if (access(PYTHON, X_OK) != 0) QSKIP("/usr/bin/python3 is not installed (Debian package python3)");
    m_folder = std::make_unique<ScratchFolder>("report-cli");
    m_strWork = m_folder->File("work");
    for (const char* dir : {"/Groups", "/Targets"})
      QVERIFY(QDir().mkpath(QString::fromStdString(m_strWork + dir)));
    struct Spec {
      const char* ip;
      const char* fileName;
      const char* description;
      int nWeek;  // 0: no hourly file, 1: with failures, 2: without
    };
    const Spec specs[] = {{"198.18.0.2", "198_18_0_2.qtf", "Roof <north> & \"co\"", 1},
                          {"198.18.0.3", "198_18_0_3.qtf", "Mast", 2},
                          {"198.18.0.4", "198_18_0_4.qtf", "Shed", 0}};
    std::vector<std::string> names;
    for (const Spec& spec : specs) {
      CTarget t(StillClock());
      t.m_strIpAddress = spec.ip;
      t.m_strDescription = spec.description;
      t.m_strFileName = spec.fileName;
      std::string error;
      QVERIFY2(WriteTargetFile(m_strWork + "/Targets/" + t.m_strFileName, t, error), error.c_str());
      if (spec.nWeek != 0) {
        QVERIFY2(UpdateAggregateFile(AggregateFilePath(m_strWork + "/Targets/" + t.m_strFileName),
                                     Week(spec.nWeek == 1), 0, error),
                 error.c_str());
      }
      names.push_back(t.m_strFileName);
    }
    std::string error;
    QVERIFY(SaveFileAtomically(m_strWork + "/Groups/radios.qgf",
                               EncodeGroupFile("Quillmere Group File", names), error));
  }
  void cleanupTestCase() { m_folder.reset(); }

  void refusesWhatItCannotDo_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("err");
    const QString group = "Groups/radios.qgf";
    QTest::newRow("no --to") << QStringList{"--report", group, "--from", "2024-05-01"} << 2
                             << "needs --from and --to";
    QTest::newRow("not a date") << QStringList{"--report",   group,  "--from",
                                               "2024-05-32", "--to", "2024-06-01"}
                                << 2 << "is not a date of the form YYYY-MM-DD";
    QTest::newRow("backwards") << QStringList{"--report", group, "--from", "2024-05-02", "--to", "2024-05-01"}
                               << 2 << "--to is before --from";
    QTest::newRow("format") << QStringList{"--report", group,        "--from",   "2024-05-01",
                                           "--to",     "2024-05-01", "--format", "pdf"}
                            << 2 << "--format is csv or html";
    QTest::newRow("with --run") << QStringList{"--report", group,        "--from", "2024-05-01",
                                               "--to",     "2024-05-01", "--run"}
                                << 2 << "cannot be combined";
    QTest::newRow("--from alone") << QStringList{"--from", "2024-05-01"} << 2 << "go with --report";
    QTest::newRow("missing group") << QStringList{"--report", "Groups/none.qgf", "--from", "2024-05-01",
                                                  "--to",     "2024-05-01"}
                                   << 1 << "Could not open file:  Groups/none.qgf";
    QTest::newRow("not a group") << QStringList{"--report", "Targets/198_18_0_2.qtf",
                                                "--from",   "2024-05-01",
                                                "--to",     "2024-05-01"}
                                 << 1 << "Is not an Quillmere group file.";
    QTest::newRow("folder missing") << QStringList{"--report", group,        "--from",      "2024-05-01",
                                                   "--to",     "2024-05-01", "none/out.csv"}
                                    << 1 << "Could not write file:  none/out.csv";
  }
  void refusesWhatItCannotDo() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, err);
    const Run run = Start(arguments);
    QVERIFY2(run.nStatus == status, (QString::number(run.nStatus) + ": " + run.err).toUtf8().constData());
    QVERIFY2(run.err.contains(err.toUtf8()), run.err.constData());
    QCOMPARE(run.out, QByteArray());
  }

  void writesADaysCsvToStandardOutput() {
    const Run run = Start({"--report", "Groups/radios.qgf", "--from", "2024-05-01", "--to", "2024-05-01"});
    QVERIFY2(run.nStatus == 0, run.err.constData());
    const std::string path = m_folder->File("day.csv");
    WriteBytes(path, run.out.toStdString());
    // The fields of each row, as Python's csv module reads them.
    const QStringList lines = Check(SOURCE + "/tests/storage/read_export_csv.py", "fields", path);
    QCOMPARE(lines.size(), 5);
    std::vector<QStringList> rows;
    for (const QString& line : lines) {
      QStringList fields;
      for (const QString& hex : line.split(','))
        fields << QString::fromUtf8(QByteArray::fromHex(hex.toLatin1()));
      rows.push_back(fields);
    }
    QCOMPARE(rows[0].value(0), QString("Target"));
    QCOMPARE(rows[0].value(4), QString("Availability (%)"));
    QCOMPARE(rows[1].mid(0, 5),
             (QStringList{"Roof <north> & \"co\"", "198.18.0.2", "2024-05-01", "2024-05-01", "97.83"}));
    QCOMPARE(rows[1].value(10), QString("1"));     // one outage
    QCOMPARE(rows[1].value(11), QString("1800"));  // of half an hour
    QCOMPARE(rows[2].mid(0, 5), (QStringList{"Mast", "198.18.0.3", "2024-05-01", "2024-05-01", "100.00"}));
    QCOMPARE(rows[3].mid(0, 5), (QStringList{"Shed", "198.18.0.4", "2024-05-01", "2024-05-01", ""}));
    // The group: the mean of the two that were monitored.
    QCOMPARE(rows[4].mid(0, 5), (QStringList{"Group", "", "2024-05-01", "2024-05-01", "98.91"}));
  }

  void writesAWeeksPageThatChromiumDraws() {
    const std::string page = m_folder->File("week.html");
    const Run run = Start({"--report", "Groups/radios.qgf", "--from", "2024-05-01", "--to", "2024-05-07",
                           "--format", "html", QString::fromStdString(page)});
    QVERIFY2(run.nStatus == 0, run.err.constData());
    QCOMPARE(run.out, QByteArray());
    const QStringList lines = Check(SOURCE + "/tests/e2e/check_report_html.py", "", page);
    QVERIFY2(!lines.contains("refused"), lines.join('\n').toUtf8().constData());
    QCOMPARE(lines.value(0), QString("title: Availability of radios, 2024-05-01 to 2024-05-07"));
    // 1 - 3 h failed / (152 h monitored - 1 h maintenance), two outages.
    QCOMPARE(lines.value(1), QString("row: Roof <north> & \"co\"|198.18.0.2|98.01 %|2"));
    QCOMPARE(lines.value(2), QString("row: Mast|198.18.0.3|100.00 %|0"));
    QCOMPARE(lines.value(3), QString("row: Shed|198.18.0.4||0"));
    QCOMPARE(lines.value(4), QString("row: Group||99.01 %|2"));
    QCOMPARE(lines.value(5), QString("maps: 4"));
    QVERIFY2(
        lines.value(6).contains("a4=") && lines.value(6).contains("p5=") && lines.value(6).contains("none="),
        lines.value(6).toUtf8().constData());

    if (access(CHROMIUM, X_OK) != 0) QSKIP("chromium is not installed (Debian package chromium)");
    const std::string shots = std::string(QUILLMERE_BINARY_DIR) + "/screenshots";
    QVERIFY(QDir().mkpath(QString::fromStdString(shots)));
    // As the page opens: the availability maps.
    const std::string availabilityPng = shots + "/report_week_availability.png";
    QVERIFY(Screenshot(page, availabilityPng));
    QImage img(QString::fromStdString(availabilityPng));
    QCOMPARE(img.size(), QSize(1280, 900));
    const QColor full("#1a9850"), poor("#d73027"), none("#edf0f3"), slowest("#b2182b");
    QVERIFY2(CountPixels(img, full) > 20000, QByteArray::number(CountPixels(img, full)).constData());
    QVERIFY(CountPixels(img, poor) > 300);
    QVERIFY(CountPixels(img, none) > 1000);
    QCOMPARE(CountPixels(img, slowest), 0);
    // With the other switch on, the p95 maps instead, and no availability colour.
    std::string text = ReadBytes(page);
    const std::string on = "id=\"show-availability\" checked=\"checked\"";
    const size_t at = text.find(on);
    QVERIFY(at != std::string::npos);
    text.replace(at, on.size(), "id=\"show-availability\"");
    text.replace(text.find("id=\"show-p95\""), 13, "id=\"show-p95\" checked=\"checked\"");
    const std::string p95Page = m_folder->File("week-p95.html");
    WriteBytes(p95Page, text);
    const std::string p95Png = shots + "/report_week_p95.png";
    QVERIFY(Screenshot(p95Page, p95Png));
    img = QImage(QString::fromStdString(p95Png));
    QVERIFY(CountPixels(img, slowest) > 300);
    QCOMPARE(CountPixels(img, full), 0);
  }
};

QTEST_MAIN(ReportCommandLineTest)
#include "report_command_line_test.moc"
