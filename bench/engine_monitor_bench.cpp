// The monitoring engine's hot paths, each against a baseline measured in the
// same run: recording an event (alone, and with the newest time read after
// each as a tracking graph does), a scan of the whole ring by a graph's
// columns (in time order, and with the wall clock stepped back), an idle
// scheduler pass, applying a ping's outcome with and without its link
// quality, and one loopback ping.
// The ratios and goals are printed after the table.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchTimes.h"
#include "engine/Clock.h"
#include "engine/monitor/Scheduler.h"
#include "engine/ping/Pinger.h"
#include "engine/target/Target.h"

namespace {

// A wall clock that the benchmark sets, for rings whose times step back.
struct FakeWallClock final : IClock {
  uint32_t TickCount() const override { return 0; }
  int32_t WallSeconds() const override { return m_tWall; }
  int64_t MonotonicNanoseconds() const override { return 0; }
  int64_t WallNanoseconds() const override { return int64_t{m_tWall} * 1000000000; }
  int32_t m_tWall = 1700000000;
};

// ---------------------------------------------------------------------------
// RecordEvent

void BM_PlainStore(benchmark::State& state) {
  auto ring = std::make_unique<HistoryEntry[]>(HISTORY_SIZE);
  int32_t pos = 0;
  uint16_t value = 0;
  for (auto _ : state) {
    ring[static_cast<size_t>(pos)] = HistoryEntry{EVENT_GOOD_PING, 1700000000, value++};
    if (++pos == HISTORY_SIZE) pos = 0;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(ring.get());
}
BENCHMARK(BM_PlainStore);

// The same store with the time read that every entry needs.
void BM_StoreWithClockRead(benchmark::State& state) {
  auto ring = std::make_unique<HistoryEntry[]>(HISTORY_SIZE);
  int32_t pos = 0;
  uint16_t value = 0;
  for (auto _ : state) {
    ring[static_cast<size_t>(pos)] = HistoryEntry{EVENT_GOOD_PING, MachineClock().WallSeconds(), value++};
    if (++pos == HISTORY_SIZE) pos = 0;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(ring.get());
}
BENCHMARK(BM_StoreWithClockRead);

void BM_RecordEvent(benchmark::State& state) {
  auto target = std::make_unique<CTarget>(MachineClock());
  int32_t value = 0;
  for (auto _ : state) {
    target->RecordEvent(EVENT_GOOD_PING, value++);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RecordEvent);

// A full ring whose clock stepped back 10 times, recorded on: alone (no
// query ever, so nothing is kept beside the ring), and as a tracking graph
// sees it, every event followed by a read of the newest time.  The time
// index is kept event by event, so the second costs the first plus a
// constant, not a scan of the ring.
void RecordOnSteppedRing(benchmark::State& state, bool bTracked) {
  FakeWallClock clock;
  auto target = std::make_unique<CTarget>(clock);
  for (int i = 0; i < HISTORY_SIZE; ++i) {
    clock.m_tWall += i % (HISTORY_SIZE / 10) == 0 ? -100 : 1;
    target->RecordEvent(EVENT_GOOD_PING, 1);
  }
  int32_t value = 0;
  for (auto _ : state) {
    clock.m_tWall += 1;
    target->RecordEvent(EVENT_GOOD_PING, value++);
    if (bTracked) benchmark::DoNotOptimize(target->GetNewestTime());
    benchmark::ClobberMemory();
  }
}
void BM_RecordEventStepped(benchmark::State& state) { RecordOnSteppedRing(state, false); }
BENCHMARK(BM_RecordEventStepped);
void BM_RecordEventTracked(benchmark::State& state) { RecordOnSteppedRing(state, true); }
BENCHMARK(BM_RecordEventTracked);

// A graph paint's scan: a full ring swept by 1000 one-column slices, each
// resuming where the last stopped.  In time order, and with the clock set
// back 10 times along the ring (ten runs of rising times to follow at once).
void PaintScan(benchmark::State& state, int nStepBacks) {
  FakeWallClock clock;
  auto target = std::make_unique<CTarget>(clock);
  for (int i = 0; i < HISTORY_SIZE; ++i) {
    const bool bStep = nStepBacks > 0 && i > 0 && i % (HISTORY_SIZE / nStepBacks) == 0;
    clock.m_tWall += bStep ? -HISTORY_SIZE / 20 : 1;
    target->RecordEvent(i % 7 == 0 ? EVENT_BAD_PING : EVENT_GOOD_PING, 20);
  }
  const int32_t tLeft = target->GetOldestTime();
  const int32_t span = target->GetNewestTime() - tLeft;
  constexpr int COLUMNS = 1000;
  for (auto _ : state) {
    int32_t good = 0;
    for (int c = 0; c < COLUMNS; ++c) {
      SliceStats slice;
      slice.tStart = tLeft + static_cast<int32_t>(static_cast<int64_t>(span) * c / COLUMNS);
      slice.tEnd = c == COLUMNS - 1
                       ? tLeft + span
                       : tLeft + static_cast<int32_t>(static_cast<int64_t>(span) * (c + 1) / COLUMNS) - 1;
      target->AggregateSlice(slice, c != 0);
      good += slice.nGood;
    }
    if (good != HISTORY_SIZE - (HISTORY_SIZE + 6) / 7) state.SkipWithError("the scan lost events");
    benchmark::DoNotOptimize(good);
  }
}
void BM_PaintScanInTimeOrder(benchmark::State& state) { PaintScan(state, 0); }
BENCHMARK(BM_PaintScanInTimeOrder)->Unit(benchmark::kMicrosecond);
void BM_PaintScanWithStepBacks(benchmark::State& state) { PaintScan(state, 10); }
BENCHMARK(BM_PaintScanWithStepBacks)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// An idle MonitorTick pass: 32 enabled targets, none due.

constexpr int IDLE_RATE_SECONDS = 600;  // longer than any benchmark run

struct SilentSound final : ISoundPlayer {
  void PlayAsync(const std::string&) override {}
};

struct NoMailer final : IFailureMailer {
  void Send(const CMapiMessage&, std::function<void(const MailOutcome&)>) override {}
};

struct IdleHost final : IMonitorHost {
  void UpdateButtons() override {}
  void RefreshList() override {}
  void MonitoringChanged(bool) override {}
};

// What a pass has to find out per target, laid out as plainly as possible.
struct DueFields {
  bool bEnabled;
  bool bFailMode;
  int32_t nGoodRun;
  int32_t nPingRate;
  int32_t nFailPingRate;
  uint32_t dwLastPingTick;
};

void BM_DueTestsBaseline(benchmark::State& state) {
  IClock& clock = MachineClock();
  std::vector<DueFields> targets(
      MAX_TARGETS, DueFields{true, false, 0, IDLE_RATE_SECONDS, IDLE_RATE_SECONDS, clock.TickCount()});
  for (auto _ : state) {
    int due = 0;
    // One reading of the clock per pass, as the scheduler does.
    const uint32_t now = clock.TickCount();
    for (const DueFields& t : targets) {
      if (!t.bEnabled) continue;
      const int interval = t.bFailMode && t.nGoodRun <= 0 ? t.nFailPingRate : t.nPingRate;
      if ((now - t.dwLastPingTick) / 1000 >= static_cast<uint32_t>(interval)) ++due;
    }
    benchmark::DoNotOptimize(due);
  }
}
BENCHMARK(BM_DueTestsBaseline);

void BM_MonitorTickIdle(benchmark::State& state) {
  IClock& clock = MachineClock();
  TargetList targets;
  for (int i = 0; i < MAX_TARGETS; ++i) {
    auto t = std::make_unique<CTarget>(MachineClock());
    t->m_strIpAddress = "127.0.0.1";
    t->m_bEnabled = true;
    t->m_nPingRate = IDLE_RATE_SECONDS;
    t->m_nFailPingRate = IDLE_RATE_SECONDS;
    t->m_dwLastPingTick = clock.TickCount();
    targets.m_pTargets[static_cast<size_t>(i)] = std::move(t);
  }
  targets.m_nTargets = MAX_TARGETS;
  CPinger pinger;
  SilentSound sound;
  NoMailer mailer;
  IdleHost host;
  NoAlertNotices notices;
  CScheduler scheduler(targets, pinger, clock, sound, mailer, notices, host);
  // Running, or the pass would return at once; Run starts every interval now.
  scheduler.OnRunStop();
  for (auto _ : state) scheduler.MonitorTick();
  if (targets[0].m_nTotalPings != 0) state.SkipWithError("a target fell due: the pass was not idle");
}
BENCHMARK(BM_MonitorTickIdle);

// ---------------------------------------------------------------------------
// Applying a ping's outcome: today's steps (record, count, the failure-mode
// machine) against the same steps followed by the link quality (microsecond
// statistics, packet counters, histogram, the window and its level).  Both
// run over 32 targets pinged in turn at the shortest interval (5 s each, so
// the 300 s window holds 60 pings), on a clock that the benchmark moves by
// 5 s / 32 per ping, with the same outcomes: good ones of 1 to 60 ms and
// one in ten lost.

}  // namespace

// The scheduler's steps of one ping, reached from outside.
struct SchedulerBenchAccess {
  static void ApplyOutcome(CScheduler& s, CTarget& t, const PingOutcome& o) { s.ApplyOutcome(t, o); }
  static void ApplyQuality(CScheduler& s, CTarget& t, const PingOutcome& o) {
    const CScheduler::PingPackets packets = CScheduler::PacketsOf(o);
    s.ApplyQuality(t, o, packets);
  }
};

namespace {

// A clock that moves only when told, so that both benchmarks see the same times.
class SteppedClock final : public IClock {
 public:
  uint32_t TickCount() const override { return static_cast<uint32_t>(m_nowNs / 1000000); }
  int32_t WallSeconds() const override { return static_cast<int32_t>(1700000000 + m_nowNs / 1000000000); }
  int64_t MonotonicNanoseconds() const override { return m_nowNs; }
  int64_t WallNanoseconds() const override { return 1700000000LL * 1000000000 + m_nowNs; }
  int64_t m_nowNs = 1000000000;
};

constexpr int64_t PING_STEP_NS = 5000000000LL / MAX_TARGETS;

bool RawSocketsAllowed() {
  const int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (fd < 0) return false;
  close(fd);
  return true;
}

struct OutcomeRig {
  SteppedClock clock;
  TargetList targets;
  CPinger pinger{};
  SilentSound sound;
  NoMailer mailer;
  IdleHost host;
  NoAlertNotices notices;
  CScheduler scheduler{targets, pinger, clock, sound, mailer, notices, host};
  std::vector<PingOutcome> outcomes;

  OutcomeRig() {
    for (int i = 0; i < MAX_TARGETS; ++i) {
      auto t = std::make_unique<CTarget>(clock);
      t->m_strIpAddress = "127.0.0.1";
      t->m_bEnabled = true;
      t->m_nPingRate = 5;
      targets.m_pTargets[static_cast<size_t>(i)] = std::move(t);
    }
    targets.m_nTargets = MAX_TARGETS;
    uint32_t seed = 12345;
    for (int n = 0; n < 4096; ++n) {
      seed = seed * 1664525u + 1013904223u;
      PingOutcome o;
      if (seed % 10 == 0) {
        o.eResult = PING_TIMEOUT;
      } else {
        o.eResult = PING_SUCCESSFUL;
        o.reply.nRoundTripUs = 1000 + static_cast<int64_t>((seed >> 8) % 59000);
        o.reply.nRoundTripMs = static_cast<int32_t>(o.reply.nRoundTripUs / 1000);
      }
      outcomes.push_back(o);
    }
  }
};

void BM_ApplyOutcomeToday(benchmark::State& state) {
  OutcomeRig rig;
  size_t n = 0;
  for (auto _ : state) {
    rig.clock.m_nowNs += PING_STEP_NS;
    SchedulerBenchAccess::ApplyOutcome(rig.scheduler, rig.targets[static_cast<int>(n % MAX_TARGETS)],
                                       rig.outcomes[n % rig.outcomes.size()]);
    ++n;
  }
}
BENCHMARK(BM_ApplyOutcomeToday)->Repetitions(5);

void BM_ApplyOutcomeWithQuality(benchmark::State& state) {
  OutcomeRig rig;
  size_t n = 0;
  for (auto _ : state) {
    rig.clock.m_nowNs += PING_STEP_NS;
    CTarget& t = rig.targets[static_cast<int>(n % MAX_TARGETS)];
    const PingOutcome& o = rig.outcomes[n % rig.outcomes.size()];
    SchedulerBenchAccess::ApplyOutcome(rig.scheduler, t, o);
    SchedulerBenchAccess::ApplyQuality(rig.scheduler, t, o);
    ++n;
  }
  if (n >= 64 * MAX_TARGETS && rig.targets[0].m_quality.PingCount() < 55)
    state.SkipWithError("the window did not fill");
}
BENCHMARK(BM_ApplyOutcomeWithQuality)->Repetitions(5);

// The whole of a ping: 32 targets (127.0.0.1 to 127.0.0.32) pinged at once
// over the ping engine's sockets, as one pass of the scheduler sends them,
// each outcome applied as it arrives; then the next pass 5 s later on the
// scheduler's clock.  Each iteration makes one pass with today's steps and
// one with link quality, over the same engine and sockets, first the one and
// then the other in turn, so that both see the same machine at the same
// moment; each pass is timed on its own.

struct PassTimes {
  double todayNs = 0;
  double qualityNs = 0;
  int64_t nPasses = 0;
};
PassTimes g_passTimes;

void BM_PingPassTodayAndWithQuality(benchmark::State& state) {
  if (!RawSocketsAllowed()) {
    state.SkipWithError("needs root (CAP_NET_RAW) for raw ICMP sockets");
    return;
  }
  OutcomeRig rig;
  TargetList withQuality;
  for (int i = 0; i < MAX_TARGETS; ++i) {
    auto t = std::make_unique<CTarget>(rig.clock);
    t->m_bEnabled = true;
    withQuality.m_pTargets[static_cast<size_t>(i)] = std::move(t);
  }
  withQuality.m_nTargets = MAX_TARGETS;
  std::vector<PingRequest> requests;
  for (int i = 0; i < MAX_TARGETS; ++i)
    requests.push_back({"127.0.0." + std::to_string(i + 1), 64, 1000, PING_MIN_SIZE});
  int nFailed = 0;
  auto pass = [&](TargetList& targets, bool bQuality) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < MAX_TARGETS; ++i) {
      rig.pinger.StartPing(requests[static_cast<size_t>(i)], [&, i, bQuality](const PingOutcome& o) {
        CTarget& t = targets[i];
        nFailed += o.eResult == PING_SUCCESSFUL ? 0 : 1;
        SchedulerBenchAccess::ApplyOutcome(rig.scheduler, t, o);
        if (bQuality) SchedulerBenchAccess::ApplyQuality(rig.scheduler, t, o);
      });
    }
    rig.pinger.RunUntilIdle();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  };
  PassTimes times;
  for (auto _ : state) {
    rig.clock.m_nowNs += 5000000000LL;
    if (times.nPasses % 2 == 0) {
      times.todayNs += pass(rig.targets, false);
      times.qualityNs += pass(withQuality, true);
    } else {
      times.qualityNs += pass(withQuality, true);
      times.todayNs += pass(rig.targets, false);
    }
    ++times.nPasses;
  }
  if (nFailed > 0) state.SkipWithError("a loopback ping failed");
  if (withQuality[0].m_quality.PingCount() < 55 && times.nPasses >= 64)
    state.SkipWithError("the window did not fill");
  g_passTimes = times;
  state.counters["today_ns_per_ping"] = times.todayNs / static_cast<double>(times.nPasses * MAX_TARGETS);
  state.counters["quality_ns_per_ping"] = times.qualityNs / static_cast<double>(times.nPasses * MAX_TARGETS);
}
BENCHMARK(BM_PingPassTodayAndWithQuality)->MinTime(2.0);

// What link quality adds to every target: the microsecond ring, the window,
// the histogram, the burst's state and the e-mail's.
void PrintQualityMemory() {
  const size_t ring = sizeof(CTarget::m_historyUs);
  const size_t window = sizeof(CTarget::m_quality);
  const size_t rest = sizeof(CTarget::m_rttHistogram) + sizeof(CTarget::m_burst) +
                      sizeof(CTarget::m_lastQualityMail) + sizeof(CTarget::m_bQualityMailPending);
  std::printf("  %-48s %8zu B  goal <= 420000 B: %s\n", "microsecond ring + quality window per target",
              ring + window, ring + window <= 420000 ? "met" : "MISSED");
  std::printf("  %-48s %8zu B (ring %zu, window %zu, histogram, burst and e-mail %zu)\n",
              "everything link quality adds per target", ring + window + rest, ring, window, rest);
}

// ---------------------------------------------------------------------------
// One ping to 127.0.0.1.

constexpr int PING_PAYLOAD = 56;
constexpr int PING_TIMEOUT_MS = 1000;

// The least a ping has to do: open a raw socket, send one echo request, poll,
// receive until the echo reply is there (loopback shows the request first),
// close.
bool MinimalPing(uint16_t sequence) {
  const int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (fd < 0) return false;
  uint8_t request[8 + PING_PAYLOAD];
  std::memset(request, 0x44, sizeof request);
  request[0] = 8;
  request[1] = 0;
  request[2] = request[3] = 0;
  const uint16_t id = static_cast<uint16_t>(getpid());
  std::memcpy(request + 4, &id, 2);
  std::memcpy(request + 6, &sequence, 2);
  const uint16_t sum = CPinger::Checksum(request, sizeof request);
  std::memcpy(request + 2, &sum, 2);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool bReplied = false;
  if (sendto(fd, request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
      static_cast<ssize_t>(sizeof request)) {
    uint8_t reply[1200];
    for (pollfd p{fd, POLLIN, 0}; !bReplied && poll(&p, 1, PING_TIMEOUT_MS) == 1;) {
      const ssize_t n = recv(fd, reply, sizeof reply, 0);
      if (n < 28) break;
      const size_t icmp = 4 * static_cast<size_t>(reply[0] & 0x0F);
      bReplied = reply[icmp] == 0 && std::memcmp(reply + icmp + 4, request + 4, 4) == 0;
    }
  }
  close(fd);
  return bReplied;
}

void BM_MinimalPingLoop(benchmark::State& state) {
  if (!RawSocketsAllowed()) {
    state.SkipWithError("needs root (CAP_NET_RAW) for raw ICMP sockets");
    return;
  }
  uint16_t sequence = 0;
  for (auto _ : state) {
    if (!MinimalPing(++sequence)) {
      state.SkipWithError("the minimal loop got no reply");
      break;
    }
  }
}
BENCHMARK(BM_MinimalPingLoop);

void BM_Ping(benchmark::State& state) {
  if (!RawSocketsAllowed()) {
    state.SkipWithError("needs root (CAP_NET_RAW) for raw ICMP sockets");
    return;
  }
  CPinger pinger;
  PingReply reply;
  for (auto _ : state) {
    if (pinger.Ping("127.0.0.1", reply, 64, PING_TIMEOUT_MS, PING_PAYLOAD) != PING_SUCCESSFUL) {
      state.SkipWithError("Ping failed");
      break;
    }
  }
}
BENCHMARK(BM_Ping);

// ---------------------------------------------------------------------------

// Pings run on a loopback of their own when the process may make one, so
// that other programs' ICMP traffic does not land on the benchmark's sockets.
void UsePrivateLoopback() {
  if (unshare(CLONE_NEWNET) != 0) return;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    ioctl(fd, SIOCSIFFLAGS, &request);
  }
  if (fd >= 0) close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  UsePrivateLoopback();
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  std::printf("\nRatios (same run)\n");
  times.PrintRatio("RecordEvent / PlainStore", "BM_RecordEvent", "BM_PlainStore");
  times.PrintRatio("RecordEvent / StoreWithClockRead", "BM_RecordEvent", "BM_StoreWithClockRead");
  times.PrintRatio("RecordEvent + newest time / RecordEvent, stepped ring", "BM_RecordEventTracked",
                   "BM_RecordEventStepped");
  times.PrintRatio("paint scan, clock set back 10 times / in time order", "BM_PaintScanWithStepBacks",
                   "BM_PaintScanInTimeOrder");
  times.PrintRatio("MonitorTickIdle / DueTestsBaseline", "BM_MonitorTickIdle", "BM_DueTestsBaseline");
  if (const double pass = times.RealNs("BM_MonitorTickIdle"); pass > 0) {
    std::printf("  %-48s %8.0f ns  goal < 2000 ns: %s\n", "idle pass over 32 targets", pass,
                pass < 2000 ? "met" : "MISSED");
  }
  if (g_passTimes.nPasses > 0) {
    const double perPing = static_cast<double>(g_passTimes.nPasses * MAX_TARGETS);
    const double ratio = g_passTimes.qualityNs / g_passTimes.todayNs;
    std::printf("  %-48s %8.2f x   goal <= 1.2 x: %s  (%.0f ns and %.0f ns a ping)\n",
                "a ping with link quality / today's", ratio, ratio <= 1.2 ? "met" : "MISSED",
                g_passTimes.qualityNs / perPing, g_passTimes.todayNs / perPing);
  } else {
    std::printf("  %-48s not measured\n", "a ping with link quality / today's");
  }
  times.PrintRatio("ApplyOutcomeWithQuality / ApplyOutcomeToday", "BM_ApplyOutcomeWithQuality",
                   "BM_ApplyOutcomeToday");
  if (const double with = times.RealNs("BM_ApplyOutcomeWithQuality"),
      today = times.RealNs("BM_ApplyOutcomeToday");
      with > 0 && today > 0) {
    std::printf("  %-48s %8.1f ns\n", "link quality's own share of a ping", with - today);
  }
  PrintQualityMemory();
  times.PrintRatio("Ping / MinimalPingLoop", "BM_Ping", "BM_MinimalPingLoop", 1.3);
  benchmark::Shutdown();
  return 0;
}
