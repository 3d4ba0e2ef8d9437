// The main window's ways out for a history: the Export menu and its
// shortcuts, the graph window's export through the main window, the folder
// and file types the save dialog offers, a group named at start-up, and the
// metrics endpoint switched on by the settings.  Real files in a temporary
// folder, a home folder of the test's own whose documents folder the
// desktop's user-dirs.dirs names; message boxes and file dialogs scripted.

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>
#include <memory>

#include "engine/Clock.h"
#include "engine/export/GroupCsv.h"
#include "engine/export/HistoryCsv.h"
#include "session/MetricsEndpoint.h"
#include "storage/Profile.h"
#include "tests/support/FakeFileChooser.h"
#include "tests/support/FakePrompts.h"
#include "tests/support/FakeSoundPlayer.h"
#include "tests/support/GuiTest.h"
#include "ui/graph/GraphMenu.h"
#include "ui/graph/GraphWindows.h"
#include "ui/main/ExportCommands.h"
#include "ui/main/MainDlg.h"
#include "ui/platform/QtFileChooser.h"

namespace {

QByteArray FileBytes(const std::string& path) {
  QFile file(QString::fromStdString(path));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::string Today() { return QDate::currentDate().toString(Qt::ISODate).toStdString(); }

// What the save dialog of every export offers.
const std::vector<std::string> CSV_FILTERS = {"CSV files (*.csv)", "All files (*)"};

}  // namespace

class ExportDlgTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> m_settingsDir;
  std::unique_ptr<QTemporaryDir> m_workDir;
  std::unique_ptr<QTemporaryDir> m_home;
  FakePrompts m_prompts;
  FakeFileChooser m_files;
  FakeSoundPlayer m_sound;
  int m_nNextHost = 1;

  std::string Base() const { return m_workDir->path().toStdString() + "/"; }
  std::string Home() const { return m_home->path().toStdString() + "/"; }
  // The documents folder as the desktop names it: not "Documents", so that
  // only a reading of user-dirs.dirs finds it.
  std::string Documents() const { return Home() + "Papers/"; }

  CMainDlg::Services Services() {
    CMainDlg::Services services;
    services.pPrompts = &m_prompts;
    services.pFiles = &m_files;
    services.pSound = &m_sound;
    services.strBaseDir = m_workDir->path().toStdString();
    services.runTargetDialog = [this](CTarget& target) {
      if (!target.m_strFileName.empty()) return true;
      const int n = m_nNextHost++;
      target.m_strIpAddress = "127.0.0." + std::to_string(n);
      target.m_strFileName = "127_0_0_" + std::to_string(n) + ".qtf";
      target.m_strDescription = n == 1 ? "Roof, \"north\"" : "Barn";
      return true;
    };
    return services;
  }

  // A window with two targets, the first with a history of runs and pings.
  std::unique_ptr<CMainDlg> WindowWithHistory() {
    auto w = std::make_unique<CMainDlg>(Services());
    w->OnAddTarget();
    w->OnAddTarget();
    CTarget& t = w->Session().Group().m_targets[0];
    t.RecordEvent(EVENT_RUN, 0);
    for (int i = 0; i < 5; ++i)
      t.RecordEvent(i % 2 == 0 ? EVENT_GOOD_PING : EVENT_BAD_PING, i % 2 == 0 ? 20 : PING_TIMEOUT);
    t.RecordEvent(EVENT_STOP, 0);
    return w;
  }

  static QAction* Action(CMainDlg& w, const char* name) { return w.findChild<QAction*>(name); }

  static std::string HistoryCsv(const CTarget& t, const HistorySpan& span = {}) {
    std::string text;
    AppendHistoryCsv(text, t, span, MachineClock());  // the window's own clock
    return text;
  }

 private slots:
  void init() {
    m_settingsDir = std::make_unique<QTemporaryDir>();
    m_workDir = std::make_unique<QTemporaryDir>();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir->path());
    CProfile().WriteInt("Settings", "Skip Welcome", 1);
    m_home = std::make_unique<QTemporaryDir>();
    qputenv("HOME", m_home->path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (m_home->path() + "/.config").toUtf8());
    QVERIFY(QDir(m_home->path()).mkpath(".config"));
    QVERIFY(QDir(m_home->path()).mkpath("Papers"));
    QFile dirs(m_home->path() + "/.config/user-dirs.dirs");
    QVERIFY(dirs.open(QIODevice::WriteOnly));
    dirs.write(
        "# written by the test\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    m_prompts = FakePrompts();
    m_files = FakeFileChooser();
    m_nNextHost = 1;
  }

  void exportMenuFollowsTheSelection() {
    auto w = WindowWithHistory();
    QAction* history = Action(*w, "exportHistoryAction");
    QAction* statistics = Action(*w, "exportStatisticsAction");
    QVERIFY(history && statistics);
    QCOMPARE(history->shortcut(), QKeySequence("Ctrl+E"));
    QCOMPARE(statistics->shortcut(), QKeySequence("Ctrl+Shift+E"));
    // The Export menu comes first, before Targets, Settings and Help.
    const QList<QAction*> menus = w->menuBar()->actions();
    QCOMPARE(menus.size(), 4);
    QCOMPARE(menus[0]->menu()->objectName(), QString("exportMenu"));
    QCOMPARE(menus[1]->menu()->objectName(), QString("targetsMenu"));
    QCOMPARE(menus[2]->menu()->objectName(), QString("settingsMenu"));
    QCOMPARE(menus[3]->menu()->objectName(), QString("helpMenu"));
    QVERIFY(!history->isEnabled());
    QVERIFY(statistics->isEnabled());
    Select(*w, 1);  // no history yet
    QVERIFY(!history->isEnabled());
    Select(*w, 0);
    QVERIFY(history->isEnabled());
    CMainDlg empty(Services());
    QVERIFY(!Action(empty, "exportStatisticsAction")->isEnabled());
  }

  void historyExportWritesTheWholeRing() {
    auto w = WindowWithHistory();
    w->show();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    Select(*w, 0);
    const std::string path = Base() + "roof.csv";
    m_files.m_paths.push_back(path);
    QTest::keySequence(w.get(), QKeySequence("Ctrl+E"));
    QCOMPARE(m_files.m_requests.size(), size_t(1));
    QVERIFY(m_files.m_requests[0].bSave);
    QCOMPARE(m_files.m_requests[0].initialName, Documents() + "127_0_0_1_" + Today() + ".csv");
    QCOMPARE(m_files.m_requests[0].defaultExtension, std::string("csv"));
    QCOMPARE(m_files.m_requests[0].filters, CSV_FILTERS);
    QCOMPARE(FileBytes(path).toStdString(), HistoryCsv(w->Session().Targets()[0]));
    QCOMPARE(FileBytes(path).count("\r\n"), 8);  // header, Run, 5 pings, Stop
    QVERIFY(m_prompts.m_shown.empty());
  }

  void exportsOpenInTheLastFolderUsedElseInTheDocuments_data() {
    QTest::addColumn<QString>("remembered");  // "Export Folder": "-" none, "@/" the working folder
    QTest::addColumn<bool>("documents");      // the documents folder exists
    QTest::addColumn<QString>("offered");     // "documents", "home" or "working"
    QTest::newRow("first export") << "-" << true << "documents";
    QTest::newRow("no documents folder") << "-" << false << "home";
    QTest::newRow("the last folder used") << "@/" << true << "working";
    QTest::newRow("the last folder used, without a slash") << "@" << false << "working";
    QTest::newRow("the last folder is gone") << "@/gone" << true << "documents";
    QTest::newRow("the last folder is a file") << "@/Groups/x.qgf" << true << "documents";
    QTest::newRow("a relative folder") << "Groups" << true << "documents";
    QTest::newRow("empty") << "" << false << "home";
  }

  // Mended: started from the desktop entry the dialog opened in the hidden
  // working folder (~/.local/share/Quillmere) and listed only "All Files".
  // It opens in the documents folder, then where the last export went.
  void exportsOpenInTheLastFolderUsedElseInTheDocuments() {
    QFETCH(QString, remembered);
    QFETCH(bool, documents);
    QFETCH(QString, offered);
    auto w = WindowWithHistory();
    QFile(QString::fromStdString(Base() + "Groups/x.qgf")).open(QIODevice::WriteOnly);
    if (remembered != "-") {
      remembered.replace("@", m_workDir->path());
      CProfile().WriteString("Settings", EXPORT_FOLDER_SETTING, remembered.toStdString());
    }
    if (!documents) QVERIFY(QDir(QString::fromStdString(Documents())).removeRecursively());
    const std::string folder = offered == "documents" ? Documents() : offered == "home" ? Home() : Base();
    w->OnExportStatistics();  // cancelled
    QCOMPARE(m_files.m_requests.back().initialName, folder + "group_statistics_" + Today() + ".csv");
    QCOMPARE(m_files.m_requests.back().filters, CSV_FILTERS);
    QCOMPARE(ExportFolder(), folder);

    // A file written in another folder moves the next dialog there, from
    // the graph window's export as from the Export menu.
    QVERIFY(QDir(m_workDir->path()).mkpath("out"));
    m_files.m_paths.push_back(Base() + "out/stats.csv");
    w->OnExportStatistics();
    QVERIFY(QFile::exists(QString::fromStdString(Base() + "out/stats.csv")));
    Select(*w, 0);
    w->OnGraph();
    CTarget& t = w->Session().Group().m_targets[0];
    QVERIFY(GraphOf(t));
    GraphOf(t)->OnCommand(ID_EXPORT_ALL);
    QCOMPARE(m_files.m_requests.back().initialName, Base() + "out/127_0_0_1_" + Today() + ".csv");
    t.CloseGraph();
  }

  // The real dialog behind the seam: it opens in the folder offered, with
  // the name offered and the CSV type chosen, and a name typed without an
  // extension gets ".csv".
  void theSaveDialogShowsTheFolderNameAndTypes() {
    QtFileChooser chooser;
    QString folder, filter;
    QStringList filters, names;
    const WhenShown<QFileDialog> shown([&](QFileDialog* dlg) {
      folder = dlg->directory().absolutePath();
      filters = dlg->nameFilters();
      filter = dlg->selectedNameFilter();
      names = dlg->selectedFiles();
      dlg->selectNameFilter("All files (*)");
      auto* name = dlg->findChild<QLineEdit*>("fileNameEdit");
      QVERIFY(name);
      name->setText("roof");
      static_cast<QDialog*>(dlg)->accept();  // what OK does
    });
    const std::string path = chooser.SaveFile(Documents() + "127_0_0_1_2024-05-01.csv", "csv", CSV_FILTERS);
    QVERIFY(shown.Seen());
    QCOMPARE(folder + "/", QString::fromStdString(Documents()));
    QCOMPARE(filters, QStringList({"CSV files (*.csv)", "All files (*)"}));
    QCOMPARE(filter, QString("CSV files (*.csv)"));
    QCOMPARE(names, QStringList{QString::fromStdString(Documents() + "127_0_0_1_2024-05-01.csv")});
    QCOMPARE(QString::fromStdString(path), QString::fromStdString(Documents() + "roof.csv"));
  }

  void cancelledExportWritesNothing() {
    auto w = WindowWithHistory();
    Select(*w, 0);
    w->OnExportHistory();  // the file dialog answers Cancel
    w->OnExportStatistics();
    QCOMPARE(m_files.m_requests.size(), size_t(2));
    QCOMPARE(QDir(m_workDir->path()).entryList(QDir::Files).size(), 0);
    QVERIFY(m_prompts.m_shown.empty());
    QVERIFY(!CProfile().Contains("Settings", EXPORT_FOLDER_SETTING));
  }

  void fileThatCannotBeWrittenGetsTheFileError() {
    auto w = WindowWithHistory();
    Select(*w, 0);
    const std::string path = Base() + "no such folder/roof.csv";
    for (QAction* action : {Action(*w, "exportHistoryAction"), Action(*w, "exportStatisticsAction")}) {
      m_prompts = FakePrompts();
      m_files.m_paths.push_back(path);
      action->trigger();
      QCOMPARE(m_prompts.m_shown.size(), size_t(1));
      const FakePrompts::Shown& shown = m_prompts.m_shown[0];
      QCOMPARE(shown.caption, std::string("FILE ERROR"));
      QVERIFY2(shown.text.rfind("Could not write file:  " + path + "\n\n", 0) == 0, shown.text.c_str());
      QVERIFY(shown.text.size() > path.size() + 25);  // the reason follows
      QCOMPARE(shown.icon, PromptIcon::none);
      QCOMPARE(shown.buttons, PromptButtons::ok);
    }
    QVERIFY(!QDir(m_workDir->path()).exists("no such folder"));
    // A folder that took no file is not offered again.
    QVERIFY(!CProfile().Contains("Settings", EXPORT_FOLDER_SETTING));
  }

  void statisticsExportNamesTheGroup() {
    auto w = WindowWithHistory();
    w->Session().Group().m_targets[0].m_nTotalPings = 5;
    w->Session().Group().m_targets[0].m_nBadPings = 2;
    const std::string path = Base() + "stats.csv";
    m_files.m_paths = {path, Base() + "Groups/roof.qgf", path};
    w->show();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QTest::keySequence(w.get(), QKeySequence("Ctrl+Shift+E"));
    QCOMPARE(m_files.m_requests[0].initialName, Documents() + "group_statistics_" + Today() + ".csv");
    QCOMPARE(m_files.m_requests[0].filters, CSV_FILTERS);
    std::string expected;
    AppendGroupStatisticsCsv(expected, w->Session().Targets());
    QCOMPARE(FileBytes(path).toStdString(), expected);
    QVERIFY(expected.find("\"Roof, \"\"north\"\"\",127.0.0.1,,5,2,60.0,") != std::string::npos);
    w->OnSaveGroup();
    QVERIFY(m_files.m_requests[1].filters.empty());  // the group's own dialog lists its files as before
    w->OnExportStatistics();
    // In the folder of the export before.
    QCOMPARE(m_files.m_requests[2].initialName, Base() + "roof_statistics_" + Today() + ".csv");
  }

  void graphWindowExportsWhatItShows() {
    auto w = WindowWithHistory();
    CTarget& t = w->Session().Group().m_targets[0];
    // Entries at known times, one a minute.
    for (int i = 0; i < t.m_nHistoryPos; ++i) t.m_history[static_cast<size_t>(i)].tTime = 1700000000 + 60 * i;
    Select(*w, 0);
    w->OnGraph();
    CGraphDlg* dlg = GraphOf(t);
    QVERIFY(dlg);
    dlg->TakeView(1700000000 + 60, 1700000000 + 180);
    const std::string visible = Base() + "visible.csv";
    const std::string all = Base() + "all.csv";
    m_files.m_paths = {visible, all};
    dlg->OnCommand(ID_EXPORT_VISIBLE);
    dlg->OnCommand(ID_EXPORT_ALL);
    QCOMPARE(m_files.m_requests[0].initialName, Documents() + "127_0_0_1_" + Today() + "_visible.csv");
    QCOMPARE(m_files.m_requests[0].filters, CSV_FILTERS);
    QCOMPARE(m_files.m_requests[1].initialName, Base() + "127_0_0_1_" + Today() + ".csv");
    QCOMPARE(FileBytes(visible).toStdString(), HistoryCsv(t, {false, 1700000000 + 60, 1700000000 + 180}));
    QCOMPARE(FileBytes(visible).count("\r\n"), 4);  // header and the three entries of the view
    QCOMPARE(FileBytes(all).toStdString(), HistoryCsv(t));
    t.CloseGraph();
  }

  void groupNamedAtStartUpOpensInsteadOfTheMostRecent() {
    const std::string recent = Base() + "Groups/recent.qgf";
    const std::string named = Base() + "Groups/named.qgf";
    {
      CMainDlg w(Services());
      w.OnAddTarget();
      m_files.m_paths = {named};
      w.OnSaveGroup();
      w.OnAddTarget();
      m_files.m_paths = {recent};
      w.OnSaveGroup();
      w.close();
    }
    CMainDlg::Services services = Services();
    services.strGroupFile = named;
    CMainDlg w(services);
    QCOMPARE(w.Session().Targets().m_nTargets, 1);
    QCOMPARE(w.windowTitle(), QString("Quillmere V1.21, named.qgf"));
    QCOMPARE(CMruList().Get("MRU Group", 0), named);
    QVERIFY(m_prompts.m_shown.empty());
  }

  void refusedStartGroupGetsLoadGroupsMessages() {
    const std::string missing = Base() + "Groups/missing.qgf";
    const std::string notGroup = Base() + "not a group.qgf";
    QFile file(QString::fromStdString(notGroup));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("just some text, long enough to hold a tag");
    file.close();
    for (const std::string& path : {missing, notGroup}) {
      // What Load Group says about the file...
      FakePrompts loadPrompts;
      CMainDlg::Services loadServices = Services();
      loadServices.pPrompts = &loadPrompts;
      CMainDlg loader(loadServices);
      m_files.m_paths = {path};
      loader.OnLoadGroup();
      QVERIFY(!loadPrompts.m_shown.empty());
      // ...it says at start-up, and the window starts with an empty group.
      m_prompts = FakePrompts();
      CMainDlg::Services services = Services();
      services.strGroupFile = path;
      CMainDlg w(services);
      QCOMPARE(m_prompts.Texts(), loadPrompts.Texts());
      QCOMPARE(m_prompts.m_shown[0].caption, loadPrompts.m_shown[0].caption);
      QCOMPARE(w.Session().Targets().m_nTargets, 0);
      QCOMPARE(w.windowTitle(), QString("Quillmere V1.21  "));
    }
  }

  void metricsEndpointFollowsTheSettingAndTheCommandLine() {
    {
      CMainDlg w(Services());
      QVERIFY(!w.Session().Metrics().IsListening());
      // Off by default, and the setting is there for the user to find.
      QVERIFY(CProfile().Contains("Settings", METRICS_LISTEN_SETTING));
    }
    CProfile().WriteString("Settings", METRICS_LISTEN_SETTING, "127.0.0.1:0");
    {
      CMainDlg w(Services());
      QVERIFY(w.Session().Metrics().IsListening());
      QCOMPARE(w.Session().Metrics().BoundAddress().address, QHostAddress(QHostAddress::LocalHost));
      QVERIFY(w.Session().Metrics().BoundAddress().nPort != 0);
    }
    // The command line wins over the setting, for this run only.
    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::LocalHost, 0));
    CMainDlg::Services services = Services();
    services.strMetricsListen = "127.0.0.1:" + std::to_string(busy.serverPort());
    {
      // Told in the window without a message box, which would hold up a
      // start with --run until someone answered it.
      CMainDlg w(services);
      QVERIFY(!w.Session().Metrics().IsListening());
      QVERIFY(m_prompts.m_shown.empty());
      const QLabel* note = w.findChild<QLabel*>("noteLabel");
      QVERIFY(note != nullptr && !note->isHidden());
      QVERIFY2(note->toolTip().startsWith(
                   QString::fromStdString("Could not listen for metrics on " + services.strMetricsListen)),
               qPrintable(note->toolTip()));
    }
    std::string stored;
    CProfile().GetOrCreateString("Settings", METRICS_LISTEN_SETTING, "", stored);
    QCOMPARE(stored, std::string("127.0.0.1:0"));
    m_prompts = FakePrompts();
    CProfile().WriteString("Settings", METRICS_LISTEN_SETTING, "localhost:http");
    CMainDlg w(Services());
    QVERIFY(!w.Session().Metrics().IsListening());
    QVERIFY(m_prompts.m_shown.empty());
    QVERIFY(w.findChild<QLabel*>("noteLabel")->toolTip().contains("is not ADDRESS:PORT"));
  }
};

QTEST_MAIN(ExportDlgTest)
#include "export_dlg_test.moc"
