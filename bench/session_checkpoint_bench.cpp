// The longest stall of the event loop that a monitoring session runs on
// while a checkpoint of 32 full targets (100000 events each, with their
// side files) is taken: the snapshots on the loop's thread, the writes on
// the writer's worker to real files.  Measured by a 10 ms timer in the same
// loop, against the same session's loop over the same time without a
// checkpoint.  The goal is a stall under 20 ms.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/BenchTimes.h"
#include "engine/Clock.h"
#include "engine/alerts/AlertNotices.h"
#include "session/MonitorSession.h"
#include "tests/support/FakePrompts.h"
#include "tests/support/FakeSoundPlayer.h"

namespace {

constexpr int TARGETS = 32;
constexpr int TIMER_MS = 10;
constexpr int WINDOW_MS = 1500;  // long enough for the worker to write every file
constexpr int CHECKPOINT_AT_MS = 100;

// The longest gap between two firings of a 10 ms timer, less its period,
// over WINDOW_MS of the event loop, in ns; action runs at CHECKPOINT_AT_MS.
double LongestStallNs(const std::function<void()>& action) {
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
  QTimer::singleShot(CHECKPOINT_AT_MS, action);
  QEventLoop loop;
  QTimer::singleShot(WINDOW_MS, &loop, &QEventLoop::quit);
  loop.exec();
  return static_cast<double>(worst);
}

void Measure(benchmark::State& state, bool bCheckpoint) {
  QTemporaryDir folder;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.filePath("settings"));
  FakePrompts prompts;
  FakeSoundPlayer sound;
  NoAlertNotices notices;
  MonitorSession::Services services;
  services.pPrompts = &prompts;
  services.pSound = &sound;
  services.pNotices = &notices;
  services.strBaseDir = folder.path().toStdString();
  // A period that never comes while measured: the checkpoints are taken by hand.
  services.nCheckpointMs = 60 * 60 * 1000;
  auto session = std::make_unique<MonitorSession>(services);
  TargetList& targets = session->Group().m_targets;
  for (int i = 0; i < TARGETS; ++i) {
    auto t = std::make_unique<CTarget>(MachineClock());
    t->m_strIpAddress = "127.0.0." + std::to_string(i + 1);
    t->m_strFileName = "t" + std::to_string(i) + ".qtf";
    t->m_bEnabled = true;
    t->m_nPingRate = t->m_nFailPingRate = 600;  // nothing due while measured
    for (int k = 0; k < HISTORY_SIZE; ++k)
      t->m_history[static_cast<size_t>(k)] = {EVENT_GOOD_PING, 1700000000 + k * 10,
                                              static_cast<uint16_t>(k % 50)};
    t->m_bHistoryWrapped = true;
    targets.m_pTargets[static_cast<size_t>(i)] = std::move(t);
  }
  targets.m_nTargets = TARGETS;
  session->OnRunStop();  // readies the snapshots' memory on the worker
  LongestStallNs([] {});
  for (auto _ : state) {
    // Every target has something new to write.
    for (int i = 0; i < TARGETS; ++i) targets[i].RecordEvent(EVENT_GOOD_PING, 3);
    int nQueued = TARGETS;
    const double stall = LongestStallNs([&] {
      if (bCheckpoint) nQueued = session->CheckpointNow();
    });
    if (nQueued != TARGETS) {
      state.SkipWithError("the checkpoint did not take every target");
      return;
    }
    state.SetIterationTime(stall / 1e9);
  }
  session->OnRunStop();
  targets.m_nTargets = 0;  // nothing to write at the end
  for (auto& t : targets.m_pTargets) t.reset();
}

void BM_LongestStall_NoCheckpoint(benchmark::State& state) { Measure(state, false); }
BENCHMARK(BM_LongestStall_NoCheckpoint)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LongestStall_Checkpoint32Full(benchmark::State& state) { Measure(state, true); }
BENCHMARK(BM_LongestStall_Checkpoint32Full)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  std::printf("\nRatios (same run)\n");
  times.PrintRatio("longest stall: checkpoint / none", "BM_LongestStall_Checkpoint32Full",
                   "BM_LongestStall_NoCheckpoint");
  if (const double stall = times.RealNs("BM_LongestStall_Checkpoint32Full"); stall > 0) {
    std::printf("  %-48s %8.2f ms  goal < 20 ms: %s\n", "longest stall while a checkpoint runs", stall / 1e6,
                stall < 20e6 ? "met" : "MISSED");
  }
  return 0;
}
