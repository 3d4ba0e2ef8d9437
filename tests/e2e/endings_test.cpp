// Every way a run ends writes what it recorded, with the real program and
// real files: SIGTERM, SIGINT and SIGHUP, to the window (offscreen) and to
// the run without a display, and a full disk at the ending, each while
// monitoring two loopback targets.  The program's metrics endpoint tells
// how many pings it has made; after the ending, each target file holds at
// least those pings, its history from before the run, the run and a stop.
// The program must exit with the status its ending calls for, and its
// standard error must hold no report of a sanitizer (the suites also run
// under AddressSanitizer and UndefinedBehaviorSanitizer).
//
// The end of the desktop session is the same test on a real X server (Xvfb)
// with a session manager of the test's own that logs out as a desktop does.

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/E2eSupport.h"
#include "tests/e2e/ProgramRun.h"
#include "tests/e2e/SessionManager.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/ScratchFolder.h"

namespace {

// Why this process has no mount namespace of its own ("" when it has one):
// main() makes it while the process still has a single thread.
std::string g_strNoPrivateMounts;

std::string MakePrivateMounts() {
  if (geteuid() != 0) return "mounting a tmpfs needs root";
  if (unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("making the mounts private: ") + std::strerror(errno);
  return "";
}

const char* const FILES[] = {"127_0_0_1.qtf", "127_0_0_2.qtf"};
constexpr int PINGS_BEFORE_ENDING = 2;

enum class Mode { window, headless };

// What ends the run.
enum class Kind {
  signal,               // nSignal, once both targets pinged
  fullDiskSignal,       // nSignal with the disk full
  killAfterCheckpoint,  // SIGKILL once a checkpoint was written
  fullDiskCheckpoint,   // a checkpoint that finds the disk full, then nSignal
};

struct Ending {
  const char* name;
  Mode mode;
  Kind kind;
  int nSignal;
  int nStatus;  // the exit status it calls for; -1: killed
};

const Ending ENDINGS[] = {
    {"window, SIGTERM", Mode::window, Kind::signal, SIGTERM, 0},
    {"window, SIGINT", Mode::window, Kind::signal, SIGINT, 0},
    {"window, SIGHUP", Mode::window, Kind::signal, SIGHUP, 0},
    {"window, SIGTERM on a full disk", Mode::window, Kind::fullDiskSignal, SIGTERM, 1},
    {"window, a full disk at a checkpoint", Mode::window, Kind::fullDiskCheckpoint, SIGTERM, 1},
    {"headless, SIGTERM", Mode::headless, Kind::signal, SIGTERM, 0},
    {"headless, SIGINT", Mode::headless, Kind::signal, SIGINT, 0},
    {"headless, SIGHUP", Mode::headless, Kind::signal, SIGHUP, 0},
    {"headless, SIGTERM on a full disk", Mode::headless, Kind::fullDiskSignal, SIGTERM, 1},
    {"headless, SIGKILL after a checkpoint", Mode::headless, Kind::killAfterCheckpoint, SIGKILL, -1},
    {"headless, a full disk at a checkpoint", Mode::headless, Kind::fullDiskCheckpoint, SIGTERM, 1},
};

bool NeedsSmallDisk(Kind kind) { return kind == Kind::fullDiskSignal || kind == Kind::fullDiskCheckpoint; }
bool NeedsCheckpoint(Kind kind) {
  return kind == Kind::killAfterCheckpoint || kind == Kind::fullDiskCheckpoint;
}

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// How often the program told of a checkpoint that could not write path.
size_t CheckpointFailuresTold(const std::string& errors, Mode mode, const std::string& path) {
  const std::string told =
      mode == Mode::headless ? "checkpoint: could not write " + path + " (" : ": " + path + "\n";
  size_t n = 0;
  for (size_t at = errors.find(told); at != std::string::npos; at = errors.find(told, at + 1)) ++n;
  return n;
}

// What an ending must leave in the target file at path, after the metrics
// showed nPings pings of this run: the history of before, the run, at least
// those pings, the stop.  "" when it does.
std::string CheckWritten(const std::string& path, double nPings) {
  const std::unique_ptr<CTarget> t = ReadBackTarget(path);
  if (t == nullptr) return path + " cannot be read";
  if (t->m_nTotalPings < nPings) return path + " holds fewer pings than the metrics showed";
  const std::vector<int> events = EventsOf(*t);
  const std::vector<int> old = {EVENT_ENABLED, EVENT_RUN, EVENT_GOOD_PING, EVENT_STOP};
  if (events.size() < old.size() + 2 + PINGS_BEFORE_ENDING ||
      !std::equal(old.begin(), old.end(), events.begin()))
    return path + " lost the history of before";
  if (events[old.size()] != EVENT_RUN || events.back() != EVENT_STOP)
    return path + " lacks the run or the stop";
  const auto good = std::count(events.begin() + static_cast<long>(old.size()), events.end(), EVENT_GOOD_PING);
  if (good < PINGS_BEFORE_ENDING || good != static_cast<long>(t->m_nTotalPings))
    return path + " holds another number of pings than it counts";
  return "";
}

// An X server of the test's own at a display that no other uses; its number
// is -1 when none would start.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const std::string& logFile) {
    for (int n = 140; n < 180 && m_nDisplay < 0; ++n) {
      struct stat st {};
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &st) == 0 || stat(socket.c_str(), &st) == 0)
        continue;
      m_server = std::make_unique<ProgramRun>();
      ProgramRun::Setup setup;
      setup.strProgram = "Xvfb";
      setup.strWorkDir = "/";
      setup.arguments = {":" + std::to_string(n), "-nolisten", "tcp", "-screen", "0", "1024x768x24"};
      if (!m_server->Start(setup, logFile)) return;
      QElapsedTimer timer;
      timer.start();
      while (stat(socket.c_str(), &st) != 0 && m_server->Running() && timer.elapsed() < 10000)
        QTest::qWait(50);
      if (stat(socket.c_str(), &st) == 0) m_nDisplay = n;
    }
  }
  int Number() const { return m_nDisplay; }

 private:
  std::unique_ptr<ProgramRun> m_server;
  int m_nDisplay = -1;
};

// What a SIGKILL leaves in the target file at path, after the metrics
// showed nPings pings before the checkpoint: the history of before, the
// run, at least those pings, and no stop.  "" when it does.
std::string CheckCheckpointed(const std::string& path, double nPings) {
  const std::unique_ptr<CTarget> t = ReadBackTarget(path);
  if (t == nullptr) return path + " cannot be read";
  if (t->m_nTotalPings < nPings)
    return path + " holds fewer pings than the metrics showed before the checkpoint";
  const std::vector<int> events = EventsOf(*t);
  const std::vector<int> old = {EVENT_ENABLED, EVENT_RUN, EVENT_GOOD_PING, EVENT_STOP};
  if (events.size() < old.size() + 1 || !std::equal(old.begin(), old.end(), events.begin()))
    return path + " lost the history of before";
  if (events[old.size()] != EVENT_RUN || events.back() == EVENT_STOP)
    return path + " is not the checkpoint's";
  return "";
}

// One ending's program and what the test learnt of it.
struct Run {
  const Ending* pEnding = nullptr;
  std::string strBase;
  int nPort = 0;
  std::unique_ptr<SmallDisk> pDisk;
  ProgramRun program;
  double pings[2] = {-1, -1};  // pings_total of each target before the signal (or the checkpoint)
  std::string before[2];       // each target file's bytes before the disk was filled
  ino_t inodes[2] = {0, 0};    // each target file's inode before the run
  bool bFilled = false;        // the disk was filled
  bool bEnded = false;         // the ending was sent
};

}  // namespace

class EndingsTest : public QObject {
  Q_OBJECT

 private slots:
  void everyEndingWritesWhatWasRecorded();
  void theEndOfTheDesktopSessionWritesWhatWasRecorded();
};

void EndingsTest::everyEndingWritesWhatWasRecorded() {
  ScratchFolder folder("endings");
  QVERIFY(!folder.Path().empty());
  std::vector<std::unique_ptr<Run>> runs;
  for (const Ending& ending : ENDINGS) {
    if (NeedsSmallDisk(ending.kind) && !g_strNoPrivateMounts.empty()) {
      qInfo("%s: skipped, %s", ending.name, g_strNoPrivateMounts.c_str());
      continue;
    }
    auto run = std::make_unique<Run>();
    run->pEnding = &ending;
    run->strBase = folder.File("run" + std::to_string(runs.size()));
    if (NeedsSmallDisk(ending.kind)) {
      run->pDisk = std::make_unique<SmallDisk>(run->strBase, "8m");
      QVERIFY(run->pDisk->Ok());
    }
    WriteGroupOfTargets(run->strBase, {"127.0.0.1", "127.0.0.2"});
    for (int i = 0; i < 2; ++i) run->inodes[i] = InodeOf(run->strBase + "/Targets/" + FILES[i]);
    // The shortest period the setting allows; the others never see one.
    WriteSettings(run->strBase + "/config",
                  {{"Checkpoint Minutes", NeedsCheckpoint(ending.kind) ? "1" : "0"}});
    run->nPort = FreeLoopbackPort();
    ProgramRun::Setup setup;
    setup.strWorkDir = run->strBase;
    setup.strConfigDir = run->strBase + "/config";
    const std::string listen = "127.0.0.1:" + std::to_string(run->nPort);
    if (ending.mode == Mode::window) {
      setup.arguments = {"Groups/group.qgf", "--run", "--metrics-listen", listen};
      setup.environment["QT_QPA_PLATFORM"] = "offscreen";
    } else {
      setup.arguments = {"--headless", "Groups/group.qgf", "--metrics-listen", listen, "--verbose"};
    }
    QVERIFY2(run->program.Start(setup, folder.File("stderr" + std::to_string(runs.size()))), ending.name);
    runs.push_back(std::move(run));
  }

  // Every program at once, each ended when its moment comes.
  QElapsedTimer timer;
  timer.start();
  for (bool bAllEnded = false; !bAllEnded && timer.elapsed() < 120000; QTest::qWait(200)) {
    bAllEnded = true;
    for (const auto& run : runs) {
      if (run->bEnded) continue;
      bAllEnded = false;
      const Ending& ending = *run->pEnding;
      QVERIFY2(run->program.Running(), (std::string(ending.name) + ": " + run->program.Errors()).c_str());
      // Scraped before standard error is read: what it shows was recorded
      // before whatever standard error tells by then.
      const std::map<std::string, double> samples = ScrapeMetrics("127.0.0.1", run->nPort);
      double pings[2];
      for (int i = 0; i < 2; ++i) pings[i] = TargetSample(samples, "quillmere_target_pings_total", FILES[i]);
      const std::string errors = run->program.Errors();
      const auto path = [&](int i) { return run->strBase + "/Targets/" + FILES[i]; };
      switch (ending.kind) {
        case Kind::signal:
        case Kind::fullDiskSignal:
          run->pings[0] = pings[0];
          run->pings[1] = pings[1];
          if (pings[0] < PINGS_BEFORE_ENDING || pings[1] < PINGS_BEFORE_ENDING) continue;
          if (ending.kind == Kind::fullDiskSignal) {
            for (int i = 0; i < 2; ++i) run->before[i] = ReadBytes(path(i));
            QVERIFY(run->pDisk->Fill(run->strBase + "/filler"));
          }
          break;
        case Kind::killAfterCheckpoint:
          if (errors.find("checkpoint: writing 2 target files") == std::string::npos) {
            run->pings[0] = pings[0];
            run->pings[1] = pings[1];
            continue;
          }
          // Queued: killed once both files are replaced.
          if (InodeOf(path(0)) == run->inodes[0] || InodeOf(path(1)) == run->inodes[1]) continue;
          break;
        case Kind::fullDiskCheckpoint:
          if (!run->bFilled) {
            for (int i = 0; i < 2; ++i) run->before[i] = ReadBytes(path(i));
            QVERIFY(run->pDisk->Fill(run->strBase + "/filler"));
            run->bFilled = true;
          }
          if (CheckpointFailuresTold(errors, ending.mode, path(0)) == 0 ||
              CheckpointFailuresTold(errors, ending.mode, path(1)) == 0)
            continue;
          break;
      }
      QVERIFY(run->program.Signal(ending.nSignal));
      run->bEnded = true;
    }
  }

  for (const auto& run : runs) {
    const Ending& ending = *run->pEnding;
    const int nStatus = run->program.WaitForExit(30000);
    const std::string errors = run->program.Errors();
    const std::string context = std::string(ending.name) + ":\n" + errors;
    QVERIFY2(run->bEnded, context.c_str());
    QVERIFY2(nStatus == ending.nStatus, (context + "exit status " + std::to_string(nStatus)).c_str());
    QVERIFY2(SanitizerReport(errors).empty(), context.c_str());
    for (int i = 0; i < 2; ++i) {
      const std::string path = run->strBase + "/Targets/" + FILES[i];
      const bool bNamed = errors.find("could not write " + path + ":") != std::string::npos;
      std::string wrong;
      switch (ending.kind) {
        case Kind::signal:
          QVERIFY2(!bNamed, context.c_str());
          wrong = CheckWritten(path, run->pings[i]);
          break;
        case Kind::killAfterCheckpoint: wrong = CheckCheckpointed(path, run->pings[i]); break;
        case Kind::fullDiskCheckpoint:
          // Told once at the checkpoint, then named at the ending.
          QVERIFY2(CheckpointFailuresTold(errors, ending.mode, path) == 1, context.c_str());
          [[fallthrough]];
        case Kind::fullDiskSignal:
          // Named on standard error, and the old file untouched.
          QVERIFY2(bNamed, context.c_str());
          if (ReadBytes(path) != run->before[i]) wrong = path + " changed";
          break;
      }
      QVERIFY2(wrong.empty(), (context + wrong).c_str());
    }
  }
}

// The desktop's logout: the session manager asks the window to save (the
// files are written without a question) and then to die (the window closes
// without asking).  Two programs at once: one whose files can all be
// written, and one with a file that cannot, where a close would ask whether
// to lose it and so hold up the logout for ever.
void EndingsTest::theEndOfTheDesktopSessionWritesWhatWasRecorded() {
  std::string why;
  if (!CanCreateNamespaces(why)) QSKIP(why.c_str());
  if (RunProgram({"/bin/sh", "-c", "command -v Xvfb >/dev/null"}) != 0)
    QSKIP("Xvfb is not installed (package xvfb)");
  // Its own network namespace: the X server's and the session manager's
  // sockets, and the metrics endpoints, are the test's alone.
  NetNamespace ns("logout");
  QVERIFY(ns.Ok());
  ScopedNetNamespace inside(ns);
  QVERIFY(inside.Ok());
  ScratchFolder folder("logout");
  VirtualDisplay display(folder.File("xvfb.log"));
  if (display.Number() < 0) QSKIP("Xvfb did not start");
  TestSessionManager manager;
  QVERIFY2(manager.Start(why), why.c_str());

  struct Logout {
    std::string strBase;
    int nPort;
    bool bBlocked;  // its second target file cannot be written
    ProgramRun program;
    double pings[2] = {-1, -1};
  };
  Logout runs[2];
  for (int r = 0; r < 2; ++r) {
    Logout& run = runs[r];
    run.strBase = folder.File("work" + std::to_string(r));
    run.nPort = 9464 + r;  // free in a namespace of its own
    run.bBlocked = r == 1;
    WriteGroupOfTargets(run.strBase, {"127.0.0.1", "127.0.0.2"});
    WriteSettings(run.strBase + "/config");
    ProgramRun::Setup setup;
    setup.strWorkDir = run.strBase;
    setup.strConfigDir = run.strBase + "/config";
    setup.arguments = {"Groups/group.qgf", "--run", "--metrics-listen",
                       "127.0.0.1:" + std::to_string(run.nPort)};
    setup.environment = {{"DISPLAY", ":" + std::to_string(display.Number())},
                         {"QT_QPA_PLATFORM", "xcb"},
                         {"SESSION_MANAGER", manager.Address()}};
    QVERIFY(run.program.Start(setup, run.strBase + "/stderr"));
  }
  QTRY_VERIFY2_WITH_TIMEOUT(manager.Registered() == 2, runs[0].program.Errors().c_str(), 30000);
  QElapsedTimer timer;
  timer.start();
  for (Logout& run : runs) {
    while ((run.pings[0] < PINGS_BEFORE_ENDING || run.pings[1] < PINGS_BEFORE_ENDING) &&
           timer.elapsed() < 60000) {
      QVERIFY2(run.program.Running(), run.program.Errors().c_str());
      QTest::qWait(200);
      const std::map<std::string, double> samples = ScrapeMetrics("127.0.0.1", run.nPort);
      for (int i = 0; i < 2; ++i)
        run.pings[i] = TargetSample(samples, "quillmere_target_pings_total", FILES[i]);
    }
    if (run.bBlocked) {
      const QString file = QString::fromStdString(run.strBase + "/Targets/" + FILES[1]);
      QVERIFY(QFile::remove(file));
      QVERIFY(QDir().mkpath(file + "/in-the-way"));
    }
  }
  manager.LogOut();
  QTRY_VERIFY2_WITH_TIMEOUT(manager.SavesDone() == 2, runs[1].program.Errors().c_str(), 30000);
  for (Logout& run : runs) {
    const int nStatus = run.program.WaitForExit(30000);
    const std::string errors = run.program.Errors();
    QVERIFY2(nStatus == (run.bBlocked ? 1 : 0), (errors + "exit status " + std::to_string(nStatus)).c_str());
    QVERIFY2(SanitizerReport(errors).empty(), errors.c_str());
    for (int i = 0; i < 2; ++i) {
      const std::string path = run.strBase + "/Targets/" + FILES[i];
      if (run.bBlocked && i == 1) {
        QVERIFY2(errors.find("could not write " + path + ":") != std::string::npos, errors.c_str());
        continue;
      }
      const std::string wrong = CheckWritten(path, run.pings[i]);
      QVERIFY2(wrong.empty(), (errors + wrong).c_str());
    }
  }
  QTRY_COMPARE_WITH_TIMEOUT(manager.Closed(), 2, 10000);
}

int main(int argc, char* argv[]) {
  // Made while the process has one thread, which unshare requires.
  g_strNoPrivateMounts = MakePrivateMounts();
  QApplication app(argc, argv);
  EndingsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "endings_test.moc"
