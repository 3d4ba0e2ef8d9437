// The concurrent ping engine on real sockets, each figure against a baseline
// measured in the same run:
//  - a pass over k silent hosts (namespaces) against one reply time T, and
//    against pinging the same hosts one by one (k T);
//  - CPU per echo for 32 loopback targets against fping pinging the same
//    addresses, and against a minimal loop that keeps one socket open;
//  - the pass and the CPU per echo again with half of the targets IPv6;
//  - the interval of live targets while silent ones time out beside them.
// Needs root (raw sockets, network namespaces); skips otherwise.

#include <benchmark/benchmark.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchTimes.h"
#include "engine/Clock.h"
#include "engine/alerts/FailureMailer.h"
#include "engine/monitor/Scheduler.h"
#include "engine/ping/Pinger.h"
#include "engine/target/TargetList.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NetNamespace.h"

namespace {

constexpr int REPLY_TIME_MS = 200;  // T of the pass benchmarks
constexpr int LOOPBACK_TARGETS = 32;
constexpr int ECHO_ROUNDS = 300;  // rounds of 32 echoes in the CPU benchmarks
constexpr int SLIP_RATE_S = 5;
constexpr int SLIP_RUN_S = 32;

std::string SilentAddress(int i) { return "198.18.9." + std::to_string(10 + i); }
std::string SilentAddressV6(int i) { return "2001:db8:9::" + std::to_string(10 + i); }
// Every other target IPv6, for the mixed figures.
std::string MixedSilentAddress(int i) { return i % 2 == 0 ? SilentAddress(i) : SilentAddressV6(i); }
std::string LoopbackAddress(int i) { return "127.0.0." + std::to_string(1 + i); }
// Addresses given to the benchmark's own loopback (see UsePrivateLoopback).
std::string LoopbackAddressV6(int i) { return "2001:db8:1::" + std::to_string(1 + i); }
std::string MixedLoopbackAddress(int i) { return i % 2 == 0 ? LoopbackAddress(i) : LoopbackAddressV6(i); }

// client 198.18.9.1 and 2001:db8:9::1 <-> 32 silent addresses of each family
// in another namespace.
class SilentNetwork {
 public:
  static SilentNetwork* Get() {
    static SilentNetwork* network = [] {
      auto* n = new SilentNetwork;
      if (!n->Build()) {
        delete n;
        return static_cast<SilentNetwork*>(nullptr);
      }
      return n;
    }();
    return network;
  }
  const NetNamespace& Client() const { return *m_client; }

 private:
  bool Build() {
    std::string why;
    if (!CanCreateNamespaces(why)) return false;
    m_client = std::make_unique<NetNamespace>("bench");
    m_silent = std::make_unique<NetNamespace>("silent");
    if (!m_client->Ok() || !m_silent->Ok()) return false;
    m_link = std::make_unique<VethPair>(*m_client, "198.18.9.1/24", *m_silent, SilentAddress(0) + "/24");
    if (!m_link->Ok()) return false;
    if (m_client->Exec("ip -6 addr add 2001:db8:9::1/64 dev " + m_link->DeviceA() + " nodad") != 0)
      return false;
    for (int i = 0; i < 32; ++i) {
      if ((i > 0 &&
           m_silent->Exec("ip addr add " + SilentAddress(i) + "/24 dev " + m_link->DeviceB()) != 0) ||
          m_silent->Exec("ip -6 addr add " + SilentAddressV6(i) + "/64 dev " + m_link->DeviceB() +
                         " nodad") != 0)
        return false;
    }
    if (!m_silent->Sysctl("net.ipv4.icmp_echo_ignore_all", "1") ||
        !m_silent->Sysctl("net.ipv6.icmp.echo_ignore_all", "1"))
      return false;
    // Known to the client before the pings (no neighbour look-up in the
    // figures): one pass over every address, which goes unanswered.
    const ScopedNetNamespace inside(*m_client);
    CPinger pinger;
    for (int i = 0; i < 32; ++i) {
      pinger.StartPing({SilentAddress(i), 20, 500, 8}, [](const PingOutcome&) {});
      pinger.StartPing({SilentAddressV6(i), 20, 500, 8}, [](const PingOutcome&) {});
    }
    pinger.RunUntilIdle();
    return true;
  }
  std::unique_ptr<NetNamespace> m_client, m_silent;
  std::unique_ptr<VethPair> m_link;
};

bool RawSocketsAllowed() {
  const int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// ---------------------------------------------------------------------------
// A pass over k silent hosts.

void BM_WaitOneReplyTime(benchmark::State& state) {
  for (auto _ : state) poll(nullptr, 0, REPLY_TIME_MS);
}
BENCHMARK(BM_WaitOneReplyTime)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// One pass over the first state.range(0) silent hosts, all of them at once.
void SilentPasses(benchmark::State& state, std::string (*address)(int)) {
  SilentNetwork* network = SilentNetwork::Get();
  if (network == nullptr) {
    state.SkipWithError("needs root and network namespaces");
    return;
  }
  const ScopedNetNamespace inside(network->Client());
  CPinger pinger;
  int timeouts = 0;
  for (auto _ : state) {
    for (int i = 0; i < state.range(0); ++i) {
      pinger.StartPing({address(i), 20, REPLY_TIME_MS, 8},
                       [&](const PingOutcome& o) { timeouts += o.eResult == PING_TIMEOUT ? 1 : 0; });
    }
    pinger.RunUntilIdle();
  }
  if (timeouts != state.range(0) * static_cast<int>(state.iterations()))
    state.SkipWithError("a host answered, or a ping failed otherwise");
}

void BM_PassOverSilentTargets(benchmark::State& state) { SilentPasses(state, SilentAddress); }
BENCHMARK(BM_PassOverSilentTargets)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same with every other host IPv6: both families in one pass.
void BM_PassOverSilentMixed(benchmark::State& state) { SilentPasses(state, MixedSilentAddress); }
BENCHMARK(BM_PassOverSilentMixed)
    ->Arg(8)
    ->Arg(32)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same hosts pinged one after the other, as a pass did before.
void BM_SilentTargetsOneByOne(benchmark::State& state) {
  SilentNetwork* network = SilentNetwork::Get();
  if (network == nullptr) {
    state.SkipWithError("needs root and network namespaces");
    return;
  }
  const ScopedNetNamespace inside(network->Client());
  CPinger pinger;
  for (auto _ : state) {
    for (int i = 0; i < state.range(0); ++i) {
      PingReply reply;
      pinger.Ping(SilentAddress(i), reply, 20, REPLY_TIME_MS, 8);
    }
  }
}
BENCHMARK(BM_SilentTargetsOneByOne)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---------------------------------------------------------------------------
// CPU per echo: each iteration's time is the CPU time of one round of 32
// echoes (user + system).

double ProcessCpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One round: 32 echoes at once, until every one is answered.
void EchoRounds(benchmark::State& state, std::string (*address)(int)) {
  if (!RawSocketsAllowed()) {
    state.SkipWithError("needs root (CAP_NET_RAW) for raw ICMP sockets");
    return;
  }
  CPinger pinger;
  int good = 0;
  for (auto _ : state) {
    const double before = ProcessCpuSeconds(RUSAGE_SELF);
    for (int i = 0; i < LOOPBACK_TARGETS; ++i) {
      pinger.StartPing({address(i), 64, 1000, 56},
                       [&](const PingOutcome& o) { good += o.eResult == PING_SUCCESSFUL ? 1 : 0; });
    }
    pinger.RunUntilIdle();
    state.SetIterationTime(ProcessCpuSeconds(RUSAGE_SELF) - before);
  }
  if (good != LOOPBACK_TARGETS * static_cast<int>(state.iterations())) state.SkipWithError("a ping failed");
}

void BM_EchoCpu_Engine(benchmark::State& state) { EchoRounds(state, LoopbackAddress); }
BENCHMARK(BM_EchoCpu_Engine)->Iterations(ECHO_ROUNDS)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Half of them IPv6.
void BM_EchoCpu_EngineMixed(benchmark::State& state) { EchoRounds(state, MixedLoopbackAddress); }
BENCHMARK(BM_EchoCpu_EngineMixed)->Iterations(ECHO_ROUNDS)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The least that 32 echoes need over one raw socket kept open, with the
// same kernel filter: 32 sends, then wait and read until 32 replies are in.
void BM_EchoCpu_MinimalLoop(benchmark::State& state) {
  const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    state.SkipWithError("needs root (CAP_NET_RAW) for raw ICMP sockets");
    return;
  }
  icmp_filter filter{~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_TIME_EXCEEDED))};
  setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  const uint16_t id = static_cast<uint16_t>(getpid());
  uint16_t sequence = 0;
  for (auto _ : state) {
    const double before = ProcessCpuSeconds(RUSAGE_SELF);
    for (int i = 0; i < LOOPBACK_TARGETS; ++i) {
      uint8_t request[8 + 56];
      std::memset(request, 0x44, sizeof request);
      request[0] = 8;
      request[1] = request[2] = request[3] = 0;
      ++sequence;
      std::memcpy(request + 4, &id, 2);
      std::memcpy(request + 6, &sequence, 2);
      const uint16_t sum = CPinger::Checksum(request, sizeof request);
      std::memcpy(request + 2, &sum, 2);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK + static_cast<uint32_t>(i));
      sendto(fd, request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    int replies = 0;
    uint8_t reply[1200];
    for (pollfd p{fd, POLLIN, 0}; replies < LOOPBACK_TARGETS && poll(&p, 1, 1000) == 1;) {
      while (recv(fd, reply, sizeof reply, MSG_DONTWAIT) > 0) {
        const size_t icmp = 4 * static_cast<size_t>(reply[0] & 0x0F);
        if (reply[icmp] == 0 && std::memcmp(reply + icmp + 4, &id, 2) == 0) ++replies;
      }
    }
    state.SetIterationTime(ProcessCpuSeconds(RUSAGE_SELF) - before);
    if (replies != LOOPBACK_TARGETS) {
      state.SkipWithError("the minimal loop missed replies");
      break;
    }
  }
  close(fd);
}
BENCHMARK(BM_EchoCpu_MinimalLoop)->Iterations(ECHO_ROUNDS)->UseManualTime()->Unit(benchmark::kMicrosecond);

// fping (Debian's package) pinging the same 32 addresses for as many rounds,
// every 10 ms, its user + system time divided among the rounds.
void FpingRounds(benchmark::State& state, std::string (*address)(int)) {
  if (access("/usr/bin/fping", X_OK) != 0) {
    state.SkipWithError("fping is not installed (Debian package fping)");
    return;
  }
  std::vector<std::string> command = {
      "/usr/bin/fping", "-q", "-C", std::to_string(ECHO_ROUNDS), "-p", "10", "-i", "0", "-b", "56"};
  for (int i = 0; i < LOOPBACK_TARGETS; ++i) command.push_back(address(i));
  for (auto _ : state) {
    const double before = ProcessCpuSeconds(RUSAGE_CHILDREN);
    std::string output;
    const int status = RunProgram(command, &output);
    state.SetIterationTime((ProcessCpuSeconds(RUSAGE_CHILDREN) - before) / ECHO_ROUNDS);
    if (status != 0) state.SkipWithError(("fping failed: " + output.substr(0, 200)).c_str());
  }
}

void BM_EchoCpu_Fping(benchmark::State& state) { FpingRounds(state, LoopbackAddress); }
BENCHMARK(BM_EchoCpu_Fping)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_EchoCpu_FpingMixed(benchmark::State& state) { FpingRounds(state, MixedLoopbackAddress); }
BENCHMARK(BM_EchoCpu_FpingMixed)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// No interval slip: 16 silent and 16 live targets at 5 s, real time.

struct NoSound final : ISoundPlayer {
  void PlayAsync(const std::string&) override {}
};
struct NoMail final : IFailureMailer {
  void Send(const CMapiMessage&, std::function<void(const MailOutcome&)>) override {}
};
struct NoHost final : IMonitorHost {
  void UpdateButtons() override {}
  void RefreshList() override {}
  void MonitoringChanged(bool) override {}
};

void BM_IntervalSlip(benchmark::State& state) {
  SilentNetwork* network = SilentNetwork::Get();
  if (network == nullptr) {
    state.SkipWithError("needs root and network namespaces");
    return;
  }
  const ScopedNetNamespace inside(network->Client());
  for (auto _ : state) {
    IClock& clock = MachineClock();
    CPinger pinger;
    TargetList targets;
    for (int i = 0; i < 32; ++i) {
      auto t = std::make_unique<CTarget>(MachineClock());
      t->m_strIpAddress = i < 16 ? SilentAddress(i) : LoopbackAddress(i);
      t->m_bEnabled = true;
      t->m_nPingRate = t->m_nFailPingRate = SLIP_RATE_S;
      t->m_nMaxReplyTime = 4;
      targets.m_pTargets[static_cast<size_t>(i)] = std::move(t);
    }
    targets.m_nTargets = 32;
    NoSound sound;
    NoMail mail;
    NoHost host;
    NoAlertNotices notices;
    CScheduler scheduler(targets, pinger, clock, sound, mail, notices, host);
    scheduler.OnRunStop();
    // The sends of each live target, read from its last-ping tick as each of
    // its pings begins: a pass starts a target's ping right after its due test.
    std::map<int, std::vector<int64_t>> sends;
    const int64_t end = clock.MonotonicNanoseconds() + SLIP_RUN_S * 1000000000LL;
    while (clock.MonotonicNanoseconds() < end) {
      pinger.RunUntil(clock.MonotonicNanoseconds() + MONITOR_TICK_MS * 1000000LL);
      const int64_t now = clock.MonotonicNanoseconds();
      std::vector<bool> idle(32);
      for (int i = 16; i < 32; ++i) idle[static_cast<size_t>(i)] = targets[i].m_nPingInFlight == 0;
      scheduler.MonitorTick();
      for (int i = 16; i < 32; ++i) {
        if (idle[static_cast<size_t>(i)] && targets[i].m_nPingInFlight != 0) sends[i].push_back(now);
      }
    }
    scheduler.OnRunStop();
    double worst = 0;
    size_t intervals = 0;
    for (const auto& [i, at] : sends) {
      for (size_t k = 1; k < at.size(); ++k) {
        worst = std::max(worst, static_cast<double>(at[k] - at[k - 1]) / 1e6 - SLIP_RATE_S * 1000.0);
        ++intervals;
      }
    }
    state.counters["worst_slip_ms"] = worst;
    state.counters["intervals"] = static_cast<double>(intervals);
    if (targets[0].m_nBadPings == 0) state.SkipWithError("the silent targets answered");
  }
}
BENCHMARK(BM_IntervalSlip)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Pings run on a loopback of their own when the process may make one, so
// that other programs' ICMP traffic does not land on the benchmark's sockets.
// The IPv6 loopback targets are addresses of the documentation prefix given
// to that loopback.
void UsePrivateLoopback() {
  if (unshare(CLONE_NEWNET) != 0) return;
  if (std::system("ip link set lo up") != 0)
    std::fprintf(stderr, "could not bring up the private loopback\n");
  for (int i = 0; i < LOOPBACK_TARGETS; ++i) {
    if (std::system(("ip -6 addr add " + LoopbackAddressV6(i) + "/128 dev lo nodad").c_str()) != 0)
      std::fprintf(stderr, "could not give the private loopback %s\n", LoopbackAddressV6(i).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  UsePrivateLoopback();
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  std::printf("\nRatios (same run)\n");
  for (const int k : {1, 8, 32}) {
    const std::string arg = "/" + std::to_string(k);
    times.PrintRatio("pass over " + std::to_string(k) + " silent / one reply time T",
                     "BM_PassOverSilentTargets" + arg, "BM_WaitOneReplyTime", 1.1);
    times.PrintRatio("  the same one by one / T", "BM_SilentTargetsOneByOne" + arg, "BM_WaitOneReplyTime");
    if (k > 1) {
      times.PrintRatio("  half of them IPv6 / T", "BM_PassOverSilentMixed" + arg, "BM_WaitOneReplyTime", 1.1);
    }
  }
  times.PrintRatio("CPU per echo: engine / fping", "BM_EchoCpu_Engine", "BM_EchoCpu_Fping", 1.0);
  times.PrintRatio("CPU per echo: engine / one-socket loop", "BM_EchoCpu_Engine", "BM_EchoCpu_MinimalLoop");
  times.PrintRatio("CPU per echo: fping / one-socket loop", "BM_EchoCpu_Fping", "BM_EchoCpu_MinimalLoop");
  times.PrintRatio("CPU per echo, half IPv6: engine / fping", "BM_EchoCpu_EngineMixed",
                   "BM_EchoCpu_FpingMixed", 1.0);
  if (const double engine = times.RealNs("BM_EchoCpu_Engine"); engine > 0)
    std::printf("  %-48s %8.2f us\n", "CPU per echo, engine", engine / 1000 / LOOPBACK_TARGETS);
  if (const double fping = times.RealNs("BM_EchoCpu_Fping"); fping > 0)
    std::printf("  %-48s %8.2f us\n", "CPU per echo, fping", fping / 1000 / LOOPBACK_TARGETS);
  std::printf("  (interval slip: see worst_slip_ms of BM_IntervalSlip; goal <= %d ms)\n", MONITOR_TICK_MS);
  return 0;
}
