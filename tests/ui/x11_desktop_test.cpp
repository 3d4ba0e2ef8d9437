// The windows under a real X server (Xvfb) with a real window manager
// (openbox), at the scale factor the test runs at (QT_SCALE_FACTOR, 1 or
// 2): the titles and icons the window manager receives, as xprop reads
// them; windows that fit the 1600 x 1000 screen; and screenshots of the
// whole screen, frames included, in the build folder's screenshots/.
// Skips with its reason when Xvfb, openbox or xprop is missing.  Runs with
// no session bus (ctest names one that does not exist), so that libdbus
// does not start one through the X server.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "engine/monitor/AlertState.h"
#include "engine/monitor/Suppression.h"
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
#include "ui/target/AlertSettingsDlg.h"
#include "ui/target/TargetDlg.h"

namespace {

bool OnPath(const char* program) {
  return RunProgram({"/bin/sh", "-c", std::string("command -v ") + program + " >/dev/null"}) == 0;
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
    // The server picks a free display itself and writes its number to the
    // pipe; lock files that killed servers left behind do not stop it.
    int ready[2] = {-1, -1};
    if (pipe(ready) != 0) {
      m_strSkip = "no pipe for Xvfb";
      return;
    }
    m_xvfb = Spawn(
        {"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
        ready[1]);
    close(ready[1]);
    const std::string display = ReadLine(ready[0]);
    close(ready[0]);
    if (display.empty()) {
      m_strSkip = "Xvfb did not start";
      return;
    }
    setenv("DISPLAY", (":" + display).c_str(), 1);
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
    Stop(m_openbox);
    Stop(m_xvfb);
  }
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  const std::string& SkipReason() const { return m_strSkip; }

 private:
  // Starts argv with its output on /dev/null; keepFd stays open in it.
  static pid_t Spawn(const std::vector<std::string>& argv, int keepFd = -1) {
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
      if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
      execvp(args[0], args.data());
      _exit(127);
    }
    return pid;
  }
  // One line from fd, without its end; "" when none comes within 10 s.
  static std::string ReadLine(int fd) {
    std::string line;
    for (;;) {
      pollfd wait{fd, POLLIN, 0};
      char c = 0;
      if (poll(&wait, 1, 10000) <= 0 || read(fd, &c, 1) != 1) return "";
      if (c == '\n') return line;
      line += c;
    }
  }
  // Asks a server to end, so that it removes its lock and socket, and
  // reaps it; kills it when it has not ended after 5 s.
  static void Stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      usleep(50000);
    }
    KillAndReap(pid);
  }
  static bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 100; ++i) {
      if (condition()) return true;
      usleep(50000);
    }
    return false;
  }

  std::string m_strSkip;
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

// The window with the frame the window manager drew around it, from
// _NET_FRAME_EXTENTS (left, right, top, bottom in device pixels); Qt's own
// frameGeometry lags behind the server's notices when the machine is busy.
QRect FrameOf(QWidget* window) {
  const QStringList extents = Property(window, "_NET_FRAME_EXTENTS").section('=', 1).split(',');
  if (extents.size() != 4) return {};
  const double ratio = window->devicePixelRatioF();
  auto side = [&](int i) { return int(std::lround(extents[i].trimmed().toInt() / ratio)); };
  return window->geometry().marginsAdded(QMargins(side(0), side(2), side(1), side(3)));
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
  void preferencesKeepTheirSizeAndShowWholeTexts();
  void popupMenusOpenFromTheKeyboard_data();
  void popupMenusOpenFromTheKeyboard();
  void screenshots_data();
  void screenshots();

 private:
  // Without an X server the test function ends here as skipped (QSKIP
  // returns from the function it stands in, so this is a macro).
#define SKIP_WITHOUT_X_SERVER()                                                     \
  do {                                                                              \
    if (!g_pSession->SkipReason().empty()) QSKIP(g_pSession->SkipReason().c_str()); \
  } while (false)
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
    const QString palette = QApplication::palette().color(QPalette::Window).lightness() < 128 ? "_dark" : "";
    const QString path = folder + "/x11_" + name + palette + "_scale" + scale + ".png";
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
  // How the main windows show their popup menus; empty: QMenu::exec.
  std::function<QAction*(QMenu&, const QPoint&)> m_menuRunner;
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
  m_menuRunner = nullptr;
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
  services.menuRunner = m_menuRunner;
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
  SKIP_WITHOUT_X_SERVER();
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
  SKIP_WITHOUT_X_SERVER();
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
    const QRect frame = FrameOf(w);
    QVERIFY2(!frame.isEmpty() && screen.contains(frame),
             qPrintable(QString("%1: frame %2,%3 %4 x %5 on %6 x %7")
                            .arg(w->windowTitle())
                            .arg(frame.x())
                            .arg(frame.y())
                            .arg(frame.width())
                            .arg(frame.height())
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

namespace {

// True when edit, at its size and in its font, shows text whole: a line
// edit of that size holding text, with the cursor at its end, still shows
// its first character (a line edit scrolls a text that does not fit).
bool ShowsWhole(const QLineEdit* edit, const QString& text) {
  QLineEdit probe;
  probe.setFont(edit->font());
  probe.setFixedSize(edit->size());
  probe.setText(text);
  probe.end(false);
  probe.grab();  // lays the text out as painting does
  return probe.cursorPositionAt(QPoint(probe.contentsRect().left() + 4, probe.height() / 2)) == 0;
}

// Writes a file of mode into folder and answers its path.
std::string WriteFile(const QString& folder, const char* name, mode_t mode) {
  const std::string path = (folder + "/" + name).toStdString();
  QFile file(QString::fromStdString(path));
  if (file.open(QIODevice::WriteOnly)) file.write("#!/bin/sh\ncat >/dev/null\n");
  file.close();
  chmod(path.c_str(), mode);
  return path;
}

// The dark palette of a desktop's dark theme, as Fusion takes it.
QPalette DarkPalette() {
  QPalette p;
  const QColor window(53, 53, 53), base(35, 35, 35), text(230, 230, 230), highlight(42, 130, 218);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, window);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, QColor(140, 140, 140));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, window);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::red);
  p.setColor(QPalette::Link, highlight);
  p.setColor(QPalette::Highlight, highlight);
  p.setColor(QPalette::HighlightedText, Qt::black);
  p.setColor(QPalette::Light, QColor(80, 80, 80));
  p.setColor(QPalette::Midlight, QColor(66, 66, 66));
  p.setColor(QPalette::Mid, QColor(45, 45, 45));
  p.setColor(QPalette::Dark, QColor(25, 25, 25));
  p.setColor(QPalette::Shadow, Qt::black);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, QColor(127, 127, 127));
  return p;
}

}  // namespace

// Mended: the Preferences dialog changed its height as its status line
// wrapped anew, and its placeholder texts were cut.  Whatever the line says
// (a path of any length included), the dialog keeps its size, the line
// shows within its room, and both placeholders show whole.
void X11DesktopTest::preferencesKeepTheirSizeAndShowWholeTexts() {
  SKIP_WITHOUT_X_SERVER();
  const std::string mailer = WriteFile(m_dir->path(), "mailer", 0755);
  const std::string plain = WriteFile(m_dir->path(), "plain", 0644);
  const std::string longPath =
      "/opt/" + std::string(150, 'm') + "/a folder with a long name and blanks in it/sendmail";
  Preferences values;
  CPreferencesDlg dlg(values, m_prompts, m_files);
  ShowFramed(&dlg);
  auto* mail = dlg.findChild<QLineEdit*>("mailProgramEdit");
  auto* metrics = dlg.findChild<QLineEdit*>("metricsListenEdit");
  auto* status = dlg.findChild<QLabel*>("mailProgramStatusLabel");
  QVERIFY(mail && metrics && status);
  for (const QLineEdit* edit : {mail, metrics}) {
    QVERIFY(edit->text().isEmpty());
    QVERIFY2(ShowsWhole(edit, edit->placeholderText()),
             qPrintable(QString("%1 in %2 pixels").arg(edit->placeholderText()).arg(edit->width())));
  }
  const QSize size = dlg.size();
  const QRect place = dlg.geometry();
  const std::string settings[] = {
      "", "sendmail", mailer, plain, "/usr/lib/sendmail-missing", longPath, "/" + std::string(300, 'x')};
  for (const std::string& setting : settings) {
    mail->setText(QString::fromStdString(setting));
    QApplication::processEvents();
    QCOMPARE(dlg.size(), size);
    QCOMPARE(dlg.geometry(), place);
    QVERIFY2(status->heightForWidth(status->width()) <= status->height(), qPrintable(status->text()));
    QCOMPARE(status->toolTip().isEmpty(),
             status->text() == QString::fromStdString(MailProgramStatusText(setting)));
    if (!status->toolTip().isEmpty()) {
      QCOMPARE(status->toolTip(), QString::fromStdString(MailProgramStatusText(setting)));
      QVERIFY(status->text().contains(QChar(0x2026)));
    }
  }
  QVERIFY(!status->toolTip().isEmpty());  // the long paths were shortened
}

void X11DesktopTest::popupMenusOpenFromTheKeyboard_data() {
  QTest::addColumn<QString>("window");  // "list" or "graph"
  QTest::addColumn<QString>("keys");    // as xdotool names them
  QTest::newRow("the Menu key on the list") << "list"
                                            << "Menu";
  QTest::newRow("Shift+F10 on the list") << "list"
                                         << "shift+F10";
  QTest::newRow("the Menu key on the graph") << "graph"
                                             << "Menu";
  QTest::newRow("Shift+F10 on the graph") << "graph"
                                          << "shift+F10";
}

// Real key presses through the X server (xdotool's XTEST): the Menu key
// and Shift+F10 open the popup menu of the list at its focused row, and
// that of the graph at its corner.
void X11DesktopTest::popupMenusOpenFromTheKeyboard() {
  SKIP_WITHOUT_X_SERVER();
  if (!OnPath("xdotool")) QSKIP("xdotool is not installed (package xdotool)");
  QFETCH(QString, window);
  QFETCH(QString, keys);
  int nShown = 0;
  QPoint at;
  QStringList items;
  auto spy = [&](QMenu& menu, const QPoint& point) -> QAction* {
    ++nShown;
    at = point;
    for (QAction* action : menu.actions())
      if (!action->isSeparator()) items << action->text();
    return nullptr;
  };
  QWidget* active = nullptr;
  QPoint expected;
  std::unique_ptr<CMainDlg> main;
  std::unique_ptr<CTarget> history;
  FakeGraphHost host;
  if (window == "list") {
    m_menuRunner = spy;
    main = RunningMainWindow();
    ShowFramed(main.get());
    QTreeView* list = List(*main);
    list->setFocus();
    list->setCurrentIndex(list->model()->index(2, 0));
    const QRect row = list->visualRect(list->model()->index(2, 0));
    expected = list->viewport()->mapToGlobal(QPoint(row.left() + 5, row.bottom()));
    active = main.get();
  } else {
    history = TargetWithHistory(m_clock, T0, T0 + HOUR);
    GraphSeams seams;
    seams.menuRunner = spy;
    CGraphDlg* graph = OpenGraph(*history, false, host, seams);
    ShowFramed(graph);
    expected = graph->Canvas()->mapToGlobal(QPoint(5, 5));
    active = graph;
  }
  active->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(active));
  QCOMPARE(RunProgram({"xdotool", "key", "--clearmodifiers", keys.toStdString()}), 0);
  QTRY_COMPARE(nShown, 1);
  QCOMPARE(at, expected);
  QVERIFY2(items.contains(window == "list" ? "&Enable\tSpace" : "View All"), qPrintable(items.join(", ")));
  if (history) history->CloseGraph();
}

void X11DesktopTest::screenshots_data() {
  QTest::addColumn<bool>("dark");
  QTest::newRow("the desktop's palette") << false;
  QTest::newRow("a dark palette") << true;
}

void X11DesktopTest::screenshots() {
  SKIP_WITHOUT_X_SERVER();
  QFETCH(bool, dark);
  // A dark desktop as Fusion draws it; the names of its screenshots end in _dark.
  struct Look {
    QString strStyle = QApplication::style()->name();
    QPalette palette = QApplication::palette();
    ~Look() {
      QApplication::setStyle(strStyle);
      QApplication::setPalette(palette);
    }
  } restore;
  if (dark) {
    QApplication::setStyle("Fusion");
    QApplication::setPalette(DarkPalette());
  }
  {
    // The list's popup menu, opened by Shift+F10, drawn where it opens.
    m_menuRunner = [](QMenu& menu, const QPoint& at) -> QAction* {
      menu.popup(at);
      if (QTest::qWaitForWindowExposed(&menu)) Screenshot("list_popup_menu");
      menu.hide();
      return nullptr;
    };
    std::unique_ptr<CMainDlg> main = RunningMainWindow();
    m_menuRunner = nullptr;
    ShowFramed(main.get());
    Row(*main, 1).setSelected(true);
    main->findChild<QPushButton*>("graphButton")->setFocus();
    Screenshot("main_window_running");
    List(*main)->setFocus();
    QTest::keyClick(List(*main), Qt::Key_F10, Qt::ShiftModifier);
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
    // Where the alerts stand: Roof south failed and acknowledged, Water
    // tower unreachable behind it, Mast failed and muted for an hour.
    const auto tNow = static_cast<int64_t>(m_clock.WallSeconds());
    for (int i : {1, 3, 4}) {
      targets[i].m_bFailMode = true;
      targets[i].m_tFailModeSince = static_cast<int32_t>(tNow - 300);
      targets[i].m_alert.eStatus = AlertStatus::failed;
    }
    targets[1].m_side.bAcknowledged = true;
    targets[1].m_alert.suppression.nReasons = SUPPRESSED_ACKNOWLEDGED;
    targets[3].m_alert.eStatus = AlertStatus::unreachable;
    targets[3].m_alert.nBehindTarget = targets[1].m_nId;
    targets[4].m_side.tMutedUntil = static_cast<uint64_t>(tNow + 3600);
    targets[4].m_alert.suppression.nReasons = SUPPRESSED_MUTED;
    targets[4].m_alert.suppression.tMutedUntil = tNow + 3600;
    main->RefreshList();  // the Status column, as the last mode left it
    Screenshot("main_window_alert_states");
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
    preferences.hide();
    // The placeholders, and a path too long for the line.
    CPreferencesDlg empty(Preferences{}, m_prompts, m_files);
    ShowFramed(&empty);
    Screenshot("preferences_dialog_empty");
    empty.findChild<QLineEdit*>("mailProgramEdit")
        ->setText("/opt/mail/" + QString(40, 'x') + "/programs of this computer/sendmail");
    Screenshot("preferences_dialog_long_path");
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
    properties.hide();
    // Its alert settings: a maintenance window on Tuesday and Thursday
    // nights, and where the path stopped answering at the last failure.
    target.m_side.nMaintenanceDays = (1 << 1) | (1 << 3);
    target.m_side.nMaintenanceStartMinute = 2 * 60 + 30;
    target.m_side.nMaintenanceMinutes = 45;
    target.m_alert.path.bProbed = true;
    target.m_alert.path.nLastHop = 2;
    target.m_alert.path.strText = "no answer beyond 198.18.3.1, hop 2";
    target.m_alert.path.tProbed = m_clock.WallSeconds();
    CAlertSettingsDlg alerts(target, group);
    ShowFramed(&alerts);
    Screenshot("alert_settings_dialog");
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
