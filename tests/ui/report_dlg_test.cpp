// Export > Availability Report...: the dialog's periods and formats, and
// the command from the main window, with the file dialog and the message
// boxes scripted and real files in a temporary folder.

#include <QDate>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "engine/Clock.h"
#include "engine/report/ReportCsv.h"
#include "storage/AggregateFile.h"
#include "storage/FileIo.h"
#include "storage/Profile.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeFileChooser.h"
#include "tests/support/FakePrompts.h"
#include "tests/support/FakeSoundPlayer.h"
#include "tests/support/GuiTest.h"
#include "ui/main/ExportCommands.h"
#include "ui/main/MainDlg.h"
#include "ui/main/ReportDlg.h"

// Makes the enum known to Qt's meta-type system, which is what a QVariant, and so a test data
// column or a signal argument, needs to carry one of its values.
Q_DECLARE_METATYPE(ReportPeriodKind)

namespace {

// Turns text such as 2024-05-01 into a LocalDate. The result of the parse isn't looked at here, so
// callers have to pass a well-formed date.
LocalDate Date(const char* text) {
  LocalDate date;
  ParseLocalDate(text, date);
  return date;
}

// A file that can't be opened comes back as an empty array, so a missing export fails the first
// content check that follows. The file is opened without the Text flag, which keeps the \r\n line
// ends of the CSV as they were written.
QByteArray FileBytes(const std::string& path) {
  QFile file(QString::fromStdString(path));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Checks one radio button for the period and one for the format, looked up by object name. Both
// names have to exist in the dialog, as the pointers are used at once.
void Choose(CReportDlg* dlg, const char* period, const char* format) {
  dlg->findChild<QRadioButton*>(period)->setChecked(true);
  dlg->findChild<QRadioButton*>(format)->setChecked(true);
}

// Goes through the button itself, so the dialog takes the same way out as when the user clicks OK.
void PressOk(CReportDlg* dlg) {
  dlg->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Ok)->click();
}

}  // namespace

// The fakes are members because each window gets bare pointers to them: they outlive the windows,
// which are locals of the tests. One object serves all the tests, so init() has to put back what
// the last one left behind.
class ReportDlgTest : public QObject {
  Q_OBJECT

 private:
  // Takes the place of the user's own settings folder for as long as a test runs.
  std::unique_ptr<QTemporaryDir> m_settingsDir;
  std::unique_ptr<QTemporaryDir> m_workDir;
  FakePrompts m_prompts;
  FakeFileChooser m_files;
  FakeSoundPlayer m_sound;
  // The session's clock: now, in this machine's zone, moved by the test.
  FakeClock m_clock;
  int64_t m_tRun = 0;  // when monitoring started
  // Number of the next host that the scripted target dialog hands out. It counts on through all
  // the windows of one test.
  int m_nNextHost = 1;

  std::string Base() const { return m_workDir->path().toStdString() + "/"; }

  // Builds a main window on the fakes and adds the targets through OnAddTarget, the handler behind
  // the command, so that the window's own bookkeeping is part of what is tested.
  std::unique_ptr<CMainDlg> Window(int nTargets) {
    CMainDlg::Services services;
    services.pPrompts = &m_prompts;
    services.pFiles = &m_files;
    services.pSound = &m_sound;
    services.pClock = &m_clock;
    services.strBaseDir = m_workDir->path().toStdString();
    services.runTargetDialog = [this](CTarget& target) {
      if (!target.m_strFileName.empty()) return true;
      const int n = m_nNextHost++;
      target.m_strIpAddress = "127.0.0." + std::to_string(n);
      target.m_strFileName = "127_0_0_" + std::to_string(n) + ".qtf";
      // The angle brackets are there for the report: the HTML page has to escape them, while the
      // CSV keeps them as they are.
      target.m_strDescription = n == 1 ? "Roof <north>" : "Barn";
      return true;
    };
    auto w = std::make_unique<CMainDlg>(services);
    for (int i = 0; i < nTargets; ++i) w->OnAddTarget();
    return w;
  }

 private slots:
  void init() {
    m_settingsDir = std::make_unique<QTemporaryDir>();
    m_workDir = std::make_unique<QTemporaryDir>();
    // setPath() only reaches QSettings objects made after it, so it has to come before the test
    // touches any setting.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir->path());
    CProfile().WriteInt("Settings", "Skip Welcome", 1);
    // Fresh fakes, or boxes and file requests recorded by an earlier test would be counted again
    // in this one.
    m_prompts = FakePrompts();
    m_files = FakeFileChooser();
    m_nNextHost = 1;
    m_clock = FakeClock();
    // The time already run on the fake clock is taken off, so that base and elapsed time together
    // give the real time. With 5,000,000,000 ns on the clock, the base is now minus 5 seconds.
    m_clock.m_wallBase = MachineClock().WallSeconds() - m_clock.m_nowNs / 1000000000;
    m_clock.m_localOffset = MachineClock().LocalOffsetSeconds(MachineClock().WallSeconds());
  }

  void periodsAroundTheDayChosen_data() {
    QTest::addColumn<QString>("radio");
    QTest::addColumn<QString>("day");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("toEnabled");
    // The second date is ignored here: 2024-05-09 stands in the edit, yet the period is the one
    // day.
    QTest::newRow("day") << "dayRadio"
                         << "2024-05-01"
                         << "2024-05-09"
                         << "2024-05-01 to 2024-05-01, 1 day" << false;
    // 2024-05-01 is a Wednesday. The week runs from the Monday before it to the Sunday after it.
    QTest::newRow("week") << "weekRadio"
                          << "2024-05-01"
                          << "2024-05-09"
                          << "2024-04-29 to 2024-05-05, 7 days" << false;
    // A Sunday is the last day of its week, not the first of the next: 2024-05-05 still gives the
    // week that began six days earlier.
    QTest::newRow("week from its Sunday") << "weekRadio"
                                          << "2024-05-05"
                                          << "2024-05-09"
                                          << "2024-04-29 to 2024-05-05, 7 days" << false;
    // 2024 is a leap year, so February has 29 days.
    QTest::newRow("month") << "monthRadio"
                           << "2024-02-10"
                           << "2024-05-09"
                           << "2024-02-01 to 2024-02-29, 29 days" << false;
    // Both ends count: the 1st to the 9th makes 9 days. This is the kind of period that enables
    // the second date.
    QTest::newRow("range") << "rangeRadio"
                           << "2024-05-01"
                           << "2024-05-09"
                           << "2024-05-01 to 2024-05-09, 9 days" << true;
    // Dates in the wrong order are swapped, so the 3rd to the 10th is reported as 8 days.
    QTest::newRow("range backwards") << "rangeRadio"
                                     << "2024-05-10"
                                     << "2024-05-03"
                                     << "2024-05-03 to 2024-05-10, 8 days" << true;
  }
  void periodsAroundTheDayChosen() {
    QFETCH(QString, radio);
    QFETCH(QString, day);
    QFETCH(QString, to);
    QFETCH(QString, shown);
    QFETCH(bool, toEnabled);
    CReportDlg dlg(Date("2024-05-01"));
    QCOMPARE(dlg.findChild<QDateEdit*>("dayEdit")->date(), QDate(2024, 5, 1));
    QVERIFY(dlg.IsHtml());
    // The radio button is set before the dates, so the label has to follow the later changes of
    // both edits as well.
    dlg.findChild<QRadioButton*>(radio)->setChecked(true);
    dlg.findChild<QDateEdit*>("dayEdit")->setDate(QDate::fromString(day, Qt::ISODate));
    dlg.findChild<QDateEdit*>("toEdit")->setDate(QDate::fromString(to, Qt::ISODate));
    QCOMPARE(dlg.findChild<QLabel*>("periodLabel")->text(), shown);
    QCOMPARE(dlg.findChild<QDateEdit*>("toEdit")->isEnabled(), toEnabled);
    LocalDate first;
    LocalDate last;
    dlg.Days(first, last);
    // The first 24 characters are the two dates and the " to " between them (10 + 4 + 10). What
    // Days() returns must agree with what the label tells the user.
    QCOMPARE(QString::fromStdString(FormatLocalDate(first) + " to " + FormatLocalDate(last)), shown.left(24));
  }

  void theCommandWritesTheGroupsReport() {
    auto w = Window(2);
    QAction* action = w->findChild<QAction*>("exportReportAction");
    QVERIFY(action && action->isEnabled());
    QCOMPARE(action->text(), QString("&Availability Report..."));
    // Without a target there is nothing to report on, so the command is disabled in an empty
    // group.
    QVERIFY(!Window(0)->findChild<QAction*>("exportReportAction")->isEnabled());
    // A minute of monitoring: its hours are written before the report is made.
    for (int i = 0; i < 2; ++i) w->Session().Group().m_targets[i].m_bEnabled = true;
    // OnRunStop is a toggle: this call starts the monitoring and the one after the tick stops it
    // again.
    w->OnRunStop();
    m_tRun = m_clock.WallSeconds();
    m_clock.AdvanceMs(60000);
    w->Session().MonitorTick();
    w->OnRunStop();
    const std::string path = Base() + "week.html";
    m_files.m_paths.push_back(path);
    // Has to be in place before the command is triggered, since the dialog is answered while the
    // command is still running.
    WhenShown<CReportDlg> dialog([](CReportDlg* dlg) {
      QCOMPARE(dlg->windowTitle(), QString("Availability Report"));
      Choose(dlg, "weekRadio", "htmlRadio");
      if (const QString dir = qEnvironmentVariable("QUILLMERE_SCREENSHOT_DIR"); !dir.isEmpty()) {
        QDir().mkpath(dir);
        dlg->grab().save(dir + "/report_dialog.png");
      }
      PressOk(dlg);
    });
    // Has to be read before the export, because the folder it gives changes to the one last
    // exported to.
    const std::string folder = ExportFolder();  // the documents or home folder: nothing exported yet
    action->trigger();
    QVERIFY(dialog.Seen());
    LocalDate first;
    LocalDate last;
    // The week around the day the dialog offered: today by the session's clock.
    ReportPeriodDays(ReportPeriodKind::week, LocalDateAt(m_clock.WallSeconds(), m_clock), {}, first, last);
    QCOMPARE(m_files.m_requests.size(), size_t{1});
    QCOMPARE(m_files.m_requests[0].initialName, folder + DefaultReportName("", first, last, true));
    QCOMPARE(m_files.m_requests[0].defaultExtension, std::string("html"));
    QCOMPARE(m_files.m_requests[0].filters,
             (std::vector<std::string>{"HTML pages (*.html)", "All files (*)"}));
    const QByteArray page = FileBytes(path);
    QVERIFY(page.startsWith("<!DOCTYPE html>\n"));
    // The escaped form of "Roof <north>"; the raw text would be taken for a tag by a browser.
    QVERIFY(page.contains("Roof &lt;north&gt;"));
    QVERIFY(page.contains("<td class=\"name\">Barn</td>"));
    QVERIFY(
        page.contains(QByteArray::fromStdString(FormatLocalDate(first) + " to " + FormatLocalDate(last))));
    // The files with the monitored hours lie beside the target files and share their base names:
    // 127_0_0_1.qtf has 127_0_0_1.qta.
    for (const char* name : {"127_0_0_1.qta", "127_0_0_2.qta"})
      QVERIFY2(FileExists(Base() + "Targets/" + name), name);
    QVERIFY(m_prompts.m_shown.empty());

    // As CSV, over a day.
    const std::string csv = Base() + "day.csv";
    m_files.m_paths.push_back(csv);
    WhenShown<CReportDlg> again([](CReportDlg* dlg) {
      Choose(dlg, "dayRadio", "csvRadio");
      PressOk(dlg);
    });
    w->OnAvailabilityReport();
    QVERIFY(again.Seen());
    QCOMPARE(m_files.m_requests.back().defaultExtension, std::string("csv"));
    // The next export starts where the last one went.
    const LocalDate today = LocalDateAt(m_clock.WallSeconds(), m_clock);
    // Base() and no longer the documents folder, because the HTML page was saved there a moment
    // ago.
    QCOMPARE(m_files.m_requests.back().initialName, Base() + DefaultReportName("", today, today, false));
    const QByteArray table = FileBytes(csv);
    QVERIFY(table.startsWith(REPORT_CSV_HEADER));
    QCOMPARE(table.count("\r\n"), 4);  // the header, two targets, the group
    // Monitored for the minute, as far as it lay within the day (today: the
    // day the minute ended in).
    const int64_t tDayStart = LocalDayStart(today, m_clock);
    // If the minute began at 23:59:30, today is the day that began at midnight, tDayStart is later
    // than m_tRun, and 30 seconds are expected. On other runs it is the full 60.
    const int64_t nSeconds = m_clock.WallSeconds() - std::max(m_tRun, tDayStart);
    const std::string day = FormatLocalDate(today);
    // The leading line end ties the match to the start of a row. The name stands there unescaped
    // and the row is compared only up to the comma after the 0, as a prefix.
    const std::string row =
        "\r\nRoof <north>,127.0.0.1," + day + "," + day + ",100.00," + std::to_string(nSeconds) + ",0,";
    QVERIFY2(table.contains(QByteArray::fromStdString(row)), table.constData());
  }

  void aFileThatCannotBeWrittenIsToldAndCancelWritesNothing() {
    auto w = Window(1);
    // The folder "none" doesn't exist, so the file can't be created there.
    const std::string path = Base() + "none/out.html";
    m_files.m_paths.push_back(path);
    WhenShown<CReportDlg> dialog([](CReportDlg* dlg) { PressOk(dlg); });
    w->OnAvailabilityReport();
    QVERIFY(dialog.Seen());
    QCOMPARE(m_prompts.m_shown.size(), size_t{1});
    QCOMPARE(m_prompts.m_shown[0].caption, std::string("FILE ERROR"));
    // rfind() with position 0 tests for a prefix. What follows the blank line isn't compared.
    QVERIFY(m_prompts.m_shown[0].text.rfind("Could not write file:  " + path + "\n\n", 0) == 0);
    // Cancel in the dialog: no file dialog at all.
    WhenShown<CReportDlg> cancelled([](CReportDlg* dlg) { dlg->reject(); });
    w->OnAvailabilityReport();
    QVERIFY(cancelled.Seen());
    // Still the one request from the first run: the cancelled dialog added none.
    QCOMPARE(m_files.m_requests.size(), size_t{1});
  }
};

QTEST_MAIN(ReportDlgTest)
#include "report_dlg_test.moc"
