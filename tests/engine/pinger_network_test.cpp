// The ping engine over real sockets: loopback, and small networks of
// namespaces that the tests build and remove (addresses in 198.18.0.0/15).

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/Clock.h"
#include "engine/ping/IcmpTransport.h"
#include "engine/ping/Pinger.h"
#include "tests/support/NetNamespace.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Addr(const char* dotted) { return inet_addr(dotted); }

std::string Dotted(uint32_t addr) {
  in_addr a{addr};
  return inet_ntoa(a);
}

// The machine's transport, watched: what kind of socket the pings got, how
// many messages they read and of which ICMP types, and a hook that runs just
// before each request goes out (after the socket is open).
class WatchedTransport final : public IIcmpTransport {
 public:
  void StartResolve(uint64_t token, const std::string& host, bool bPreferV6) override {
    m_real.StartResolve(token, host, bPreferV6);
  }
  bool TakeResolved(uint64_t& token, bool& bFound, IpAddress& addr) override {
    return m_real.TakeResolved(token, bFound, addr);
  }
  int Open(IcmpSocket& socket) override {
    const int error = m_real.Open(socket);
    m_bDatagram = socket.bDatagram;
    ++m_nOpened;
    return error;
  }
  int SetTtl(IcmpSocket& socket, int ttl) override { return m_real.SetTtl(socket, ttl); }
  int Send(const IcmpSocket& socket, const uint8_t* data, size_t length, const IpAddress& to) override {
    if (m_beforeSend) m_beforeSend(Bytes(data, data + length));
    return m_real.Send(socket, data, length, to);
  }
  IcmpReceive Receive(const IcmpSocket& socket, uint8_t* buffer, size_t capacity, IcmpArrival& arrival,
                      int& error) override {
    const IcmpReceive received = m_real.Receive(socket, buffer, capacity, arrival, error);
    if (received == IcmpReceive::datagram) {
      ++m_nReceived;
      // Only a raw IPv4 socket delivers the IP header.
      const size_t icmp = socket.bDatagram || socket.family == IpAddress::Family::v6
                              ? 0
                              : 4 * static_cast<size_t>(buffer[0] & 0x0F);
      if (arrival.nLength >= icmp + 8) {
        const uint8_t type = buffer[icmp];
        const uint16_t id = static_cast<uint16_t>(buffer[icmp + 4] | buffer[icmp + 5] << 8);
        if ((type == 8 || type == 128) && id == m_real.Identifier(socket)) ++m_nOwnRequests;
      }
      if (arrival.nKernelWallNs == 0) m_bAllStamped = false;
    }
    return received;
  }
  uint16_t Identifier(const IcmpSocket& socket) override { return m_real.Identifier(socket); }
  void Close(IcmpSocket& socket) override { m_real.Close(socket); }
  int WakeDescriptor() override { return m_real.WakeDescriptor(); }
  int Wait(int64_t timeoutNs) override { return m_real.Wait(timeoutNs); }

  std::function<void(const Bytes& request)> m_beforeSend;
  bool m_bDatagram = false;   // the last socket opened was an ICMP datagram socket
  int m_nOpened = 0;          // sockets opened
  int m_nReceived = 0;        // messages read, over all pings
  int m_nOwnRequests = 0;     // messages read that were this process's own echo requests
  bool m_bAllStamped = true;  // every message read carried the kernel's receive time

 private:
  IIcmpTransport& m_real = SystemIcmpTransport();
};

struct Outcome {
  ePING_RESULTS result;
  PingReply reply;
};

Outcome PingOnce(IIcmpTransport& transport, const std::string& host, int ttl, int timeoutMs, int size) {
  SystemClock clock;
  CPinger pinger(transport, clock);
  Outcome o{PING_SUCCESSFUL, {}};
  o.result = pinger.Ping(host, o.reply, ttl, timeoutMs, size);
  return o;
}

// Pings every host at once through one engine and waits for all of them.
std::vector<Outcome> PingTogether(IIcmpTransport& transport, const std::vector<PingRequest>& requests) {
  SystemClock clock;
  CPinger pinger(transport, clock);
  std::vector<Outcome> outcomes(requests.size(), Outcome{PING_SUCCESSFUL, {}});
  for (size_t i = 0; i < requests.size(); ++i) {
    pinger.StartPing(requests[i], [&outcomes, i](const PingOutcome& o) {
      outcomes[i] = {o.eResult, o.reply};
    });
  }
  pinger.RunUntilIdle();
  return outcomes;
}

// Gives up root in a forked child: nobody, no capabilities, so no raw sockets.
std::string DropToNobody() {
  if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
    return std::string("cannot drop privileges: ") + std::strerror(errno);
  return "";
}

bool RawSocketsAllowed() {
  const int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (fd < 0) return false;
  close(fd);
  return true;
}

#define SKIP_WITHOUT_NAMESPACES()                             \
  do {                                                        \
    std::string whyNot;                                       \
    if (!CanCreateNamespaces(whyNot)) GTEST_SKIP() << whyNot; \
  } while (false)

// ---------------------------------------------------------------------------

// Loopback as root.  Every reply comes from the address pinged, and carries
// the kernel's receive time.  A raw socket would also see each of its own
// requests come in on loopback; the socket's ICMP filter keeps echo requests
// (and every other type a ping cannot use) from waking it at all.
TEST(PingerLoopbackTest, AnswersWithEachPayloadSize) {
  if (!RawSocketsAllowed()) GTEST_SKIP() << "needs root (CAP_NET_RAW) for raw ICMP sockets";
  struct Case {
    const char* host;
    int size;
  };
  const Case cases[] = {
      {"127.0.0.1", 8}, {"127.0.0.1", 9}, {"127.0.0.1", 1024}, {"127.0.0.42", 8}, {"127.1.2.3", 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " payload " + std::to_string(c.size));
    WatchedTransport transport;
    const Outcome o = PingOnce(transport, c.host, 20, 2000, c.size);
    ASSERT_EQ(o.result, PING_SUCCESSFUL) << CPinger::GetResultText(o.result);
    EXPECT_EQ(Dotted(o.reply.dwReplyAddr), c.host);
    EXPECT_GE(o.reply.nRoundTripMs, 0);
    EXPECT_LT(o.reply.nRoundTripMs, 2000);
    EXPECT_FALSE(transport.m_bDatagram);
    EXPECT_TRUE(transport.m_bAllStamped);
    // Other processes' echo replies may come in too; never our request.
    EXPECT_GE(transport.m_nReceived, 1);
    EXPECT_EQ(transport.m_nOwnRequests, 0) << "the ping read its own request";
  }
}

// A raw socket receives from the moment it is made, before its filter is
// set: what was queued by then is dropped on opening.  A delivery that had
// passed the filter check on another core just before the filter was set
// can still land after the drop, so a flood leaves a few, where without the
// drop it leaves more than one per socket.  (The flood's checksums are
// wrong, so that the kernel answers none of them and other tests' sockets
// see no extra replies.)
TEST(PingerLoopbackTest, WhatArrivedBeforeTheFilterIsDropped) {
  if (!RawSocketsAllowed()) GTEST_SKIP() << "needs root (CAP_NET_RAW) for raw ICMP sockets";
  const int flood = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  ASSERT_GE(flood, 0) << std::strerror(errno);
  std::atomic<bool> bStop{false};
  std::thread flooder([&] {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = Addr("127.0.0.1");
    const uint8_t request[8] = {8, 0, 0x12, 0x34, 0, 0, 0, 0};
    while (!bStop.load(std::memory_order_relaxed))
      sendto(flood, request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  });
  IIcmpTransport& transport = SystemIcmpTransport();
  std::vector<IcmpSocket> sockets(300);
  for (IcmpSocket& s : sockets) ASSERT_EQ(transport.Open(s), 0);
  bStop = true;
  flooder.join();
  close(flood);
  int nRequests = 0;
  for (IcmpSocket& s : sockets) {
    uint8_t buffer[256];
    IcmpArrival arrival;
    int error = 0;
    while (transport.Receive(s, buffer, sizeof buffer, arrival, error) == IcmpReceive::datagram)
      if (arrival.nLength > 20 && buffer[4 * (buffer[0] & 0x0F)] == 8) ++nRequests;
    transport.Close(s);
  }
  EXPECT_LT(nRequests, static_cast<int>(sockets.size()) / 10)
      << "echo requests that arrived before the filter were read";
}

// The round trip is the kernel's: a reply that waits in the socket while
// this process is busy does not count the wait.  The engine keeps one
// socket for every ping.
TEST(PingerLoopbackTest, RoundTripLeavesOutTheTimeBeforeTheRead) {
  if (!RawSocketsAllowed()) GTEST_SKIP() << "needs root (CAP_NET_RAW) for raw ICMP sockets";
  WatchedTransport transport;
  SystemClock clock;
  CPinger pinger(transport, clock);
  // The kernel switches its receive time stamps on a moment after the first
  // socket asks for them (and off again when none does): until then a
  // message is stamped when it is read.  One ping first, then the measure.
  PingReply first;
  ASSERT_EQ(pinger.Ping("127.0.0.1", first, 20, 2000, 8), PING_SUCCESSFUL);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<PingOutcome> outcomes;
  for (int i = 0; i < 3; ++i) {
    pinger.StartPing({"127.0.0.1", 20, 2000, 8}, [&](const PingOutcome& o) { outcomes.push_back(o); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // busy elsewhere: the reply waits
    pinger.Process();
  }
  ASSERT_EQ(outcomes.size(), 3u);
  for (const PingOutcome& o : outcomes) {
    EXPECT_EQ(o.eResult, PING_SUCCESSFUL) << CPinger::GetResultText(o.eResult);
    EXPECT_LT(o.reply.nRoundTripUs, 100000) << "the time before the read was counted";
    EXPECT_EQ(o.reply.nRoundTripMs, o.reply.nRoundTripUs / 1000);
  }
  EXPECT_EQ(transport.m_nOpened, 1) << "a socket per ping";
}

// ---------------------------------------------------------------------------

// client 198.18.0.1 <-> target 198.18.0.2
class TwoHostsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_NAMESPACES();
    client.emplace("client");
    target.emplace("target");
    link.emplace(*client, "198.18.0.1/30", *target, "198.18.0.2/30");
    ASSERT_TRUE(client->Ok() && target->Ok() && link->Ok()) << "could not build the test network";
  }
  // Removed in reverse order: the link before its namespaces.
  std::optional<NetNamespace> client, target;
  std::optional<VethPair> link;
};

TEST_F(TwoHostsTest, SilentHostTimesOutAfterTheTimeout) {
  ASSERT_TRUE(target->Sysctl("net.ipv4.icmp_echo_ignore_all", "1"));
  ScopedNetNamespace inside(*client);
  ASSERT_TRUE(inside.Ok());
  WatchedTransport transport;
  const auto start = std::chrono::steady_clock::now();
  const Outcome o = PingOnce(transport, "198.18.0.2", 20, 1500, 8);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(o.result, PING_TIMEOUT) << CPinger::GetResultText(o.result);
  // Behaviour, not speed: the ping waited its whole time-out and then gave up.
  EXPECT_GE(waited, std::chrono::milliseconds(1500));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
}

// Foreign ICMP that reaches the ping's socket before the reply: a late reply
// to an earlier ping, another process's reply, this ping's numbers from a
// third address and an error about someone else's request.  The target
// sends them (forged) just before the request leaves; the ping must read
// past all of them and take the target's own reply.
TEST_F(TwoHostsTest, ForeignDatagramsAreSkippedAndTheReplyTaken) {
  ASSERT_TRUE(client->Sysctl("net.ipv4.conf.all.rp_filter", "0"));
  ASSERT_TRUE(client->Sysctl("net.ipv4.conf." + link->DeviceA() + ".rp_filter", "0"));
  int forger = -1;
  {
    ScopedNetNamespace inTarget(*target);
    ASSERT_TRUE(inTarget.Ok());
    forger = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);  // whole IPv4 datagrams
  }
  ASSERT_GE(forger, 0) << std::strerror(errno);
  ScopedNetNamespace inside(*client);
  ASSERT_TRUE(inside.Ok());
  // Sees what the ping's socket sees, to know when the forged datagrams are in.
  const int probe = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  ASSERT_GE(probe, 0) << std::strerror(errno);

  const auto datagram = [](const char* from, Bytes icmp, bool bBadChecksum = false) {
    const uint16_t sum =
        static_cast<uint16_t>(CPinger::Checksum(icmp.data(), icmp.size()) ^ (bBadChecksum ? 1 : 0));
    std::memcpy(&icmp[2], &sum, 2);
    Bytes ip(20, 0);
    ip[0] = 0x45;
    ip[8] = 64;
    ip[9] = IPPROTO_ICMP;
    const uint32_t src = Addr(from), dst = Addr("198.18.0.1");
    std::memcpy(&ip[12], &src, 4);
    std::memcpy(&ip[16], &dst, 4);
    ip.insert(ip.end(), icmp.begin(), icmp.end());
    return ip;
  };
  const auto echoReply = [](const Bytes& request, int identifierDelta, int sequenceDelta) {
    Bytes reply = request;
    reply[0] = 0;
    reply[2] = reply[3] = 0;
    reply[4] = static_cast<uint8_t>(reply[4] + identifierDelta);
    reply[6] = static_cast<uint8_t>(reply[6] + sequenceDelta);
    return reply;
  };
  int forgedSeen = 0;
  std::string forgeError;
  WatchedTransport transport;
  transport.m_beforeSend = [&](const Bytes& request) {
    Bytes othersRequest(request.begin(), request.begin() + 8);
    othersRequest[4] ^= 0x5A;
    Bytes timeExceeded = {11, 0, 0, 0, 0, 0, 0, 0};
    const Bytes quoted = datagram("198.18.0.1", othersRequest);
    timeExceeded.insert(timeExceeded.end(), quoted.begin(), quoted.end());
    const Bytes forged[] = {
        datagram("198.18.0.2", echoReply(request, 0, -1)),       // late reply to an earlier ping
        datagram("198.18.0.2", echoReply(request, 1, 0)),        // another process's reply
        datagram("198.18.0.9", echoReply(request, 0, 0)),        // this ping's numbers, another host
        datagram("198.18.0.2", timeExceeded),                    // error about another request
        datagram("198.18.0.2", echoReply(request, 0, 0), true),  // this ping's reply, damaged
    };
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = Addr("198.18.0.1");
    for (const Bytes& d : forged) {
      if (sendto(forger, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
        forgeError = std::strerror(errno);
    }
    uint8_t buffer[2048];
    for (pollfd p{probe, POLLIN, 0}; forgedSeen < 5 && poll(&p, 1, 2000) == 1; ++forgedSeen)
      recv(probe, buffer, sizeof buffer, 0);
  };
  const Outcome o = PingOnce(transport, "198.18.0.2", 20, 2000, 56);
  close(probe);
  close(forger);
  ASSERT_EQ(forgeError, "");
  ASSERT_EQ(forgedSeen, 5) << "the forged datagrams did not all arrive";
  EXPECT_EQ(o.result, PING_SUCCESSFUL) << CPinger::GetResultText(o.result);
  EXPECT_EQ(Dotted(o.reply.dwReplyAddr), "198.18.0.2");
  EXPECT_GE(transport.m_nReceived, 6) << "the reply was taken before the foreign datagrams were read";
}

// ---------------------------------------------------------------------------

// client 198.18.1.1 <-> 198.18.1.254 router 198.18.2.254 <-> 198.18.2.1 target.
// The router knows no way to 198.18.3.0/24 ("unreachable") and refuses
// 198.18.4.0/24 ("prohibit").
class RoutedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_NAMESPACES();
    client.emplace("client");
    router.emplace("router");
    target.emplace("target");
    near.emplace(*client, "198.18.1.1/24", *router, "198.18.1.254/24");
    far.emplace(*router, "198.18.2.254/24", *target, "198.18.2.1/24");
    ASSERT_TRUE(client->Ok() && router->Ok() && target->Ok() && near->Ok() && far->Ok());
    ASSERT_TRUE(router->Sysctl("net.ipv4.ip_forward", "1"));
    // The errors of one pass come in a burst, which the kernel's rate limit
    // of ICMP errors per destination would thin out.
    ASSERT_TRUE(router->Sysctl("net.ipv4.icmp_ratemask", "0"));
    ASSERT_EQ(client->Exec("ip route add default via 198.18.1.254"), 0);
    ASSERT_EQ(target->Exec("ip route add default via 198.18.2.254"), 0);
    ASSERT_EQ(router->Exec("ip route add unreachable 198.18.3.0/24 && ip route add prohibit 198.18.4.0/24"),
              0);
  }

  struct Case {
    const char* host;
    int ttl;
    ePING_RESULTS expected;
  };
  // The TTL is the request's IP time-to-live: at 1 it dies at the router,
  // which answers with time exceeded; at 2 it reaches the target.  Errors
  // quoting the request end the ping at once.
  static constexpr Case CASES[] = {
      {"198.18.2.1", 1, PING_INVALID_REPLY},
      {"198.18.2.1", 2, PING_SUCCESSFUL},
      {"198.18.3.1", 20, PING_INVALID_REPLY},
      {"198.18.4.1", 20, PING_INVALID_REPLY},
  };

  std::optional<NetNamespace> client, router, target;
  std::optional<VethPair> near, far;
};

TEST_F(RoutedTest, TtlAndRouterErrorsOverRawSocket) {
  ScopedNetNamespace inside(*client);
  ASSERT_TRUE(inside.Ok());
  for (const Case& c : CASES) {
    SCOPED_TRACE(std::string(c.host) + " ttl " + std::to_string(c.ttl));
    WatchedTransport transport;
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = PingOnce(transport, c.host, c.ttl, 4000, 8);
    EXPECT_EQ(o.result, c.expected) << CPinger::GetResultText(o.result);
    EXPECT_FALSE(transport.m_bDatagram);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000))
        << "waited for nothing";
  }
}

// The same over an ICMP datagram socket, where the router's errors come from
// the socket's error queue.
TEST_F(RoutedTest, TtlAndRouterErrorsOverDatagramSocket) {
  ASSERT_TRUE(client->Sysctl("net.ipv4.ping_group_range", "0 2147483647"));
  const std::optional<std::string> report = client->RunInChild([] {
    if (std::string error = DropToNobody(); !error.empty()) return error;
    std::string results;
    for (const Case& c : CASES) {
      WatchedTransport transport;
      const Outcome o = PingOnce(transport, c.host, c.ttl, 4000, 8);
      results += std::string(c.host) + "/" + std::to_string(c.ttl) + "=" + std::to_string(o.result) +
                 (transport.m_bDatagram ? "" : "(raw)") + " ";
    }
    return results;
  });
  std::string expected;
  for (const Case& c : CASES)
    expected += std::string(c.host) + "/" + std::to_string(c.ttl) + "=" + std::to_string(c.expected) + " ";
  EXPECT_EQ(report.value_or("child failed"), expected);
}

// ---------------------------------------------------------------------------

// Answers echo requests in a namespace of its own after a delay, in place of
// the kernel (whose answers the namespace turns off).
class SlowResponder {
 public:
  SlowResponder(const NetNamespace& ns, int delayMs) : m_delayMs(delayMs) {
    ScopedNetNamespace inside(ns);
    m_fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (m_fd >= 0) m_thread = std::thread([this] { Serve(); });
  }
  ~SlowResponder() {
    m_bStop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) close(m_fd);
  }
  bool Ok() const { return m_fd >= 0; }

 private:
  void Serve() {
    uint8_t buffer[2048];
    while (!m_bStop) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n =
          recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      const size_t ip = n > 0 ? 4 * static_cast<size_t>(buffer[0] & 0x0F) : 0;
      if (n <= 0 || static_cast<size_t>(n) < ip + 8 || buffer[ip] != 8) continue;
      Bytes reply(buffer + ip, buffer + n);
      reply[0] = 0;
      reply[2] = reply[3] = 0;
      const uint16_t sum = CPinger::Checksum(reply.data(), reply.size());
      std::memcpy(&reply[2], &sum, 2);
      std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs));
      sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
    }
  }

  int m_delayMs;
  int m_fd = -1;
  std::atomic<bool> m_bStop{false};
  std::thread m_thread;
};

// client 198.18.1.1 - router - target 198.18.2.1 (answers), silent
// 198.18.5.1 (answers nothing), slow 198.18.6.1 (answers after 300 ms), and
// no way to 198.18.3.0/24.  One pass sends to all of them at once (the
// target twice: at TTL 1, which dies at the router, and at TTL 20); every
// ping gets the outcome it gets alone, the slow one no sooner and the
// others no later for it.
class MixedNetworkTest : public RoutedTest {
 protected:
  void SetUp() override {
    RoutedTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    silent.emplace("silent");
    slow.emplace("slow");
    toSilent.emplace(*router, "198.18.5.254/24", *silent, "198.18.5.1/24");
    toSlow.emplace(*router, "198.18.6.254/24", *slow, "198.18.6.1/24");
    ASSERT_TRUE(silent->Ok() && slow->Ok() && toSilent->Ok() && toSlow->Ok());
    ASSERT_EQ(silent->Exec("ip route add default via 198.18.5.254"), 0);
    ASSERT_EQ(slow->Exec("ip route add default via 198.18.6.254"), 0);
    ASSERT_TRUE(silent->Sysctl("net.ipv4.icmp_echo_ignore_all", "1"));
    ASSERT_TRUE(slow->Sysctl("net.ipv4.icmp_echo_ignore_all", "1"));
    responder.emplace(*slow, 300);
    ASSERT_TRUE(responder->Ok());
  }

  static std::vector<PingRequest> Requests() {
    return {{"198.18.2.1", 20, 2000, 8},
            {"198.18.5.1", 20, 2000, 8},
            {"198.18.6.1", 20, 2000, 8},
            {"198.18.3.1", 20, 2000, 8},
            {"198.18.2.1", 1, 2000, 8}};
  }
  static constexpr ePING_RESULTS EXPECTED[] = {PING_SUCCESSFUL, PING_TIMEOUT, PING_SUCCESSFUL,
                                               PING_INVALID_REPLY, PING_INVALID_REPLY};

  // "result/ms-bucket" per ping: the round trip in steps of 250 ms tells a
  // slow answer from a quick one without timing anything else.
  static std::string Describe(const std::vector<Outcome>& outcomes) {
    std::string text;
    for (const Outcome& o : outcomes) {
      text += std::to_string(o.result);
      if (o.result == PING_SUCCESSFUL) text += "/" + std::to_string(o.reply.nRoundTripMs / 250);
      text += " ";
    }
    return text;
  }
  static std::string Expected() {
    return Describe({{PING_SUCCESSFUL, {0, 0, 0, {}}},
                     {PING_TIMEOUT, {}},
                     {PING_SUCCESSFUL, {0, 300, 300000, {}}},
                     {PING_INVALID_REPLY, {}},
                     {PING_INVALID_REPLY, {}}});
  }

  std::optional<NetNamespace> silent, slow;
  std::optional<VethPair> toSilent, toSlow;
  std::optional<SlowResponder> responder;
};

TEST_F(MixedNetworkTest, OnePassOverRawSocketGivesEachPingItsOwnOutcome) {
  ScopedNetNamespace inside(*client);
  ASSERT_TRUE(inside.Ok());
  std::vector<Outcome> alone;
  for (const PingRequest& r : Requests()) {
    WatchedTransport transport;
    alone.push_back(PingOnce(transport, r.strHost, r.nTtl, r.nTimeoutMs, r.nSize));
  }
  WatchedTransport transport;
  const std::vector<Outcome> together = PingTogether(transport, Requests());
  EXPECT_EQ(Describe(alone), Expected());
  EXPECT_EQ(Describe(together), Expected());
  EXPECT_EQ(transport.m_nOpened, 1);
  EXPECT_FALSE(transport.m_bDatagram);
}

// The same over one ICMP datagram socket, whose errors come from its error
// queue: each is taken for the ping whose request it quotes, and for no other.
TEST_F(MixedNetworkTest, OnePassOverDatagramSocketGivesEachPingItsOwnOutcome) {
  ASSERT_TRUE(client->Sysctl("net.ipv4.ping_group_range", "0 2147483647"));
  const std::optional<std::string> report = client->RunInChild([] {
    if (std::string error = DropToNobody(); !error.empty()) return error;
    WatchedTransport transport;
    const std::vector<Outcome> together = PingTogether(transport, Requests());
    return Describe(together) + (transport.m_bDatagram ? "" : "(raw)");
  });
  EXPECT_EQ(report.value_or("child failed"), Expected());
}

// ---------------------------------------------------------------------------
// IPv6: the same engine over ICMPv6 sockets.

TEST(PingerLoopbackTest, AnswersOverIpv6) {
  if (!RawSocketsAllowed()) GTEST_SKIP() << "needs root (CAP_NET_RAW) for raw ICMP sockets";
  for (const int size : {8, 1024}) {
    WatchedTransport transport;
    const Outcome o = PingOnce(transport, "::1", 20, 2000, size);
    ASSERT_EQ(o.result, PING_SUCCESSFUL) << CPinger::GetResultText(o.result);
    EXPECT_EQ(o.reply.replyAddr.ToString(), "::1");
    EXPECT_TRUE(transport.m_bAllStamped);
    EXPECT_EQ(transport.m_nOwnRequests, 0) << "the ping read its own request";
  }
}

// client 2001:db8:11::1 - router - target 2001:db8:12::1, and silent
// 2001:db8:12::2 behind the same router; no way to 2001:db8:13::/64.
class RoutedV6Test : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_NAMESPACES();
    client.emplace("client6");
    router.emplace("router6");
    target.emplace("target6");
    silent.emplace("silent6");
    near.emplace(*client, "2001:db8:11::1/64", *router, "2001:db8:11::fe/64");
    far.emplace(*router, "2001:db8:12::fe/64", *target, "2001:db8:12::1/64");
    quiet.emplace(*router, "2001:db8:14::fe/64", *silent, "2001:db8:14::1/64");
    ASSERT_TRUE(client->Ok() && router->Ok() && target->Ok() && silent->Ok());
    ASSERT_TRUE(near->Ok() && far->Ok() && quiet->Ok());
    ASSERT_TRUE(router->Sysctl("net.ipv6.conf.all.forwarding", "1"));
    // The errors of one pass come in a burst, which the kernel would thin out.
    ASSERT_TRUE(router->Sysctl("net.ipv6.icmp.ratelimit", "0"));
    ASSERT_EQ(client->Exec("ip -6 route add default via 2001:db8:11::fe"), 0);
    ASSERT_EQ(target->Exec("ip -6 route add default via 2001:db8:12::fe"), 0);
    ASSERT_EQ(silent->Exec("ip -6 route add default via 2001:db8:14::fe"), 0);
    ASSERT_EQ(router->Exec("ip -6 route add unreachable 2001:db8:13::/64"), 0);
    // The neighbours of fresh links are found on the first packets, which
    // wait for it: answered once each before the measure.
    {
      ScopedNetNamespace inside(*client);
      ASSERT_TRUE(inside.Ok());
      for (const char* host : {"2001:db8:12::1", "2001:db8:14::1"})
        ASSERT_TRUE(AnswersWithin(host, 10000)) << host;
    }
    ASSERT_TRUE(silent->Sysctl("net.ipv6.icmp.echo_ignore_all", "1"));
  }

  static bool AnswersWithin(const char* host, int ms) {
    WatchedTransport transport;
    for (int waited = 0; waited < ms; waited += 200) {
      if (PingOnce(transport, host, 20, 200, 8).result == PING_SUCCESSFUL) return true;
    }
    return false;
  }

  // The hop limit comes from the TTL setting: at 1 the request dies at the
  // router (time exceeded), at 2 it arrives.
  static std::vector<PingRequest> Requests() {
    return {{"2001:db8:12::1", 1, 2000, 8},
            {"2001:db8:12::1", 2, 2000, 8},
            {"2001:db8:13::1", 20, 2000, 8},
            {"2001:db8:14::1", 20, 1000, 8},
            {"2001:db8:12::1", 20, 2000, 1024}};
  }
  static std::string Describe(const std::vector<Outcome>& outcomes) {
    std::string text;
    for (const Outcome& o : outcomes) {
      text += std::string(CPinger::GetResultText(o.result));
      if (o.result == PING_SUCCESSFUL) text += " from " + o.reply.replyAddr.ToString();
      text += "; ";
    }
    return text;
  }
  static constexpr const char* EXPECTED =
      "Invalid reply; Ping Successful from 2001:db8:12::1; Invalid reply; Timeout; "
      "Ping Successful from 2001:db8:12::1; ";

  std::optional<NetNamespace> client, router, target, silent;
  std::optional<VethPair> near, far, quiet;
};

TEST_F(RoutedV6Test, HopLimitErrorsAndSilenceOverRawSocket) {
  ScopedNetNamespace inside(*client);
  ASSERT_TRUE(inside.Ok());
  std::vector<Outcome> alone;
  for (const PingRequest& r : Requests()) {
    WatchedTransport transport;
    alone.push_back(PingOnce(transport, r.strHost, r.nTtl, r.nTimeoutMs, r.nSize));
    EXPECT_FALSE(transport.m_bDatagram);
  }
  EXPECT_EQ(Describe(alone), EXPECTED);
  WatchedTransport transport;
  EXPECT_EQ(Describe(PingTogether(transport, Requests())), EXPECTED);
}

TEST_F(RoutedV6Test, HopLimitErrorsAndSilenceOverDatagramSocket) {
  // The IPv4 setting governs ICMPv6 datagram sockets too.
  ASSERT_TRUE(client->Sysctl("net.ipv4.ping_group_range", "0 2147483647"));
  const std::optional<std::string> report = client->RunInChild([] {
    if (std::string error = DropToNobody(); !error.empty()) return error;
    WatchedTransport transport;
    const std::string together = Describe(PingTogether(transport, Requests()));
    return together + (transport.m_bDatagram ? "" : "(raw)");
  });
  EXPECT_EQ(report.value_or("child failed"), EXPECTED);
}

// Foreign ICMPv6 that reaches the socket before the reply: another
// process's reply, a late reply to an earlier ping, and this ping's numbers
// from another address.  The target sends them just before the request
// leaves; the ping must read past them and take the target's own reply.
TEST_F(RoutedV6Test, ForeignRepliesAreSkippedAndTheReplyTaken) {
  ASSERT_EQ(target->Exec("ip -6 addr add 2001:db8:12::9/64 dev " + far->DeviceB() + " nodad"), 0);
  int forger = -1;
  {
    ScopedNetNamespace inTarget(*target);
    ASSERT_TRUE(inTarget.Ok());
    forger = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);  // the kernel adds the checksum
  }
  ASSERT_GE(forger, 0) << std::strerror(errno);
  ScopedNetNamespace inside(*client);
  ASSERT_TRUE(inside.Ok());
  const int probe = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
  ASSERT_GE(probe, 0) << std::strerror(errno);
  int seen = 0;
  std::string forgeError;
  const auto send = [&](const char* from, Bytes reply) {
    sockaddr_in6 source{};
    source.sin6_family = AF_INET6;
    inet_pton(AF_INET6, from, &source.sin6_addr);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "2001:db8:11::1", &to.sin6_addr);
    // The source address of each forged reply, chosen per message.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
    iovec iov{reply.data(), reply.size()};
    msghdr msg{};
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IPV6;
    c->cmsg_type = IPV6_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
    in6_pktinfo info{};
    info.ipi6_addr = source.sin6_addr;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    if (sendmsg(forger, &msg, 0) < 0) forgeError = std::strerror(errno);
  };
  WatchedTransport transport;
  transport.m_beforeSend = [&](const Bytes& request) {
    Bytes reply = request;
    reply[0] = 129;
    reply[2] = reply[3] = 0;
    Bytes otherProcess = reply;
    otherProcess[4] ^= 0x5A;
    Bytes earlier = reply;
    earlier[6] = static_cast<uint8_t>(earlier[6] - 1);
    send("2001:db8:12::1", otherProcess);
    send("2001:db8:12::1", earlier);
    send("2001:db8:12::9", reply);
    uint8_t buffer[2048];
    for (pollfd p{probe, POLLIN, 0}; seen < 3 && poll(&p, 1, 2000) == 1;) {
      if (recv(probe, buffer, sizeof buffer, 0) > 0 && buffer[0] == 129) ++seen;
    }
  };
  const Outcome o = PingOnce(transport, "2001:db8:12::1", 20, 2000, 56);
  close(probe);
  close(forger);
  ASSERT_EQ(forgeError, "");
  ASSERT_EQ(seen, 3) << "the forged replies did not all arrive";
  EXPECT_EQ(o.result, PING_SUCCESSFUL) << CPinger::GetResultText(o.result);
  EXPECT_EQ(o.reply.replyAddr.ToString(), "2001:db8:12::1");
  EXPECT_GE(transport.m_nReceived, 4) << "the reply was taken before the forged ones were read";
}

// ---------------------------------------------------------------------------

// A process without CAP_NET_RAW pings over an ICMP datagram socket when the
// namespace's ping_group_range admits its group, and has no socket at all
// when it does not.
TEST(PingerDatagramTest, UnprivilegedProcessFallsBackToDatagramSocket) {
  SKIP_WITHOUT_NAMESPACES();
  NetNamespace ns("unpriv");
  ASSERT_TRUE(ns.Ok());
  const auto pingAsNobody = [&] {
    return ns.RunInChild([] {
      if (std::string error = DropToNobody(); !error.empty()) return error;
      std::string report = RawSocketsAllowed() ? "raw allowed;" : "raw refused;";
      for (int size : {8, 1024}) {
        WatchedTransport transport;
        const Outcome o = PingOnce(transport, "127.0.0.1", 20, 2000, size);
        report += " " + std::string(CPinger::GetResultText(o.result));
        if (o.result == PING_SUCCESSFUL)
          report += (transport.m_bDatagram ? " datagram " : " raw ") + Dotted(o.reply.dwReplyAddr);
      }
      return report;
    });
  };
  ASSERT_TRUE(ns.Sysctl("net.ipv4.ping_group_range", "1 0"));
  EXPECT_EQ(pingAsNobody().value_or("child failed"),
            "raw refused; Could not create socket Could not create socket");
  ASSERT_TRUE(ns.Sysctl("net.ipv4.ping_group_range", "0 2147483647"));
  EXPECT_EQ(pingAsNobody().value_or("child failed"),
            "raw refused; Ping Successful datagram 127.0.0.1 Ping Successful datagram 127.0.0.1");
}

// Name look-ups inside a namespace whose only name server is an address of
// its own with nothing listening: no query can leave it.  A name from
// /etc/hosts resolves; any other is not found.
TEST(PingerNameTest, LooksUpNamesWithoutDns) {
  SKIP_WITHOUT_NAMESPACES();
  NetNamespace ns("nodns");
  ASSERT_TRUE(ns.Ok());
  ASSERT_TRUE(ns.SetResolvConf("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"));
  const std::optional<std::string> report = ns.RunInChild([] {
    std::string results;
    for (const char* host : {"nosuch.invalid", "localhost"}) {
      WatchedTransport transport;
      const Outcome o = PingOnce(transport, host, 20, 2000, 8);
      results += std::string(host) + ": " + CPinger::GetResultText(o.result) +
                 (o.result == PING_SUCCESSFUL ? " " + Dotted(o.reply.dwReplyAddr) : "") + "; ";
    }
    return results;
  });
  EXPECT_EQ(report.value_or("child failed"),
            "nosuch.invalid: Could not find host; localhost: Ping Successful 127.0.0.1; ");
}

}  // namespace
