// The monitoring engine's hot paths, each against a baseline measured in the
// same run: recording an event (alone, and with the newest time read after
// each as a tracking graph does), a scan of the whole ring by a graph's
// columns (in time order, and with the wall clock stepped back), an idle
// scheduler pass, and one loopback ping.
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
// One ping to 127.0.0.1.

constexpr int PING_PAYLOAD = 56;
constexpr int PING_TIMEOUT_MS = 1000;

bool RawSocketsAllowed() {
  const int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (fd < 0) return false;
  close(fd);
  return true;
}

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
  times.PrintRatio("Ping / MinimalPingLoop", "BM_Ping", "BM_MinimalPingLoop", 1.3);
  benchmark::Shutdown();
  return 0;
}
