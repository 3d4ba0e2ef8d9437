// The windows under a real X server (Xvfb) with a real window manager
// (openbox), at the scale factor the test runs at (QT_SCALE_FACTOR, 1 or
// 2): the titles and icons the window manager receives, as xprop reads
// them; windows that fit the 1600 x 1000 screen; and screenshots of the
// whole screen, frames included, in the build folder's screenshots/.
// Skips with its reason when Xvfb, openbox or xprop is missing.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>
#include <functional>
#include <memory>
#include <string>

#include "engine/target/TargetList.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeFileChooser.h"
#include "tests/support/FakeIcmpTransport.h"
#include "tests/support/FakePrompts.h"
#include "tests/support/GuiTest.h"
#include "tests/ui/graph_fixture.h"
#include "tests/ui/quality_fixture.h"
#include "ui/dialogs/AboutDlg.h"
#include "ui/dialogs/PreferencesDlg.h"
#include "ui/dialogs/QuickTips.h"
#include "ui/dialogs/WelcomeDlg.h"
#include "ui/graph/GraphDlg.h"
#include "ui/main/MainDlg.h"
#include "ui/main/TrayIcon.h"
#include "ui/platform/LongTextBox.h"
#include "ui/platform/QtUserPrompts.h"
#include "ui/platform/WindowTitles.h"
#include "ui/target/TargetDlg.h"

// Skips the test function it stands in (QSKIP returns from the function
// it is written in, so it cannot live in a helper).
#define SKIP_WITHOUT_X()                                                            \
  do {                                                                              \
    if (!g_pSession->SkipReason().empty()) QSKIP(g_pSession->SkipReason().c_str()); \
  } while (false)

namespace {

bool OnPath(const char* program) {
  return RunProgram({"/bin/sh", "-c", std::string("command -v ") + program + " >/dev/null"}) == 0;
}

// True when an X server's lock file names a process that still runs.
bool IsLockHeld(const std::string& lock) {
  QFile file(QString::fromStdString(lock));
  if (!file.open(QIODevice::ReadOnly)) return false;
  bool bNumber = false;
  const pid_t pid = static_cast<pid_t>(file.readAll().trimmed().toInt(&bNumber));
  return !bNumber || pid <= 0 || kill(pid, 0) == 0 || errno != ESRCH;
}

// An X server of the test's own with a window manager on it.
class XSession {
 public:
  XSession() {
    for (const char* program : {"Xvfb", "openbox", "xprop"}) {
      if (!OnPath(program)) {
        m_strSkip = std::string(program) + " is not installed (packages xvfb, openbox, x11-utils)";
        return;
      }
    }
    for (int n = 87; n < 120 && m_nDisplay < 0; ++n) {
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      struct stat st {};
      // A lock left by a server that is gone (a run that was killed) is no
      // server: its lock and socket go, and the display is free.
      if (stat(lock.c_str(), &st) == 0 && !IsLockHeld(lock)) {
        unlink(socket.c_str());
        unlink(lock.c_str());
      }
      if (stat(lock.c_str(), &st) == 0 || stat(socket.c_str(), &st) == 0) continue;
      m_xvfb = Spawn({"Xvfb", ":" + std::to_string(n), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
      if (!WaitFor([&] { return stat(socket.c_str(), &st) == 0; })) {
        KillAndReap(m_xvfb);
        continue;
      }
      m_nDisplay = n;
    }
    if (m_nDisplay < 0) {
      m_strSkip = "Xvfb did not start";
      return;
    }
    setenv("DISPLAY", (":" + std::to_string(m_nDisplay)).c_str(), 1);
    m_openbox = Spawn({"openbox"});
    if (!WaitFor([] {
          std::string out;
          return RunProgram({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &out) == 0 &&
                 out.find("window id") != std::string::npos;
        })) {
      m_strSkip = "openbox did not start";
    }
  }
  ~XSession() {
    KillAndReap(m_openbox);
    KillAndReap(m_xvfb);
  }
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  const std::string& SkipReason() const { return m_strSkip; }

 private:
  static pid_t Spawn(const std::vector<std::string>& argv) {
    const pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      // Quiet children; dup2 rather than stdio, which is not safe after fork.
      const int devNull = open("/dev/null", O_WRONLY);
      if (devNull >= 0) {
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
      }
      execvp(args[0], args.data());
      _exit(127);
    }
    return pid;
  }
  static bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 100; ++i) {
      if (condition()) return true;
      usleep(50000);
    }
    return false;
  }

  std::string m_strSkip;
  int m_nDisplay = -1;
  pid_t m_xvfb = -1;
  pid_t m_openbox = -1;
};

XSession* g_pSession = nullptr;

// One property of a window as xprop prints it ("" when it is not set).
QString Property(QWidget* window, const char* name, bool bShort = false) {
  std::string out;
  std::vector<std::string> argv = {"xprop", "-id", std::to_string(window->winId()), "-notype"};
  if (bShort) argv.insert(argv.end(), {"-len", "16"});
  argv.push_back(name);
  RunProgram(argv, &out);
  const QString text = QString::fromUtf8(out).trimmed();
  if (text.contains("not found") || text.contains("no such atom")) return {};
  return text;
}

// The title the window manager was given: _NET_WM_NAME without its quotes.
QString WmName(QWidget* window) {
  const QString text = Property(window, "_NET_WM_NAME");
  if (text == "_NET_WM_NAME =") return "";  // set, and empty
  const int eq = text.indexOf(" = \"");
  if (eq < 0 || !text.endsWith('"')) return "<" + text + ">";
  return text.mid(eq + 4, text.size() - eq - 5);
}

}  // namespace

class X11DesktopTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void titlesReachTheWindowManagerExactly_data();
  void titlesReachTheWindowManagerExactly();
  void windowsFitTheScreen();
  void screenshots();

 private:
  // Shows a window and waits until the window manager has framed it.
  static void ShowFramed(QWidget* w) {
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QTRY_VERIFY(!Property(w, "_NET_FRAME_EXTENTS").isEmpty());
    QTest::qWait(150);
  }
  // The whole screen, frames included.
  static void Screenshot(const QString& name) {
    QTest::qWait(300);
    const QString folder = QUILLMERE_BINARY_DIR "/screenshots";
    QDir().mkpath(folder);
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", "1");
    const QString path = folder + "/x11_" + name + "_scale" + scale + ".png";
    QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(path));
    qInfo("screenshot %s", qPrintable(path));
  }
  CMainDlg::Services Services();
  TargetDlgContext Context(const TargetList& group, CPinger& pinger);
  std::unique_ptr<CMainDlg> RunningMainWindow();

  std::unique_ptr<QTemporaryDir> m_dir;
  FakeClock m_clock;
  std::unique_ptr<FakeIcmpTransport> m_transport;
  FakePrompts m_prompts;
  FakeFileChooser m_files;
  int m_nNextHost = 1;
};

void X11DesktopTest::init() {
  m_dir = std::make_unique<QTemporaryDir>();
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir->filePath("settings"));
  QSettings(QSettings::NativeFormat, QSettings::UserScope, "Norvex", "QUILLMERE")
      .setValue("Settings/Skip Welcome", 1);
  m_transport = std::make_unique<FakeIcmpTransport>(m_clock);
  m_transport->m_echoDelayNs = 3000000;
  m_prompts = FakePrompts();
  m_nNextHost = 1;
}

void X11DesktopTest::cleanup() {
  for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
}

CMainDlg::Services X11DesktopTest::Services() {
  CMainDlg::Services services;
  services.pPrompts = &m_prompts;
  services.pFiles = &m_files;
  services.pClock = &m_clock;
  services.pTransport = m_transport.get();
  services.strBaseDir = m_dir->path().toStdString();
  services.runTargetDialog = [this](CTarget& target) {
    if (!target.m_strFileName.empty()) return true;
    const int n = m_nNextHost++;
    target.m_strIpAddress = "127.0.0." + std::to_string(n);
    target.m_strFileName = "127_0_0_" + std::to_string(n) + ".qtf";
    return true;
  };
  return services;
}

TargetDlgContext X11DesktopTest::Context(const TargetList& group, CPinger& pinger) {
  TargetDlgContext context;
  context.pTargets = &group;
  context.pPinger = &pinger;
  context.pPrompts = &m_prompts;
  context.pFiles = &m_files;
  context.pClock = &m_clock;
  return context;
}

std::unique_ptr<CMainDlg> X11DesktopTest::RunningMainWindow() {
  auto w = std::make_unique<CMainDlg>(Services());
  const char* descriptions[] = {"Roof north", "Roof south", "Barn", "Water tower", "Mast"};
  for (int i = 0; i < 5; ++i) {
    w->OnAddTarget();
    CTarget& t = w->Session().Group().m_targets[i];
    t.m_strDescription = descriptions[i];
    t.m_strUrl = "ap" + std::to_string(i + 1) + ".example.org";
    t.m_bEnabled = i != 2;
  }
  w->Session().Group().m_targets[3].m_nMinPing = 32768;
  w->OnRunStop();
  for (int pass = 0; pass < 3; ++pass) {
    m_clock.AdvanceMs(10000);
    w->Session().MonitorTick();
  }
  return w;
}

void X11DesktopTest::titlesReachTheWindowManagerExactly_data() {
  QTest::addColumn<QString>("window");
  QTest::addColumn<QString>("title");
  QTest::newRow("main window") << "main"
                               << "Quillmere V1.21  ";
  QTest::newRow("Add Target") << "add"
                              << "Add Target";
  QTest::newRow("Target Properties") << "edit"
                                     << "Target Properties";
  QTest::newRow("an error box") << "error"
                                << "FILE ERROR";
  QTest::newRow("Ping Results") << "ping"
                                << "Ping Results";
  QTest::newRow("a question without a caption") << "question"
                                                << "";
  QTest::newRow("Quick Tips") << "tips"
                              << "Quick Tips";
  QTest::newRow("About") << "about"
                         << "About Quillmere";
  QTest::newRow("welcome") << "welcome"
                           << "Welcome !!!";
  QTest::newRow("graph") << "graph"
                         << "Historical Graph of:  Access point";
}

// Mended: the window manager received every title with " — Quillmere"
// appended, and the application's name for an empty one; the welcome and
// About windows had no icon.
void X11DesktopTest::titlesReachTheWindowManagerExactly() {
  SKIP_WITHOUT_X();
  QFETCH(QString, window);
  QFETCH(QString, title);
  QString seenName, seenTitle, seenIcon, seenWmName;
  int width = 0, need = 0;
  auto look = [&](QWidget* w) {
    seenTitle = w->windowTitle();
    seenName = WmName(w);
    seenWmName = Property(w, "WM_NAME");
    seenIcon = Property(w, "_NET_WM_ICON", true);
    width = w->width();
    need = TitleBarWidth(seenTitle, w->font());
  };
  auto lookAtBox = [&](QMessageBox* box) {
    QTRY_VERIFY(box->testAttribute(Qt::WA_Mapped));
    QTRY_VERIFY(!Property(box, "_NET_FRAME_EXTENTS").isEmpty());
    look(box);
    box->button(box->button(QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::Yes)->click();
  };
  TargetList group;
  CTarget target{m_clock};
  CPinger pinger(*m_transport, m_clock);
  const TargetDlgContext context = Context(group, pinger);
  QtUserPrompts prompts;
  std::unique_ptr<CTarget> history = TargetWithHistory(m_clock, T0, T0 + HOUR);
  FakeGraphHost host;
  std::unique_ptr<QWidget> owner;
  if (window == "main") owner = std::make_unique<CMainDlg>(Services());
  if (window == "add") owner = std::make_unique<CTargetDlg>(target, context);
  if (window == "edit") {
    target.m_strFileName = "127_0_0_1.qtf";
    owner = std::make_unique<CTargetDlg>(target, context);
  }
  if (window == "about") owner = std::make_unique<CAboutDlg>();
  if (window == "welcome") owner = std::make_unique<CWelcomeDlg>();
  if (window == "graph") {
    QWidget* graph = OpenGraph(*history, false, host);
    ShowFramed(graph);
    look(graph);
  } else if (owner) {
    ShowFramed(owner.get());
    look(owner.get());
  } else if (window == "tips") {
    const WhenShown<LongTextBox> hand([&](LongTextBox* box) {
      QTRY_VERIFY(!Property(box, "_NET_FRAME_EXTENTS").isEmpty());
      look(box);
      box->accept();
    });
    prompts.ShowText(MainWindowQuickTips(), "Quick Tips");
  } else {
    const WhenShown<QMessageBox> hand(lookAtBox);
    if (window == "error")
      prompts.Show("Could not open file:  x.qtf", "FILE ERROR", PromptIcon::none, PromptButtons::ok);
    if (window == "ping") prompts.Show("Timeout", "Ping Results", PromptIcon::none, PromptButtons::ok);
    if (window == "question")
      prompts.Show("Clear all data logged for this target?", "", PromptIcon::question, PromptButtons::yesNo);
  }
  QCOMPARE(seenTitle, title);
  QCOMPARE(seenName, title);
  QCOMPARE(seenWmName.contains("Quillmere") || seenWmName.contains("QUILLMERE"), title.contains("Quillmere"));
  QVERIFY2(!seenIcon.isEmpty(), "the window has the program icon");
  if (!title.isEmpty()) QVERIFY2(width >= need, qPrintable(QString("%1 < %2").arg(width).arg(need)));
}

// Mended: at scale 2 the fixed-size properties dialog was larger than the
// screen, OK, Cancel and Ping Test off screen.
void X11DesktopTest::windowsFitTheScreen() {
  SKIP_WITHOUT_X();
  TargetList group;
  CTarget target{m_clock};
  target.m_strFileName = "127_0_0_1.qtf";
  CPinger pinger(*m_transport, m_clock);
  const TargetDlgContext context = Context(group, pinger);
  CTargetDlg properties(target, context);
  CMainDlg main(Services());
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  for (QWidget* w : {static_cast<QWidget*>(&properties), static_cast<QWidget*>(&main)}) {
    ShowFramed(w);
    QVERIFY2(screen.contains(w->frameGeometry()), qPrintable(QString("%1: frame %2,%3 %4 x %5 on %6 x %7")
                                                                 .arg(w->windowTitle())
                                                                 .arg(w->frameGeometry().x())
                                                                 .arg(w->frameGeometry().y())
                                                                 .arg(w->frameGeometry().width())
                                                                 .arg(w->frameGeometry().height())
                                                                 .arg(screen.width())
                                                                 .arg(screen.height())));
    for (QPushButton* button : w->findChildren<QPushButton*>()) {
      if (!button->isVisibleTo(w)) continue;
      const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
      QVERIFY2(screen.contains(onScreen), qPrintable(button->text()));
    }
    w->hide();
  }
}

void X11DesktopTest::screenshots() {
  SKIP_WITHOUT_X();
  {
    std::unique_ptr<CMainDlg> main = RunningMainWindow();
    ShowFramed(main.get());
    Row(*main, 1).setSelected(true);
    main->findChild<QPushButton*>("graphButton")->setFocus();
    Screenshot("main_window_running");
    // One target in failure mode, the Status column shown, and the tray
    // icon's menu (drawn where the tray would open it).
    main->OnColumnClick(6);
    CTarget& barn = main->Session().Group().m_targets[1];
    barn.m_bFailMode = true;
    barn.m_tFailModeSince = m_clock.WallSeconds();
    main->findChild<QTreeView*>("targetList")->clearSelection();
    Row(*main, 0).setSelected(true);
    main->RefreshList();
    Screenshot("main_window_failed_target");
    QMenu* tray = main->Tray().Menu();
    tray->popup(main->geometry().center());
    QVERIFY(QTest::qWaitForWindowExposed(tray));
    Screenshot("tray_menu");
    tray->hide();
    // A row in each state, in each mode of the last column: Roof north's
    // link at the warning level, Roof south failed, Barn disabled, Water
    // tower's link critical, Mast well.
    TargetList& targets = main->Session().Group().m_targets;
    const uint32_t badPings[] = {3, 8, 0, 1, 0};
    for (int i = 0; i < targets.m_nTargets; ++i) {
      targets[i].m_quality.Clear();
      targets[i].m_nTotalPings = 20;
      targets[i].m_nBadPings = badPings[i];
    }
    const int64_t nowMs = m_clock.MonotonicNanoseconds() / 1000000;
    QCOMPARE(FeedQuality(targets[0], 12, 3, 42000, 9000, nowMs), QualityLevel::warning);
    QCOMPARE(FeedQuality(targets[3], 12, 1, 640000, 80000, nowMs), QualityLevel::critical);
    QCOMPARE(FeedQuality(targets[4], 12, 0, 3100, 400, nowMs), QualityLevel::ok);
    main->findChild<QTreeView*>("targetList")->clearSelection();
    const char* const modes[] = {"quality", "stability", "status"};  // the next click on each
    for (const char* mode : modes) {
      main->OnColumnClick(6);
      main->RefreshList();
      Screenshot(QString("main_window_states_") + mode);
    }
    main->OnRunStop();
  }
  {
    Preferences values;
    values.strMailProgram = "/usr/sbin/sendmail";
    values.strWebPage = "https://www.example.com/quillmere/";
    values.strMetricsListen = "127.0.0.1:9464";
    CPreferencesDlg preferences(values, m_prompts, m_files);
    ShowFramed(&preferences);
    Screenshot("preferences_dialog");
  }
  {
    TargetList group;
    CTarget target{m_clock};
    target.m_strFileName = "127_0_0_2.qtf";
    target.m_strIpAddress = "127.0.0.2";
    target.m_strUrl = "ap2.example.org";
    target.m_strDescription = "Roof access point, north";
    target.m_nTotalPings = 12873;
    target.m_nBadPings = 41;
    target.m_nMinPing = 2;
    target.m_nAvgPing = 4;
    target.m_nMaxPing = 318;
    target.m_strStability = target.GetStabilityText();
    target.m_bPlayWav = true;
    target.m_timeLogCleared = OleDateTime{OleDateTime::valid, 46378.18275};
    target.m_side.nMinRttUs = 1834;
    target.m_side.nMaxRttUs = 318450;
    target.m_side.nRttUsSum = 4210ULL * 12832;
    target.m_side.nRttUsCount = 12832;
    target.m_side.nRetries = 2;
    target.m_bSendEmail = true;
    target.m_strEmail = "noc@example.org";
    QCOMPARE(FeedQuality(target, 30, 7, 42000, 9000), QualityLevel::warning);
    CPinger pinger(*m_transport, m_clock);
    CTargetDlg properties(target, Context(group, pinger));
    ShowFramed(&properties);
    Screenshot("properties_dialog");
  }
  {
    std::unique_ptr<CTarget> history = TargetWithHistory(m_clock, T0, T0 + HOUR);
    FakeGraphHost host;
    CGraphDlg* graph = OpenGraph(*history, true, host);
    ShowFramed(graph);
    QWidget* canvas = graph->Canvas();
    QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(canvas->width() / 4, canvas->height() / 2));
    QTest::mouseMove(canvas, QPoint(canvas->width() / 2, canvas->height() / 2));
    Screenshot("graph_zoom_band");
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(canvas->width() / 2, canvas->height() / 2));
  }
  {
    // The round-trip band over three kinds of link, the mouse over the graph
    // so that its readout shows the axis's unit: a LAN target (a few pings
    // a column: bands of pairs), a lossy link and a jittery one (many pings
    // a column: p10-p90 and p25-p75).
    struct Shot {
      LinkKind eKind;
      int nEntries;
      int32_t step;
      const char* pszName;
    };
    const Shot shots[] = {{LinkKind::lan, 8000, 5, "graph_band_lan"},
                          {LinkKind::lossy, 30000, 5, "graph_band_lossy"},
                          {LinkKind::jittery, 100000, 10, "graph_band_jittery"}};
    int nShot = 0;  // each window is read at a point of its own
    for (const Shot& shot : shots) {
      std::unique_ptr<CTarget> history = LinkHistory(m_clock, shot.eKind, T0, shot.nEntries, shot.step);
      FakeGraphHost host;
      CGraphDlg* graph = OpenGraph(*history, true, host);
      graph->resize(760, 400);
      ShowFramed(graph);
      QWidget* canvas = graph->Canvas();
      const QPointF at(canvas->width() * 2 / 3 + 10 * nShot++, canvas->height() / 2);
      QMouseEvent move(QEvent::MouseMove, at, canvas->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                       Qt::NoModifier);
      QApplication::sendEvent(canvas, &move);
      QVERIFY(graph->Overlay().bBand);
      QVERIFY(!graph->findChild<QLineEdit*>("msEdit")->text().endsWith("mS"));
      Screenshot(shot.pszName);
    }
  }
  {
    const WhenShown<LongTextBox> hand([](LongTextBox* box) {
      QTRY_VERIFY(!Property(box, "_NET_FRAME_EXTENTS").isEmpty());
      Screenshot("quick_tips");
      box->accept();
    });
    QtUserPrompts().ShowText(TargetDialogQuickTips(), "Quick Tips");
  }
  {
    CAboutDlg about;
    about.m_strVersion = AppVersionText();
    ShowFramed(&about);
    Screenshot("about");
  }
  {
    const WhenShown<QMessageBox> hand([](QMessageBox* box) {
      QTRY_VERIFY(!Property(box, "_NET_FRAME_EXTENTS").isEmpty());
      Screenshot("ping_results");
      box->button(QMessageBox::Ok)->click();
    });
    QtUserPrompts().Show("Timeout", "Ping Results", PromptIcon::none, PromptButtons::ok);
  }
}

int main(int argc, char* argv[]) {
  XSession session;
  g_pSession = &session;
  // Without an X server the tests skip; the offscreen platform lets them say why.
  qputenv("QT_QPA_PLATFORM", session.SkipReason().empty() ? "xcb" : "offscreen");
  QApplication app(argc, argv);
  QApplication::setWindowIcon(QIcon(":/quillmere.svg"));
  KeepExactWindowTitles();
  X11DesktopTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "x11_desktop_test.moc"
