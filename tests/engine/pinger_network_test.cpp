// The ping engine over real sockets: loopback, and small networks of
// namespaces that the tests build and remove (addresses in 198.18.0.0/15).

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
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

// The machine's transport, watched: what kind of socket each ping got, how
// many datagrams it read, and a hook that runs just before each request goes
// out (after the ping's socket is open).
class WatchedTransport final : public IIcmpTransport {
 public:
  bool Resolve(const std::string& host, uint32_t& addr) override { return m_real.Resolve(host, addr); }
  int Open(IcmpSocket& socket) override {
    const int error = m_real.Open(socket);
    m_bDatagram = socket.bDatagram;
    return error;
  }
  int SetTtl(const IcmpSocket& socket, int ttl) override { return m_real.SetTtl(socket, ttl); }
  int Send(const IcmpSocket& socket, const uint8_t* data, size_t length, uint32_t addr) override {
    if (m_beforeSend) m_beforeSend(Bytes(data, data + length));
    return m_real.Send(socket, data, length, addr);
  }
  int Wait(const IcmpSocket& socket, int timeoutMs) override { return m_real.Wait(socket, timeoutMs); }
  IcmpReceive Receive(const IcmpSocket& socket, uint8_t* buffer, size_t capacity, size_t& length,
                      uint32_t& from, int& error) override {
    const IcmpReceive received = m_real.Receive(socket, buffer, capacity, length, from, error);
    if (received == IcmpReceive::datagram) ++m_nReceived;
    return received;
  }
  uint16_t Identifier(const IcmpSocket& socket) override { return m_real.Identifier(socket); }
  void Close(IcmpSocket& socket) override { m_real.Close(socket); }

  std::function<void(const Bytes& request)> m_beforeSend;
  bool m_bDatagram = false;  // the last ping's socket was an ICMP datagram socket
  int m_nReceived = 0;       // datagrams read, over all pings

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

// Loopback as root: the raw socket also sees the request on its way out and
// must skip it.  Every reply comes from the address pinged.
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
    EXPECT_GE(transport.m_nReceived, 2) << "the outgoing request should have been read and skipped first";
  }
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

  const auto datagram = [](const char* from, Bytes icmp) {
    const uint16_t sum = CPinger::Checksum(icmp.data(), icmp.size());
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
        datagram("198.18.0.2", echoReply(request, 0, -1)),  // late reply to an earlier ping
        datagram("198.18.0.2", echoReply(request, 1, 0)),   // another process's reply
        datagram("198.18.0.9", echoReply(request, 0, 0)),   // this ping's numbers, another host
        datagram("198.18.0.2", timeExceeded),               // error about another request
    };
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = Addr("198.18.0.1");
    for (const Bytes& d : forged) {
      if (sendto(forger, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
        forgeError = std::strerror(errno);
    }
    uint8_t buffer[2048];
    for (pollfd p{probe, POLLIN, 0}; forgedSeen < 4 && poll(&p, 1, 2000) == 1; ++forgedSeen)
      recv(probe, buffer, sizeof buffer, 0);
  };
  const Outcome o = PingOnce(transport, "198.18.0.2", 20, 2000, 56);
  close(probe);
  close(forger);
  ASSERT_EQ(forgeError, "");
  ASSERT_EQ(forgedSeen, 4) << "the forged datagrams did not all arrive";
  EXPECT_EQ(o.result, PING_SUCCESSFUL) << CPinger::GetResultText(o.result);
  EXPECT_EQ(Dotted(o.reply.dwReplyAddr), "198.18.0.2");
  EXPECT_GE(transport.m_nReceived, 5) << "the reply was taken before the foreign datagrams were read";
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
