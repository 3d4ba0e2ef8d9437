// The concurrent ping engine on real sockets, each figure against a baseline
// measured in the same run:
//  - a pass over k silent hosts (namespaces) against one reply time T, and
//    against pinging the same hosts one by one (k T);
//  - CPU per echo for 32 loopback targets, each tool run the way the other
//    runs: the engine paced like fping (32 echoes every 10 ms) against fping
//    pinging the same addresses; the engine back to back (the next round as
//    soon as the last reply is in) against iputils ping -f (the next echo as
//    soon as the reply is in), 32 at once and for one target; and against a
//    minimal loop that keeps one socket open;
//  - the pass and the CPU per echo again with half of the targets IPv6;
//  - how late live targets are sent after the scheduler's own due rule made
//    them due, while silent ones time out beside them, with the passes run
//    at a fixed phase as the window's timer runs them.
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
#include <functional>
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
constexpr int ECHO_ROUNDS = 300;    // rounds of 32 echoes in the CPU benchmarks
constexpr int PACE_MS = 10;         // period of the paced rounds (fping's -p)
constexpr int FLOOD_ECHOES = 3000;  // echoes of each ping -f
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

// One target, back to back: the same work as one ping -f.
void BM_EchoCpu_EngineOneTarget(benchmark::State& state) {
  if (!RawSocketsAllowed()) {
    state.SkipWithError("needs root (CAP_NET_RAW) for raw ICMP sockets");
    return;
  }
  CPinger pinger;
  int good = 0;
  for (auto _ : state) {
    const double before = ProcessCpuSeconds(RUSAGE_SELF);
    pinger.StartPing({LoopbackAddress(0), 64, 1000, 56},
                     [&](const PingOutcome& o) { good += o.eResult == PING_SUCCESSFUL ? 1 : 0; });
    pinger.RunUntilIdle();
    state.SetIterationTime(ProcessCpuSeconds(RUSAGE_SELF) - before);
  }
  if (good != static_cast<int>(state.iterations())) state.SkipWithError("a ping failed");
}
BENCHMARK(BM_EchoCpu_EngineOneTarget)
    ->Iterations(FLOOD_ECHOES)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Rounds of 32 echoes begun every PACE_MS, as fping -p paces them: each
// iteration is one period, its CPU time the round's echoes and the wait
// for the next period together.
void EnginePacedRounds(benchmark::State& state, std::string (*address)(int)) {
  if (!RawSocketsAllowed()) {
    state.SkipWithError("needs root (CAP_NET_RAW) for raw ICMP sockets");
    return;
  }
  CPinger pinger;
  const IClock& clock = pinger.Clock();
  int good = 0;
  int64_t roundNs = clock.MonotonicNanoseconds();
  for (auto _ : state) {
    const double before = ProcessCpuSeconds(RUSAGE_SELF);
    for (int i = 0; i < LOOPBACK_TARGETS; ++i) {
      pinger.StartPing({address(i), 64, 1000, 56},
                       [&](const PingOutcome& o) { good += o.eResult == PING_SUCCESSFUL ? 1 : 0; });
    }
    pinger.RunUntilIdle();
    roundNs += PACE_MS * 1000000LL;
    pinger.RunUntil(roundNs);
    state.SetIterationTime(ProcessCpuSeconds(RUSAGE_SELF) - before);
  }
  if (good != LOOPBACK_TARGETS * static_cast<int>(state.iterations())) state.SkipWithError("a ping failed");
}

void BM_EchoCpu_EnginePaced(benchmark::State& state) { EnginePacedRounds(state, LoopbackAddress); }
BENCHMARK(BM_EchoCpu_EnginePaced)->Iterations(ECHO_ROUNDS)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_EchoCpu_EnginePacedMixed(benchmark::State& state) { EnginePacedRounds(state, MixedLoopbackAddress); }
BENCHMARK(BM_EchoCpu_EnginePacedMixed)
    ->Iterations(ECHO_ROUNDS)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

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

// The user + system time of programs run to their end at once (no shell),
// or -1 when one failed.
double ChildrenCpuSeconds(const std::vector<std::vector<std::string>>& commands, std::string& why) {
  const double before = ProcessCpuSeconds(RUSAGE_CHILDREN);
  std::vector<std::thread> runs;
  std::vector<int> status(commands.size());
  std::vector<std::string> output(commands.size());
  for (size_t i = 0; i < commands.size(); ++i)
    runs.emplace_back([&, i] { status[i] = RunProgram(commands[i], &output[i]); });
  for (std::thread& run : runs) run.join();
  for (size_t i = 0; i < commands.size(); ++i) {
    if (status[i] != 0) {
      why = commands[i][0] + " failed: " + output[i].substr(0, 200);
      return -1;
    }
  }
  return ProcessCpuSeconds(RUSAGE_CHILDREN) - before;
}

// A program's CPU time per echo without its start and end: the same
// programs run for n and for 1 echo each, and the difference divided by the
// n - 1 echoes more.  perEcho builds the commands for a count.
void MarginalCpuPerEcho(benchmark::State& state, int n, int echoesPerCount,
                        const std::function<std::vector<std::vector<std::string>>(int)>& commands) {
  for (auto _ : state) {
    std::string why;
    const double many = ChildrenCpuSeconds(commands(n), why);
    const double one = many < 0 ? -1 : ChildrenCpuSeconds(commands(1), why);
    if (one < 0) {
      state.SkipWithError(why.c_str());
      return;
    }
    // Per round of echoesPerCount echoes, as the engine's figures.
    state.SetIterationTime(std::max(many - one, 0.0) / (n - 1));
  }
  state.counters["echoes_per_round"] = echoesPerCount;
}

// fping (Debian's package) pinging the same 32 addresses for as many rounds,
// every 10 ms, one round's user + system time.
void FpingRounds(benchmark::State& state, std::string (*address)(int)) {
  if (access("/usr/bin/fping", X_OK) != 0) {
    state.SkipWithError("fping is not installed (Debian package fping)");
    return;
  }
  MarginalCpuPerEcho(state, ECHO_ROUNDS, LOOPBACK_TARGETS, [address](int rounds) {
    std::vector<std::string> command = {"/usr/bin/fping",
                                        "-q",
                                        "-C",
                                        std::to_string(rounds),
                                        "-p",
                                        std::to_string(PACE_MS),
                                        "-i",
                                        "0",
                                        "-b",
                                        "56"};
    for (int i = 0; i < LOOPBACK_TARGETS; ++i) command.push_back(address(i));
    return std::vector<std::vector<std::string>>{command};
  });
}

// iputils ping -f (Debian's package iputils-ping): the next echo as soon as
// the reply is in.  One process per target, all at once; one round is one
// echo to each.
void FloodRounds(benchmark::State& state, int targets) {
  if (access("/usr/bin/ping", X_OK) != 0) {
    state.SkipWithError("ping is not installed (Debian package iputils-ping)");
    return;
  }
  if (!RawSocketsAllowed()) {
    state.SkipWithError("ping -f needs root");
    return;
  }
  MarginalCpuPerEcho(state, FLOOD_ECHOES, targets, [targets](int echoes) {
    std::vector<std::vector<std::string>> commands;
    for (int i = 0; i < targets; ++i)
      commands.push_back({"/usr/bin/ping", "-q", "-n", "-f", "-c", std::to_string(echoes), "-s", "56", "-W",
                          "1", LoopbackAddress(i)});
    return commands;
  });
}

void BM_EchoCpu_PingFlood(benchmark::State& state) { FloodRounds(state, LOOPBACK_TARGETS); }
BENCHMARK(BM_EchoCpu_PingFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_EchoCpu_PingFloodOneTarget(benchmark::State& state) { FloodRounds(state, 1); }
BENCHMARK(BM_EchoCpu_PingFloodOneTarget)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_EchoCpu_Fping(benchmark::State& state) { FpingRounds(state, LoopbackAddress); }
BENCHMARK(BM_EchoCpu_Fping)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_EchoCpu_FpingMixed(benchmark::State& state) { FpingRounds(state, MixedLoopbackAddress); }
BENCHMARK(BM_EchoCpu_FpingMixed)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// No interval slip: 16 silent and 16 live targets at 5 s, real time.
//
// The passes run at a fixed phase, pass k at k x MONITOR_TICK_MS after Run,
// as the window's timer runs them, so that a slow pass does not push the
// later ones.  Before each pass every idle live target's due moment is
// taken from the scheduler's own rule (the end of its last ping plus its
// interval); a target sent in the pass was sent that late after it fell
// due.  The baseline is the pass period itself, the lateness a due test
// made at each pass cannot avoid, and how late the passes themselves came.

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
    const int64_t startNs = clock.MonotonicNanoseconds();
    double worstSlip = 0;
    double sumSlip = 0;
    size_t sends = 0;
    double worstPassLate = 0;
    int64_t passes = 0;
    int64_t lastPassNs = startNs;
    for (int64_t pass = 1; pass * MONITOR_TICK_MS < SLIP_RUN_S * 1000; ++pass) {
      const int64_t dueNs = startNs + pass * MONITOR_TICK_MS * 1000000LL;
      pinger.RunUntil(dueNs);
      worstPassLate =
          std::max(worstPassLate, static_cast<double>(clock.MonotonicNanoseconds() - dueNs) / 1e6);
      // Each idle live target's due tick by the scheduler's rule.
      std::vector<int64_t> dueTick(32, -1);
      for (int i = 16; i < 32; ++i) {
        const CTarget& t = targets[i];
        if (t.m_nPingInFlight == 0)
          dueTick[static_cast<size_t>(i)] = t.m_dwLastPingTick + CScheduler::IntervalSeconds(t) * 1000LL;
      }
      const uint32_t now = clock.TickCount();
      lastPassNs = clock.MonotonicNanoseconds();
      ++passes;
      scheduler.MonitorTick();
      for (int i = 16; i < 32; ++i) {
        if (dueTick[static_cast<size_t>(i)] < 0 || targets[i].m_nPingInFlight == 0) continue;
        // Unsigned: the tick count may wrap between the two readings.
        const uint32_t late = now - static_cast<uint32_t>(dueTick[static_cast<size_t>(i)]);
        worstSlip = std::max(worstSlip, static_cast<double>(late));
        sumSlip += late;
        ++sends;
      }
    }
    scheduler.OnRunStop();
    state.counters["worst_slip_ms"] = worstSlip;
    state.counters["mean_slip_ms"] = sends == 0 ? 0 : sumSlip / static_cast<double>(sends);
    state.counters["worst_pass_late_ms"] = worstPassLate;
    // Against the period between passes measured in this run.
    const double periodMs = passes == 0 ? 0 : static_cast<double>(lastPassNs - startNs) / 1e6 / passes;
    state.counters["pass_period_ms"] = periodMs;
    state.counters["worst_slip_per_pass"] = periodMs > 0 ? worstSlip / periodMs : 0;
    state.counters["sends"] = static_cast<double>(sends);
    if (targets[0].m_nBadPings == 0) state.SkipWithError("the silent targets answered");
    if (sends < 16 * (SLIP_RUN_S / SLIP_RATE_S - 1))
      state.SkipWithError("the live targets were not all sent");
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
  // Each tool against another that runs the same way: paced alike, or back to back.
  times.PrintRatio("CPU/echo, 32 every 10 ms: engine / fping -p 10", "BM_EchoCpu_EnginePaced",
                   "BM_EchoCpu_Fping", 1.0);
  times.PrintRatio("  half IPv6: engine / fping -p 10", "BM_EchoCpu_EnginePacedMixed",
                   "BM_EchoCpu_FpingMixed", 1.0);
  times.PrintRatio("CPU/echo, back to back, 32: engine / ping -f", "BM_EchoCpu_Engine",
                   "BM_EchoCpu_PingFlood", 1.0);
  times.PrintRatio("CPU/echo, back to back, one: engine / ping -f", "BM_EchoCpu_EngineOneTarget",
                   "BM_EchoCpu_PingFloodOneTarget");
  times.PrintRatio("CPU/echo, back to back, 32: engine / one-socket loop", "BM_EchoCpu_Engine",
                   "BM_EchoCpu_MinimalLoop");
  times.PrintRatio("CPU/echo, back to back, 32: ping -f / one-socket loop", "BM_EchoCpu_PingFlood",
                   "BM_EchoCpu_MinimalLoop");
  const auto perEcho = [&](const char* label, const char* name, int echoes) {
    if (const double ns = times.RealNs(name); ns > 0)
      std::printf("  %-48s %8.2f us\n", label, ns / 1000 / echoes);
  };
  perEcho("CPU per echo, engine paced", "BM_EchoCpu_EnginePaced", LOOPBACK_TARGETS);
  perEcho("CPU per echo, fping -p 10", "BM_EchoCpu_Fping", LOOPBACK_TARGETS);
  perEcho("CPU per echo, engine back to back", "BM_EchoCpu_Engine", LOOPBACK_TARGETS);
  perEcho("CPU per echo, ping -f x 32", "BM_EchoCpu_PingFlood", LOOPBACK_TARGETS);
  std::printf("  (interval slip: worst_slip_ms of BM_IntervalSlip against the pass period of %d ms)\n",
              MONITOR_TICK_MS);
  return 0;
}
