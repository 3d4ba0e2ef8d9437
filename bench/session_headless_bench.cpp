// The program without a display (--headless) on a group of 32 full targets
// (100000 events each), run as the service manager runs it:
//  - start-up: from exec to its "started" line, against a bare Load Group
//    of the same files in this process (the load time that start-up
//    cannot avoid); the goal is start-up less load under 100 ms;
//  - idle: the processor time it takes while nothing is due (every target
//    pinged every 600 s), over 5 s of wall time, against those 5 s.
// Both measure the real program (QUILLMERE_APP) with real files.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchTimes.h"
#include "engine/Clock.h"
#include "storage/FileIo.h"
#include "storage/Group.h"
#include "storage/GroupFile.h"
#include "storage/TargetFile.h"
#include "tests/support/FakePrompts.h"

extern char** environ;

namespace {

constexpr int TARGETS = 32;
constexpr int IDLE_MS = 5000;

// The working folders with the group, and the settings, for the whole run.
struct Folder {
  QTemporaryDir dir;
  std::string strGroup;
  bool Build() {
    const std::string base = dir.path().toStdString();
    for (const char* sub : {"/Groups", "/Targets", "/WAV Files", "/config/Norvex"})
      QDir().mkpath(QString::fromStdString(base + sub));
    std::vector<std::string> names;
    for (int i = 0; i < TARGETS; ++i) {
      auto t = std::make_unique<CTarget>(MachineClock());
      t->m_strIpAddress = "127.0.0." + std::to_string(i + 1);
      t->m_strFileName = "127_0_0_" + std::to_string(i + 1) + ".qtf";
      t->m_bEnabled = true;
      t->m_nPingRate = t->m_nFailPingRate = 600;  // nothing due while measured
      for (int k = 0; k < HISTORY_SIZE; ++k)
        t->m_history[static_cast<size_t>(k)] = {EVENT_GOOD_PING, 1700000000 + k * 10,
                                                static_cast<uint16_t>(k % 50)};
      t->m_bHistoryWrapped = true;
      t->m_nTotalPings = HISTORY_SIZE;
      std::string error;
      if (!WriteTargetFile(base + "/Targets/" + t->m_strFileName, *t, error)) return false;
      names.push_back(t->m_strFileName);
    }
    strGroup = base + "/Groups/full.qgf";
    std::ofstream(base + "/config/Norvex/QUILLMERE.conf") << "[Settings]\nSkip%20Welcome=1\n";
    std::string error;
    return SaveFileAtomically(strGroup, EncodeGroupFile("Quillmere Group File", names), error);
  }
};

Folder* TheFolder() {
  static Folder* folder = [] {
    auto* f = new Folder;
    return f->Build() ? f : nullptr;
  }();
  return folder;
}

// The program, started on the group, with its standard error in a pipe.
class Program {
 public:
  explicit Program(const Folder& folder) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const std::string base = folder.dir.path().toStdString();
    // The environment is made before the fork: the child only calls what is
    // safe after a fork.  No display, and standard error is no journal.
    std::vector<std::string> env = {"XDG_CONFIG_HOME=" + base + "/config"};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("JOURNAL_STREAM=", 0) != 0 &&
          entry.rfind("XDG_CONFIG_HOME=", 0) != 0)
        env.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string group = folder.strGroup;
    std::string program = QUILLMERE_APP;
    std::string headless = "--headless";
    char* argv[] = {program.data(), headless.data(), group.data(), nullptr};
    m_start = std::chrono::steady_clock::now();
    m_pid = fork();
    if (m_pid == 0) {
      dup2(fds[1], STDERR_FILENO);
      if (chdir(base.c_str()) != 0) _exit(126);
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
    close(fds[1]);
    m_nErr = fds[0];
  }
  ~Program() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_nErr >= 0) close(m_nErr);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Seconds from the exec to the "started" line; negative when it did not come.
  double SecondsToStarted() {
    std::string text;
    char buffer[4096];
    while (text.find("started: ") == std::string::npos) {
      pollfd p{m_nErr, POLLIN, 0};
      if (poll(&p, 1, 60000) <= 0) return -1;
      const ssize_t n = read(m_nErr, buffer, sizeof buffer);
      if (n <= 0) return -1;
      text.append(buffer, static_cast<size_t>(n));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
  }
  // Processor seconds the program's threads have run, to the nanosecond
  // (the scheduler's account in /proc/PID/task/*/schedstat, whose first
  // field is the time on a processor); clock ticks would be too coarse.
  double CpuSeconds() const {
    double seconds = 0;
    const QDir tasks(QString("/proc/%1/task").arg(m_pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      std::ifstream stat(tasks.filePath(task + "/schedstat").toStdString());
      unsigned long long ns = 0;
      if (stat >> ns) seconds += static_cast<double>(ns) / 1e9;
    }
    return seconds;
  }

 private:
  pid_t m_pid = -1;
  int m_nErr = -1;
  std::chrono::steady_clock::time_point m_start;
};

void BM_HeadlessStartUp32Full(benchmark::State& state) {
  Folder* folder = TheFolder();
  if (folder == nullptr) {
    state.SkipWithError("the group could not be written");
    return;
  }
  for (auto _ : state) {
    Program program(*folder);
    const double seconds = program.SecondsToStarted();
    if (seconds < 0) {
      state.SkipWithError("the program did not start");
      return;
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_HeadlessStartUp32Full)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Baseline: what start-up must do anyway, Load Group of the same files.
void BM_LoadGroup32Full(benchmark::State& state) {
  Folder* folder = TheFolder();
  if (folder == nullptr) {
    state.SkipWithError("the group could not be written");
    return;
  }
  FakePrompts prompts;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto group = std::make_unique<CGroup>(prompts, MachineClock());
    group->CreateWorkingFolders(folder->dir.path().toStdString());
    if (group->LoadGroup(folder->strGroup, true) != 0 || group->m_targets.m_nTargets != TARGETS) {
      state.SkipWithError("the group did not load");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    group->ReleaseTargets();
  }
}
BENCHMARK(BM_LoadGroup32Full)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Processor time while idle, per iteration of IDLE_MS of wall time.
void BM_HeadlessIdleCpu(benchmark::State& state) {
  Folder* folder = TheFolder();
  if (folder == nullptr) {
    state.SkipWithError("the group could not be written");
    return;
  }
  Program program(*folder);
  if (program.SecondsToStarted() < 0) {
    state.SkipWithError("the program did not start");
    return;
  }
  // Let what start-up leaves behind settle.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (auto _ : state) {
    const double before = program.CpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(IDLE_MS));
    state.SetIterationTime(program.CpuSeconds() - before);
  }
}
BENCHMARK(BM_HeadlessIdleCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  std::printf("\nRatios (same run)\n");
  times.PrintRatio("start-up / Load Group of the same files", "BM_HeadlessStartUp32Full",
                   "BM_LoadGroup32Full");
  const double start = times.RealNs("BM_HeadlessStartUp32Full");
  const double load = times.RealNs("BM_LoadGroup32Full");
  if (start > 0 && load > 0) {
    std::printf("  %-48s %8.2f ms  goal < 100 ms: %s\n", "start-up less the load", (start - load) / 1e6,
                start - load < 100e6 ? "met" : "MISSED");
  }
  if (const double idle = times.RealNs("BM_HeadlessIdleCpu");
      idle >= 0 && times.RealNs("BM_HeadlessIdleCpu") > 0) {
    std::printf("  %-48s %8.4f %%  (processor time / wall time, goal about 0)\n", "idle processor time",
                100.0 * idle / (IDLE_MS * 1e6));
  } else {
    std::printf("  %-48s %8.4f %%  (no processor time measured: under the clock tick)\n",
                "idle processor time", 0.0);
  }
  return 0;
}
