// The main window with its real collaborators on the offscreen platform: the
// group and its files in a temporary folder, the settings in another, real
// pings on loopback.  Message boxes and file dialogs are scripted.

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>
#include <functional>
#include <memory>

#include "engine/monitor/AlertState.h"
#include "engine/monitor/Suppression.h"
#include "engine/ping/Pinger.h"
#include "storage/Profile.h"
#include "storage/TargetFile.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeFileChooser.h"
#include "tests/support/FakeIcmpTransport.h"
#include "tests/support/FakePrompts.h"
#include "tests/support/FakeSoundPlayer.h"
#include "tests/support/GuiTest.h"
#include "tests/ui/quality_fixture.h"
#include "ui/dialogs/AboutDlg.h"
#include "ui/dialogs/QuickTips.h"
#include "ui/dialogs/WelcomeDlg.h"
#include "ui/main/ColumnWidths.h"
#include "ui/main/MainDlg.h"

namespace {

QString ScreenshotPath(const char* name) {
  const QString dir = qEnvironmentVariable("QUILLMERE_SCREENSHOT_DIR", QDir::tempPath());
  QDir().mkpath(dir);
  return dir + "/" + name;
}

// Receives the addresses the desktop would have opened.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QStringList opened;
 public slots:
  void Open(const QUrl& url) { opened.push_back(url.toString()); }
};

}  // namespace

class MainDlgTest : public QObject {
  Q_OBJECT

 private:
  // A fresh settings store and working folder for every test.
  std::unique_ptr<QTemporaryDir> m_settingsDir;
  std::unique_ptr<QTemporaryDir> m_workDir;
  FakePrompts m_prompts;
  FakeFileChooser m_files;
  FakeSoundPlayer m_sound;

  // Addresses the scripted Add Target dialog gives the next targets.
  int m_nNextHost = 1;

  CMainDlg::Services Services(IClock* pClock = nullptr) {
    CMainDlg::Services services;
    services.pPrompts = &m_prompts;
    services.pFiles = &m_files;
    services.pSound = &m_sound;
    services.pClock = pClock;
    services.strBaseDir = m_workDir->path().toStdString();
    // Stands in for the properties dialog: a Ping Test that answered from
    // 127.0.0.N, then OK.
    services.runTargetDialog = [this](CTarget& target) {
      if (!target.m_strFileName.empty()) return true;
      const int n = m_nNextHost++;
      target.m_strIpAddress = "127.0.0." + std::to_string(n);
      target.m_strFileName = "127_0_0_" + std::to_string(n) + ".qtf";
      target.m_nMaxReplyTime = 1;
      return true;
    };
    return services;
  }

  static void SkipWelcome(bool bSkip) { CProfile().WriteInt("Settings", "Skip Welcome", bSkip ? 1 : 0); }

  void AddTargets(CMainDlg& w, int n) {
    for (int i = 0; i < n; ++i) w.OnAddTarget();
  }

 private slots:
  void init() {
    m_settingsDir = std::make_unique<QTemporaryDir>();
    m_workDir = std::make_unique<QTemporaryDir>();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir->path());
    m_prompts = FakePrompts();
    m_files = FakeFileChooser();
    m_sound.m_played.clear();
    m_nNextHost = 1;
  }

  void firstStartCreatesFoldersAndShowsTheWelcomeOnce() {
    CMainDlg w(Services());
    QCOMPARE(w.windowTitle(), QString("Quillmere V1.21  "));
    for (const char* folder : {"Groups", "Targets", "WAV Files"}) {
      QVERIFY2(QDir(m_workDir->path()).exists(folder), folder);
    }
    QVERIFY(CProfile().Contains("MRU Group", "MRUList"));
    QVERIFY(CProfile().Contains("Settings", "Skip Welcome"));
    QVERIFY(w.IsWelcomeTimerActive());
    w.show();
    // Closed with its box ticked: stored, and never shown again.
    QVERIFY(WhenShown<CWelcomeDlg>([](CWelcomeDlg* welcome) {
              welcome->findChild<QCheckBox*>("dontShowAgainCheckBox")->setChecked(true);
              welcome->findChild<QPushButton*>("closeButton")->click();
            }).Wait());
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QVERIFY(!w.IsWelcomeTimerActive());
    int skip = 0;
    CProfile().GetOrCreateInt("Settings", "Skip Welcome", 0, skip);
    QCOMPARE(skip, 1);
    CMainDlg second(Services());
    QVERIFY(!second.IsWelcomeTimerActive());
  }

  void escapeOnTheWelcomeStoresZero() {
    CMainDlg w(Services());
    QVERIFY(WhenShown<CWelcomeDlg>([](CWelcomeDlg* welcome) {
              welcome->findChild<QCheckBox*>("dontShowAgainCheckBox")->setChecked(true);
              QTest::keyClick(welcome, Qt::Key_Escape);
            }).Wait());
    QTRY_VERIFY(!w.IsWelcomeTimerActive());
    int skip = -1;
    CProfile().GetOrCreateInt("Settings", "Skip Welcome", 0, skip);
    QCOMPARE(skip, 0);
  }

  // Mended: Enter on the focused web page button closed the welcome
  // dialog; it presses that button, and Enter elsewhere is still Close.
  void enterInTheWelcomePressesTheFocusedButton() {
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "Open");
    CWelcomeDlg welcome;
    welcome.show();
    QVERIFY(QTest::qWaitForWindowActive(&welcome));
    auto* web = welcome.findChild<QPushButton*>("webPageButton");
    web->setFocus();
    QTest::keyClick(web, Qt::Key_Return);
    QCOMPARE(catcher.opened, QStringList{"https://www.example.com/quillmere/"});
    QVERIFY(welcome.isVisible());
    QTest::keyClick(web, Qt::Key_Space);
    QCOMPARE(catcher.opened.size(), 2);
    auto* box = welcome.findChild<QCheckBox*>("dontShowAgainCheckBox");
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Space);
    QVERIFY(box->isChecked());
    QTest::keyClick(box, Qt::Key_Return);
    QVERIFY(!welcome.isVisible());
    QCOMPARE(welcome.result(), int(QDialog::Accepted));
    QVERIFY(welcome.m_bDontShowAgain);
    QDesktopServices::unsetUrlHandler("https");
  }

  void buttonsFollowTheGroupState() {
    SkipWelcome(true);
    CMainDlg w(Services());
    auto enabled = [&](const char* name) { return Button(w, name)->isEnabled(); };
    // Empty group.
    QVERIFY(enabled("loadGroupButton"));
    QVERIFY(enabled("addTargetButton"));
    for (const char* name : {"saveGroupButton", "removeButton", "propertiesButton", "graphButton",
                             "clearHistoryButton", "runButton"}) {
      QVERIFY2(!enabled(name), name);
    }
    // Targets, none selected.
    AddTargets(w, 2);
    QVERIFY(enabled("saveGroupButton") && enabled("runButton"));
    QVERIFY(!enabled("removeButton") && !enabled("propertiesButton") && !enabled("clearHistoryButton"));
    // Selected, with an empty history: everything but Graph.
    Select(w, 1);
    QCOMPARE(w.m_nSelected, 1);
    QVERIFY(enabled("removeButton") && enabled("propertiesButton") && enabled("clearHistoryButton"));
    QVERIFY(!enabled("graphButton"));
    w.Session().Group().m_targets[1].RecordEvent(EVENT_ENABLED, 0);
    w.UpdateButtons();
    QVERIFY(enabled("graphButton"));
    // A full group takes no more.
    AddTargets(w, 30);
    QCOMPARE(w.Session().Targets().m_nTargets, 32);
    QVERIFY(!enabled("addTargetButton"));
  }

  void listShowsTheTargetsStatistics() {
    SkipWelcome(true);
    CMainDlg w(Services());
    AddTargets(w, 2);
    CTarget& t = w.Session().Group().m_targets[0];
    w.RefreshList();
    QCOMPARE(RowCount(w), 2);
    QCOMPARE(Cell(w, 0, 1), QString("127.0.0.1"));
    QCOMPARE(Cell(w, 0, 3), QString("32768"));  // Min, before any good ping
    QCOMPARE(Cell(w, 0, 4), QString("0"));      // Max
    QCOMPARE(Cell(w, 0, 6), QString("---"));    // Stability without pings

    t.m_nTotalPings = 7;
    t.m_nBadPings = 3;
    t.m_nLastResult = -1;
    w.RefreshList();
    QCOMPARE(Cell(w, 0, 5), QString("Bad"));
    QCOMPARE(Cell(w, 0, 6), QString("57.1 %"));

    // Column 3 cycles Min, Avg, Max, Last and back; rows keep their order.
    QHeaderView* header = List(w)->header();
    const QStringList cycle = {"Avg", "Max", "Last", "Min"};
    t.m_nAvgPing = 17;
    for (const QString& title : cycle) {
      emit header->sectionClicked(3);
      QCOMPARE(HeaderText(w, 3), title);
      if (title == "Avg") QCOMPARE(Cell(w, 0, 3), QString("17"));
    }
    QCOMPARE(Cell(w, 1, 1), QString("127.0.0.2"));

    // Status: "---" while stopped; OK or FAIL for enabled targets while running.
    emit header->sectionClicked(6);
    QCOMPARE(HeaderText(w, 6), QString("Status"));
    QCOMPARE(Cell(w, 0, 6), QString("---"));
    w.Session().Group().m_targets[0].m_bEnabled = true;
    w.OnRunStop();
    t.m_bFailMode = true;
    w.RefreshList();
    QCOMPARE(Cell(w, 0, 6), QString("FAIL"));
    QCOMPARE(Cell(w, 1, 6), QString("---"));  // disabled
    w.Session().Group().m_targets[1].m_bEnabled = true;
    w.RefreshList();
    QCOMPARE(Cell(w, 1, 6), QString("OK"));
    w.OnRunStop();
    QCOMPARE(Cell(w, 0, 6), QString("---"));
  }

  void enablingFromTheHeaderAndByDoubleClick() {
    SkipWelcome(true);
    CMainDlg w(Services());
    AddTargets(w, 3);
    QHeaderView* header = List(w)->header();
    emit header->sectionClicked(0);
    for (int i = 0; i < 3; ++i) {
      const CTarget& t = w.Session().Targets()[i];
      QVERIFY(t.m_bEnabled);
      QCOMPARE(t.m_nHistoryPos, 1);
      QCOMPARE(t.m_history[0].wEvent, uint16_t(EVENT_ENABLED));
    }
    emit header->sectionClicked(0);
    for (int i = 0; i < 3; ++i) {
      QVERIFY(!w.Session().Targets()[i].m_bEnabled);
      QCOMPARE(w.Session().Targets()[i].m_history[1].wEvent, uint16_t(EVENT_DISABLED));
    }

    // A double click toggles the row's target and records the change.
    const ListRow row = Row(w, 2);
    List(w)->setCurrentIndex(List(w)->model()->index(2, 0));
    const QImage disabledImage = row.icon(0).pixmap(55, 16).toImage();
    w.OnDblClick();
    QVERIFY(w.Session().Targets()[2].m_bEnabled);
    QCOMPARE(w.Session().Targets()[2].m_history[2].wEvent, uint16_t(EVENT_ENABLED));
    const QImage enabledImage = row.icon(0).pixmap(55, 16).toImage();
    QVERIFY(enabledImage != disabledImage);
    // The latch shows the R.
    w.Session().Group().m_targets[2].m_bEmailSent = true;
    w.RefreshList();
    QVERIFY(row.icon(0).pixmap(55, 16).toImage() != enabledImage);
  }

  void aMissingRecentGroupIsDroppedSilently() {
    SkipWelcome(true);
    const std::string older = (m_workDir->path() + "/Groups/older.qgf").toStdString();
    const std::string gone = (m_workDir->path() + "/Groups/gone.qgf").toStdString();
    CMruList mru;
    mru.Add("MRU Group", older, MRU_GROUP_MAX);
    mru.Add("MRU Group", gone, MRU_GROUP_MAX);
    CMainDlg w(Services());
    QVERIFY(m_prompts.m_shown.empty());
    QCOMPARE(w.Session().Targets().m_nTargets, 0);
    QCOMPARE(mru.GetCount("MRU Group"), 1);
    QCOMPARE(mru.Get("MRU Group", 0), older);
  }

  void theMostRecentGroupReopens() {
    SkipWelcome(true);
    const std::string path = (m_workDir->path() + "/Groups/roof.qgf").toStdString();
    {
      CMainDlg w(Services());
      AddTargets(w, 2);
      m_files.m_paths.push_back(path);
      w.OnSaveGroup();
      QCOMPARE(w.windowTitle(), QString("Quillmere V1.21,   roof"));
      w.close();
    }
    CMainDlg w(Services());
    QCOMPARE(w.Session().Targets().m_nTargets, 2);
    QCOMPARE(w.windowTitle(), QString("Quillmere V1.21, roof.qgf"));
    QCOMPARE(Cell(w, 1, 1), QString("127.0.0.2"));
  }

  void closingWhileRunningRecordsStopBeforeWritingTheFiles() {
    SkipWelcome(true);
    const std::string path = (m_workDir->path() + "/Groups/g.qgf").toStdString();
    {
      CMainDlg w(Services());
      AddTargets(w, 2);
      m_files.m_paths.push_back(path);
      w.OnSaveGroup();
      w.OnRunStop();
      QVERIFY(w.Session().IsMonitorTimerActive());
      w.close();
      QVERIFY2(m_prompts.m_shown.empty(), "no question without membership changes");
    }
    CMainDlg w(Services());
    for (int i = 0; i < 2; ++i) {
      const CTarget& t = w.Session().Targets()[i];
      QCOMPARE(t.m_nHistoryPos, 2);
      QCOMPARE(t.m_history[0].wEvent, uint16_t(EVENT_RUN));
      QCOMPARE(t.m_history[1].wEvent, uint16_t(EVENT_STOP));
    }
  }

  void closingWithUnsavedChangesAndNoKeepsEverything() {
    SkipWelcome(true);
    CMainDlg w(Services());
    w.show();
    AddTargets(w, 1);
    w.OnRunStop();
    m_prompts.m_answers.push_back(PromptAnswer::no);
    QVERIFY(!w.close());
    QCOMPARE(m_prompts.m_shown.back().text,
             std::string("Changes to current group will be lost.\n\nExit anyway?"));
    QVERIFY(w.isVisible());
    QVERIFY(w.Session().IsRunning());
    QCOMPARE(w.Session().Targets().m_nTargets, 1);
    QCOMPARE(w.Session().Targets()[0].m_nHistoryPos, 1);  // only Run, no Stop
  }

  // Mended: No at either exit question (the unsaved membership, or files
  // that could not be written) left monitoring stopped.  The window stays
  // as it was, monitoring on again when it was on.
  void noAtAnExitQuestionLeavesEverythingAsItWas_data() {
    QTest::addColumn<bool>("bWriteFails");
    QTest::addColumn<bool>("bRunning");
    QTest::addColumn<QList<int>>("events");  // each target's history afterwards
    const QList<int> none;
    QTest::newRow("unsaved membership, running") << false << true << QList<int>{EVENT_RUN};
    QTest::newRow("unsaved membership, stopped") << false << false << none;
    QTest::newRow("a file that cannot be written, running")
        << true << true << QList<int>{EVENT_RUN, EVENT_STOP, EVENT_RUN};
    QTest::newRow("a file that cannot be written, stopped") << true << false << none;
  }
  void noAtAnExitQuestionLeavesEverythingAsItWas() {
    QFETCH(bool, bWriteFails);
    QFETCH(bool, bRunning);
    QFETCH(QList<int>, events);
    SkipWelcome(true);
    CMainDlg w(Services());
    w.show();
    AddTargets(w, 2);
    if (bWriteFails) {
      // Saved, so that only the second question comes; a folder in place
      // of a target file cannot be replaced by it.
      m_files.m_paths.push_back((m_workDir->path() + "/Groups/g.qgf").toStdString());
      w.OnSaveGroup();
      const QString file = m_workDir->path() + "/Targets/127_0_0_2.qtf";
      QVERIFY(QFile::remove(file));
      QVERIFY(QDir().mkpath(file + "/in-the-way"));
    }
    if (bRunning) w.OnRunStop();
    m_prompts = FakePrompts();
    m_prompts.m_answers.push_back(PromptAnswer::no);
    QVERIFY(!w.close());
    QCOMPARE(m_prompts.m_shown.size(), size_t(1));
    QCOMPARE(m_prompts.m_shown[0].text,
             std::string(
                 bWriteFails
                     ? "Some target files could not be saved.\n\nExit anyway and lose their unsaved history?"
                     : "Changes to current group will be lost.\n\nExit anyway?"));
    QVERIFY(w.isVisible());
    QCOMPARE(w.Session().IsRunning(), bRunning);
    QCOMPARE(w.Session().IsMonitorTimerActive(), bRunning);
    QCOMPARE(w.findChild<QPushButton*>("runButton")->accessibleName(), QString(bRunning ? "Stop" : "Run"));
    QCOMPARE(w.Session().Targets().m_nTargets, 2);
    for (int i = 0; i < 2; ++i) {
      const CTarget& t = w.Session().Targets()[i];
      QList<int> history;
      for (int k = 0; k < t.m_nHistoryPos; ++k) history.push_back(t.m_history[static_cast<size_t>(k)].wEvent);
      QCOMPARE(history, events);
    }
  }

  // A termination signal or the end of the desktop session: every file is
  // written without a question, and the close that follows asks nothing,
  // unless monitoring was started again in between.
  void anEndingWithoutQuestionsWritesAndThenClosesQuietly() {
    SkipWelcome(true);
    CMainDlg w(Services());
    w.show();
    AddTargets(w, 2);  // unsaved membership: a close would ask
    w.OnRunStop();
    QVERIFY(w.NeedsEnding());
    m_prompts = FakePrompts();
    QVERIFY(w.EndWithoutAsking());
    QVERIFY(m_prompts.m_shown.empty());
    QVERIFY(!w.Session().IsRunning());
    QVERIFY(!w.NeedsEnding());
    for (int n = 1; n <= 2; ++n) {
      CTarget stored(StillClock());
      const std::string file =
          (m_workDir->path() + "/Targets/127_0_0_" + QString::number(n) + ".qtf").toStdString();
      QVERIFY(ReadTargetFromFile(file, stored).status == TargetFileStatus::ok);
      QCOMPARE(stored.m_history[static_cast<size_t>(stored.NewestIndex())].wEvent, uint16_t(EVENT_STOP));
    }

    // Monitoring again: the next close asks as ever.
    w.OnRunStop();
    QVERIFY(w.NeedsEnding());
    m_prompts.m_answers.push_back(PromptAnswer::no);
    QVERIFY(!w.close());
    QCOMPARE(m_prompts.m_shown.size(), size_t(1));

    // A file that cannot be written makes the ending say so; the close after
    // it still asks nothing, for nobody is there to answer.
    const QString blocked = m_workDir->path() + "/Targets/127_0_0_1.qtf";
    QVERIFY(QFile::remove(blocked));
    QVERIFY(QDir().mkpath(blocked + "/in-the-way"));
    QVERIFY(!w.EndWithoutAsking());
    QVERIFY(w.close());
    QCOMPARE(m_prompts.m_shown.size(), size_t(1));
    QCOMPARE(w.Session().Targets().m_nTargets, 0);
  }

  // Every title and widest value of each column shows whole.
  static void ExpectNothingClipped(CMainDlg& w) {
    const QStringList widest[] = {{"Disabled"},
                                  {"IP Address", "255.255.255.255"},
                                  {"URL", "Description"},
                                  {"Min", "Avg", "Max", "Last", "32768"},
                                  {"Min", "Avg", "Max", "Last", "32768"},
                                  {"Min", "Avg", "Max", "Last", "32768"},
                                  {"Stability", "Status", "100.0 %", "FAIL"}};
    QTreeView* list = List(w);
    for (int c = 0; c < 7; ++c) {
      for (const QString& text : widest[c]) {
        const int need = std::max(list->fontMetrics().horizontalAdvance(text),
                                  list->header()->fontMetrics().horizontalAdvance(text));
        QVERIFY2(list->columnWidth(c) > need,
                 qPrintable(QString("column %1: %2 in %3").arg(c).arg(text).arg(list->columnWidth(c))));
      }
    }
  }

  // Sets the application's palette and tells every widget, as Qt does once
  // its event loop has started (a test's exec has not).
  static void SetDesktopPalette(const QPalette& palette) {
    QApplication::setPalette(palette);
    QEvent change(QEvent::ApplicationPaletteChange);
    for (QWidget* widget : QApplication::allWidgets()) QApplication::sendEvent(widget, &change);
  }

  static QString StoredColumnWidths() {
    std::string widths;
    if (CProfile().Contains("Settings", "Column Widths"))
      CProfile().GetOrCreateString("Settings", "Column Widths", "", widths);
    return QString::fromStdString(widths);
  }

  // Mended: columns clipped their contents ("32..." for 32768, "Stability"
  // cut).  Each is as wide as its titles and widest values need, never
  // narrower than designed, and a width the user drags is kept, but never
  // below what its titles and values need.
  void columnsFitTheirContentsAndKeepDraggedWidths() {
    SkipWelcome(true);
    const int designed[] = {55, 100, 180, 40, 40, 40, 50};
    int fitted5 = 0;
    {
      CMainDlg w(Services());
      w.show();
      QVERIFY(QTest::qWaitForWindowExposed(&w));
      QTreeView* list = List(w);
      for (int c = 0; c < 7; ++c) QVERIFY(list->columnWidth(c) >= designed[c]);
      ExpectNothingClipped(w);
      if (QTest::currentTestFailed()) return;
      // A column whose title and values fit keeps its designed width.
      QCOMPARE(list->columnWidth(2), 180);
      QVERIFY(!CProfile().Contains("Settings", "Column Widths"));
      fitted5 = list->columnWidth(5);
      // The user drags two columns: the widths are kept once the drag settles.
      list->header()->resizeSection(2, 260);
      list->header()->resizeSection(5, 33);
      QTRY_VERIFY(CProfile().Contains("Settings", "Column Widths"));
    }
    const QString widths = StoredColumnWidths();
    QVERIFY2(widths.startsWith("chars:"), qPrintable(widths));
    QCOMPARE(widths.split(',').size(), 7);
    CMainDlg w(Services());
    QCOMPARE(List(w)->columnWidth(2), 260);
    // Too narrow for "32768": as wide as it needs.
    QVERIFY(fitted5 > 33);
    QCOMPARE(List(w)->columnWidth(5), fitted5);
    ExpectNothingClipped(w);
    // A damaged setting gives the widths the contents need.
    CProfile().WriteString("Settings", "Column Widths", "x,-4,99999");
    CMainDlg fresh(Services());
    QVERIFY(List(fresh)->columnWidth(0) >= 55 && List(fresh)->columnWidth(1) >= 100);
    QCOMPARE(List(fresh)->columnWidth(2), 180);

    // An IPv6 address wider than the column widens it; the widths the user
    // dragged stay.
    AddTargets(fresh, 1);
    const QString longAddress = "2001:db8:ffff:ffff:ffff:ffff:ffff:fffe";
    fresh.Session().Group().m_targets[0].m_strIpAddress = longAddress.toStdString();
    fresh.RefreshList();
    QCOMPARE(Cell(fresh, 0, 1), longAddress);
    QVERIFY(List(fresh)->columnWidth(1) > List(fresh)->fontMetrics().horizontalAdvance(longAddress));
    QCOMPARE(List(fresh)->columnWidth(2), 180);
  }

  // The Quality mode's texts are wider than the Stability figures that the
  // last column is made for: the column shows them whole, with room from
  // the URL column, and the list does not scroll; out of the mode both
  // columns are as before.  A width the user drags meanwhile stays.
  void qualityTextsShowWholeWithoutScrolling() {
    SkipWelcome(true);
    CMainDlg w(Services());
    AddTargets(w, 3);
    TargetList& targets = w.Session().Group().m_targets;
    for (int i = 0; i < 3; ++i) targets[i].m_bEnabled = true;
    QCOMPARE(FeedQuality(targets[0], 10, 3, 3000), QualityLevel::warning);
    QCOMPARE(FeedQuality(targets[2], 5, 0, 1234567, 0), QualityLevel::critical);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.OnRunStop();
    QTreeView* list = List(w);
    const int url = list->columnWidth(2);
    const int last = list->columnWidth(6);
    QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
    // So are the Status words with the marks of where the alerts stand.
    w.OnColumnClick(6);
    targets[1].m_bFailMode = true;
    targets[1].m_alert.eStatus = AlertStatus::unreachable;
    targets[1].m_side.bAcknowledged = true;
    targets[1].m_alert.suppression.nReasons = SUPPRESSED_ACKNOWLEDGED | SUPPRESSED_MUTED;
    w.RefreshList();
    QCOMPARE(Cell(w, 1, 6), QString("Unreachable (ack, muted)"));
    QVERIFY(list->columnWidth(6) > list->fontMetrics().horizontalAdvance(Cell(w, 1, 6)));
    QTRY_COMPARE(list->horizontalScrollBar()->maximum(), 0);
    targets[1].m_bFailMode = false;
    targets[1].m_alert = {};
    targets[1].m_side.bAcknowledged = false;
    w.OnColumnClick(6);
    QCOMPARE(HeaderText(w, 6), QString("Quality"));
    QCOMPARE(Cell(w, 2, 6), QString("Critical 1234.6 ms"));
    QCOMPARE(Cell(w, 0, 6), QString("Warning 30.0 % loss"));
    for (int row = 0; row < 3; ++row) {
      const QString text = Cell(w, row, 6);
      QVERIFY2(list->columnWidth(6) > list->fontMetrics().horizontalAdvance(text), qPrintable(text));
      QVERIFY(list->columnWidth(2) > list->fontMetrics().horizontalAdvance(Cell(w, row, 2)));
    }
    QVERIFY(list->columnWidth(6) > last);
    QVERIFY(list->columnWidth(2) < url);
    QTRY_COMPARE(list->horizontalScrollBar()->maximum(), 0);
    // The texts change with the pings: the column follows.
    QCOMPARE(FeedQuality(targets[1], 5, 0, 98765432, 0), QualityLevel::critical);
    w.RefreshList();
    QVERIFY(list->columnWidth(6) > list->fontMetrics().horizontalAdvance(Cell(w, 1, 6)));
    w.OnColumnClick(6);
    QCOMPARE(HeaderText(w, 6), QString("Stability"));
    QCOMPARE(list->columnWidth(2), url);
    QCOMPARE(list->columnWidth(6), last);
    QVERIFY(!CProfile().Contains("Settings", "Column Widths"));

    // Dragged while in the mode: the user's widths stay afterwards.
    w.OnColumnClick(6);
    w.OnColumnClick(6);
    list->header()->resizeSection(6, 300);
    w.RefreshList();
    QCOMPARE(list->columnWidth(6), 300);
    w.OnColumnClick(6);
    QCOMPARE(list->columnWidth(6), 300);
    QTRY_VERIFY(CProfile().Contains("Settings", "Column Widths"));
    w.OnRunStop();
  }

  void columnWidthsFollowTheFont_data() {
    QTest::addColumn<int>("firstPoints");   // the application font at the first start
    QTest::addColumn<int>("secondPoints");  // and at the second
    QTest::addColumn<QString>("stored");    // "Column Widths" before the first start
    QTest::addColumn<int>("dragged");       // the URL column dragged to this width at the first start; 0 not
    QTest::newRow("dragged in a small font, shown in a large one") << 6 << 13 << "" << 300;
    QTest::newRow("dragged in a large font, shown in a small one") << 13 << 6 << "" << 300;
    QTest::newRow("pixels of an earlier version in a large font")
        << 13 << 13 << "55,100,180,40,40,40,50" << 0;
    QTest::newRow("pixels of an earlier version, then a larger font")
        << 6 << 13 << "55,100,180,40,40,40,50" << 0;
    QTest::newRow("pixels, some damaged, then a smaller font") << 13 << 6 << "55,x,300" << 0;
  }

  // Mended: widths kept in pixels clipped the titles after a change to a
  // larger font ("Disablec").  They are kept in characters of the list's
  // font, so that each column keeps its share of the text; pixels of an
  // earlier version are read once in the font of the day and kept in
  // characters from then on; and no column is narrower than its titles and
  // widest values need.
  void columnWidthsFollowTheFont() {
    QFETCH(int, firstPoints);
    QFETCH(int, secondPoints);
    QFETCH(QString, stored);
    QFETCH(int, dragged);
    SkipWelcome(true);
    const QFont original = QApplication::font();
    struct RestoreFont {
      QFont font;
      ~RestoreFont() { QApplication::setFont(font); }
    } restore{original};
    if (!stored.isEmpty()) CProfile().WriteString("Settings", "Column Widths", stored.toStdString());
    QApplication::setFont(QFont("DejaVu Sans", firstPoints));
    int urlWidth = 0;
    double firstChar = 0;
    QString keptText;
    {
      CMainDlg w(Services());
      w.show();
      QVERIFY(QTest::qWaitForWindowExposed(&w));
      firstChar = AverageCharWidth(List(w)->font());
      ExpectNothingClipped(w);
      if (QTest::currentTestFailed()) return;
      if (!stored.isEmpty()) {
        // Read in today's font, and kept in characters at once.
        const QStringList pixels = stored.split(',');
        if (pixels.size() > 2) QCOMPARE(List(w)->columnWidth(2), pixels[2].toInt());
        QTRY_VERIFY2(StoredColumnWidths().startsWith("chars:"), qPrintable(StoredColumnWidths()));
      }
      if (dragged > 0) {
        List(w)->header()->resizeSection(2, dragged);
        QTRY_VERIFY(StoredColumnWidths().startsWith("chars:"));
      }
      urlWidth = List(w)->columnWidth(2);
      keptText = StoredColumnWidths();
    }
    QApplication::setFont(QFont("DejaVu Sans", secondPoints));
    CMainDlg w(Services());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const double secondChar = AverageCharWidth(List(w)->font());
    if (firstPoints != secondPoints) {
      QVERIFY2(std::abs(secondChar / firstChar - 1) > 0.25,
               qPrintable(QString("%1 against %2").arg(secondChar).arg(firstChar)));
    }
    ExpectNothingClipped(w);
    if (QTest::currentTestFailed()) return;
    const int expected = int(std::lround(urlWidth / firstChar * secondChar));
    QVERIFY2(std::abs(List(w)->columnWidth(2) - expected) <= 1,
             qPrintable(QString("%1 instead of %2").arg(List(w)->columnWidth(2)).arg(expected)));
    // Converted once: the second start leaves the setting as it was.
    QCOMPARE(StoredColumnWidths(), keptText);
  }

  // Mended: every refresh after a monitoring pass pulled the focus to the
  // list, off the button the user was on.
  void refreshLeavesTheFocusWhereItIs() {
    SkipWelcome(true);
    FakeClock clock;
    FakeIcmpTransport transport(clock);
    CMainDlg::Services services = Services(&clock);
    services.pTransport = &transport;
    CMainDlg w(std::move(services));
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    AddTargets(w, 2);
    for (int i = 0; i < 2; ++i) w.Session().Group().m_targets[i].m_bEnabled = true;
    Select(w, 1);
    QPushButton* add = Button(w, "addTargetButton");
    add->setFocus();
    QVERIFY(add->hasFocus());
    w.OnRunStop();
    for (int pass = 0; pass < 3; ++pass) {
      clock.AdvanceMs(10000);
      w.Session().MonitorTick();
      QTRY_COMPARE(w.Session().PingsInFlight(), size_t{0});
    }
    QCOMPARE(w.Session().Targets()[0].m_nTotalPings, 3u);
    QTRY_COMPARE(Cell(w, 0, 6), QString("100 %"));
    w.RefreshList();
    QVERIFY(add->hasFocus());
    // The selection stays, and shows as it does with the focus.
    QCOMPARE(w.m_nSelected, 1);
    QVERIFY(Row(w, 1).isSelected());
    const QPalette palette = List(w)->palette();
    QCOMPARE(palette.color(QPalette::Inactive, QPalette::Highlight),
             palette.color(QPalette::Active, QPalette::Highlight));
    w.OnRunStop();
  }

  // The desktop switches to a dark theme while the window is open: the
  // list takes the new colours, its selection too, with and without the
  // focus.
  void theListFollowsTheDesktopsPalette() {
    SkipWelcome(true);
    CMainDlg w(Services());
    const QPalette original = QApplication::palette();
    QPalette dark = original;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
      dark.setColor(group, QPalette::Base, QColor(35, 35, 35));
      dark.setColor(group, QPalette::Text, QColor(230, 230, 230));
      dark.setColor(group, QPalette::Highlight, QColor(200, 90, 20));
      dark.setColor(group, QPalette::HighlightedText, QColor(10, 10, 10));
    }
    dark.setColor(QPalette::Inactive, QPalette::Highlight, QColor(90, 90, 90));
    SetDesktopPalette(dark);
    const QPalette shown = List(w)->palette();
    SetDesktopPalette(original);
    QCOMPARE(shown.color(QPalette::Active, QPalette::Base), QColor(35, 35, 35));
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
      QCOMPARE(shown.color(group, QPalette::Highlight), QColor(200, 90, 20));
      QCOMPARE(shown.color(group, QPalette::HighlightedText), QColor(10, 10, 10));
    }
  }

  // Mended: Enter on a focused button did nothing.  Enter and Space press
  // the focused button; with the list focused they act on its focused row
  // (tests/ui/keyboard_menus_test.cpp), not on the button focused before.
  void enterAndSpacePressTheFocusedButton_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Enter);
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Space") << int(Qt::Key_Space);
  }
  void enterAndSpacePressTheFocusedButton() {
    QFETCH(int, key);
    SkipWelcome(true);
    CMainDlg w(Services());
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QPushButton* add = Button(w, "addTargetButton");
    add->setFocus();
    QTest::keyClick(add, Qt::Key(key));
    QCOMPARE(w.Session().Targets().m_nTargets, 1);
    QPushButton* load = Button(w, "loadGroupButton");
    load->setFocus();
    QTest::keyClick(load, Qt::Key(key));
    QCOMPARE(m_files.m_requests.size(), size_t(1));  // the file dialog was asked for (and cancelled)
    QCOMPARE(m_files.m_requests[0].defaultExtension, std::string("qgf"));
    List(w)->setFocus();
    QTest::keyClick(List(w), Qt::Key(key));
    QCOMPARE(w.Session().Targets().m_nTargets, 1);
    QCOMPARE(m_files.m_requests.size(), size_t(1));
    QCOMPARE(m_prompts.m_shown.size(), size_t(1));  // Load Group's question about the unsaved target
  }

  // Mended: texts that target files from other systems hold in
  // Windows-1252 showed as replacement characters in the list.
  void theListShowsStoredTextsDecoded() {
    SkipWelcome(true);
    const std::string group = (m_workDir->path() + "/Groups/old.qgf").toStdString();
    const std::string file = (m_workDir->path() + "/Targets/127_0_0_1.qtf").toStdString();
    {
      CMainDlg w(Services());
      AddTargets(w, 1);
      m_files.m_paths.push_back(group);
      w.OnSaveGroup();
      w.close();
    }
    // The file as another system wrote it.
    CTarget stored{StillClock()};
    QVERIFY(ReadTargetFromFile(file, stored).status == TargetFileStatus::ok);
    stored.m_strDescription = "Caf\xE9 roof";
    stored.m_strUrl = "h\xF4te.example.org";
    std::string error;
    QVERIFY(WriteTargetFile(file, stored, error));
    CMainDlg w(Services());
    QCOMPARE(w.Session().Targets().m_nTargets, 1);
    QCOMPARE(Cell(w, 0, 2), QString::fromUtf8("hôte.example.org"));
    emit List(w)->header()->sectionClicked(2);
    QCOMPARE(Cell(w, 0, 2), QString::fromUtf8("Café roof"));
    QCOMPARE(w.Session().Targets()[0].m_strDescription, std::string("Caf\xE9 roof"));  // kept as stored
  }

  // Escape closes nothing; Enter does nothing where no row or button has
  // the focus (on the list it opens the focused row's properties).
  void escapeAndEnterOnTheWindowDoNothing() {
    SkipWelcome(true);
    CMainDlg w(Services());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    AddTargets(w, 1);
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
      QTest::keyClick(&w, key);
      QVERIFY(w.isVisible());
    }
    QTest::keyClick(List(w), Qt::Key_Escape);
    QVERIFY(w.isVisible());
    QVERIFY(m_prompts.m_shown.empty());
    QCOMPARE(w.Session().Targets().m_nTargets, 1);
  }

  void runPingsALoopbackTargetTenSecondsLater() {
    if (CPinger().Ping("127.0.0.1", *std::make_unique<PingReply>(), 20, 1000, 8) == PING_NO_SOCKET) {
      QSKIP("this process may not ping (no raw socket, datagram pings not allowed)");
    }
    SkipWelcome(true);
    FakeClock clock;
    CMainDlg w(Services(&clock));
    AddTargets(w, 1);
    w.Session().Group().m_targets[0].m_bEnabled = true;
    Button(w, "runButton")->click();
    QVERIFY(w.Session().IsMonitorTimerActive());
    QCOMPARE(Button(w, "runButton")->accessibleName(), QString("Stop"));
    clock.AdvanceMs(9800);
    w.Session().MonitorTick();
    QCOMPARE(w.Session().Targets()[0].m_nTotalPings, 0u);
    clock.AdvanceMs(200);
    w.Session().MonitorTick();
    // The reply comes back through the event loop.
    QTRY_COMPARE(w.Session().Targets()[0].m_nTotalPings, 1u);
    QCOMPARE(w.Session().Targets()[0].m_nBadPings, 0u);
    QCOMPARE(Cell(w, 0, 6), QString("100 %"));
    QCOMPARE(Cell(w, 0, 3), QString::number(w.Session().Targets()[0].m_nMinPing));
    Button(w, "runButton")->click();
    QVERIFY(!w.Session().IsMonitorTimerActive());
    QCOMPARE(Button(w, "runButton")->accessibleName(), QString("Run"));
  }

  void theWebPageOpensOnlyWebAddresses() {
    SkipWelcome(true);
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "Open");
    QDesktopServices::setUrlHandler("file", &catcher, "Open");
    CMainDlg w(Services());
    QAction* web = w.findChild<QAction*>("webSiteAction");
    QCOMPARE(web->text(), QString("&Norvex Web Site..."));
    web->trigger();
    QCOMPARE(catcher.opened, QStringList{"https://www.example.com/quillmere/"});
    // The address is a setting; the welcome dialog's button opens the same.
    CProfile().WriteString("Settings", "Web Page", "https://ap-monitor.example.org/");
    CWelcomeDlg welcome;
    welcome.findChild<QPushButton*>("webPageButton")->click();
    QCOMPARE(catcher.opened.back(), QString("https://ap-monitor.example.org/"));
    // Anything but a web address is not this button's to open.
    CProfile().WriteString("Settings", "Web Page", "file:///etc/passwd");
    web->trigger();
    QCOMPARE(catcher.opened.size(), 2);
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("file");
  }

  void aboutShowsTheVersionAndF1ShowsQuickTips() {
    SkipWelcome(true);
    CMainDlg w(Services());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::keyClick(&w, Qt::Key_F1);
    QCOMPARE(m_prompts.m_shown.size(), size_t(1));
    QCOMPARE(m_prompts.m_shown[0].text, MainWindowQuickTips());
    QCOMPARE(m_prompts.m_shown[0].caption, std::string("Quick Tips"));
    QVERIFY(m_prompts.m_shown[0].text.rfind(
                "Hovering the mouse over the various controls and readouts provides \"Tool Tips\".\n\n", 0) ==
            0);

    QString version, title;
    QTimer::singleShot(0, [&] {
      WhenShown<CAboutDlg>([&](CAboutDlg* about) {
        version = about->findChild<QLabel*>("versionLabel")->text();
        title = about->windowTitle();
        QTest::keyClick(about, Qt::Key_F1);  // swallowed
        about->accept();
      }).Wait();
    });
    w.findChild<QAction*>("aboutAction")->trigger();
    QCOMPARE(version, QString("1.21"));
    QCOMPARE(title, QString("About Quillmere"));
    QCOMPARE(m_prompts.m_shown.size(), size_t(1));
  }

  void screenshots() {
    SkipWelcome(true);
    CMainDlg w(Services());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.grab().save(ScreenshotPath("main_window_empty.png")));

    AddTargets(w, 4);
    TargetList& targets = w.Session().Group().m_targets;
    const char* descriptions[] = {"Roof north", "Roof south", "Barn", "Water tower"};
    for (int i = 0; i < 4; ++i) {
      targets[i].m_strDescription = descriptions[i];
      targets[i].m_strUrl = "ap" + std::to_string(i + 1) + ".example.org";
      targets[i].m_bEnabled = i != 2;
      targets[i].m_nTotalPings = 120;
      targets[i].m_nBadPings = static_cast<uint32_t>(i * 7);
      targets[i].m_nMinPing = 2 + i;
      targets[i].m_nMaxPing = 40 + 9 * i;
      targets[i].m_nAvgPing = 9 + i;
      targets[i].m_nLastResult = 8 + i;
    }
    targets[3].m_bFailMode = true;
    targets[3].m_bEmailSent = true;
    targets[3].m_nLastResult = -1;
    w.OnRunStop();
    emit List(w)->header()->sectionClicked(6);  // Status
    Select(w, 1);
    QVERIFY(w.grab().save(ScreenshotPath("main_window_running.png")));
    // A poor link at each level and a failed target, on a dark palette too:
    // the cells bring their own colours.
    QCOMPARE(FeedQuality(targets[0], 10, 3, 12000), QualityLevel::warning);
    QCOMPARE(FeedQuality(targets[1], 10, 0, 612000, 4000), QualityLevel::critical);
    targets[3].m_bFailMode = true;
    w.RefreshList();
    const QPalette light = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x26));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0x6f, 0xb0));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    for (const char* mode : {"quality", "stability", "status"}) {  // the next title of each click
      emit List(w)->header()->sectionClicked(6);
      QVERIFY(w.grab().save(ScreenshotPath((std::string("main_window_states_") + mode + ".png").c_str())));
      QApplication::setPalette(dark);
      QCoreApplication::processEvents();
      QVERIFY(
          w.grab().save(ScreenshotPath((std::string("main_window_states_") + mode + "_dark.png").c_str())));
      QApplication::setPalette(light);
      QCoreApplication::processEvents();
    }
    w.OnRunStop();

    CAboutDlg about;
    about.m_strVersion = AppVersionText();
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QVERIFY(about.grab().save(ScreenshotPath("about_dialog.png")));
    CWelcomeDlg welcome;
    welcome.show();
    QVERIFY(QTest::qWaitForWindowExposed(&welcome));
    QVERIFY(welcome.grab().save(ScreenshotPath("welcome_dialog.png")));
  }
};

QTEST_MAIN(MainDlgTest)
#include "main_dlg_test.moc"
