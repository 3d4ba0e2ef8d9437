// The longest stall of the event loop that a monitoring session runs on
// (the window's, in the program) while it monitors 32 hosts that never
// answer (network namespaces, the default 4 s reply time), measured by a
// 10 ms timer in the same loop, against the same session's loop while it
// does not monitor.  No window: the session does all the monitoring.
// Needs root and network namespaces.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/BenchTimes.h"
#include "engine/Clock.h"
#include "session/MonitorSession.h"
#include "storage/Profile.h"
#include "tests/support/FakePrompts.h"
#include "tests/support/FakeSoundPlayer.h"
#include "tests/support/NetNamespace.h"

namespace {

constexpr int TARGETS = 32;
constexpr int RUN_MS = 16000;  // two passes of every target at 5 s and a 4 s time-out
constexpr int TIMER_MS = 10;

std::string SilentAddress(int i) { return "198.18.11." + std::to_string(10 + i); }

struct Network {
  std::unique_ptr<NetNamespace> client, silent;
  std::unique_ptr<VethPair> link;
  bool Build() {
    std::string why;
    if (!CanCreateNamespaces(why)) return false;
    client = std::make_unique<NetNamespace>("loop");
    silent = std::make_unique<NetNamespace>("silent");
    if (!client->Ok() || !silent->Ok()) return false;
    link = std::make_unique<VethPair>(*client, "198.18.11.1/24", *silent, SilentAddress(0) + "/24");
    if (!link->Ok()) return false;
    for (int i = 1; i < TARGETS; ++i) {
      if (silent->Exec("ip addr add " + SilentAddress(i) + "/24 dev " + link->DeviceB()) != 0) return false;
    }
    return silent->Sysctl("net.ipv4.icmp_echo_ignore_all", "1");
  }
};

// The longest gap between two firings of a 10 ms timer, less its period,
// over ms of the event loop, in ns.
double LongestStallNs(int ms) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed();
  qint64 worst = 0;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.callOnTimeout([&] {
    const qint64 now = clock.nsecsElapsed();
    worst = std::max(worst, now - last - TIMER_MS * 1000000LL);
    last = now;
  });
  timer.start(TIMER_MS);
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  return static_cast<double>(worst);
}

void Measure(benchmark::State& state, bool bMonitoring) {
  static Network* network = [] {
    auto* n = new Network;
    return n->Build() ? n : nullptr;
  }();
  if (network == nullptr) {
    state.SkipWithError("needs root and network namespaces");
    return;
  }
  const ScopedNetNamespace inside(*network->client);
  QTemporaryDir folder;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.filePath("settings"));
  FakePrompts prompts;
  FakeSoundPlayer sound;
  MonitorSession::Services services;
  services.pPrompts = &prompts;
  services.pSound = &sound;
  services.strBaseDir = folder.path().toStdString();
  MonitorSession session(services);
  TargetList& targets = session.Group().m_targets;
  for (int i = 0; i < TARGETS; ++i) {
    auto t = std::make_unique<CTarget>(MachineClock());
    t->m_strIpAddress = SilentAddress(i);
    t->m_strFileName = "t" + std::to_string(i) + ".qtf";
    t->m_bEnabled = true;
    t->m_nPingRate = t->m_nFailPingRate = 5;
    targets.m_pTargets[static_cast<size_t>(i)] = std::move(t);
  }
  targets.m_nTargets = TARGETS;
  if (bMonitoring) session.OnRunStop();
  for (auto _ : state) state.SetIterationTime(LongestStallNs(RUN_MS) / 1e9);
  if (bMonitoring) {
    session.OnRunStop();
    if (targets[0].m_nBadPings == 0) state.SkipWithError("no ping timed out");
  }
  targets.m_nTargets = 0;  // nothing to write at the end
  for (auto& t : targets.m_pTargets) t.reset();
}

void BM_LongestStall_Idle(benchmark::State& state) { Measure(state, false); }
BENCHMARK(BM_LongestStall_Idle)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LongestStall_Monitoring32Silent(benchmark::State& state) { Measure(state, true); }
BENCHMARK(BM_LongestStall_Monitoring32Silent)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  std::printf("\nRatios (same run)\n");
  times.PrintRatio("longest stall: monitoring / idle", "BM_LongestStall_Monitoring32Silent",
                   "BM_LongestStall_Idle");
  if (const double stall = times.RealNs("BM_LongestStall_Monitoring32Silent"); stall > 0) {
    std::printf("  %-48s %8.2f ms  goal < 20 ms: %s\n", "longest stall while monitoring", stall / 1e6,
                stall < 20e6 ? "met" : "MISSED");
  }
  return 0;
}
