// The path probe and the default gateways over real sockets, in a network
// of namespaces that the tests build and remove:
//
//   program 198.18.1.1      2001:db8:11::1
//      |
//   router1 198.18.1.254    2001:db8:11::fe   (the program's default route)
//           198.18.2.254    2001:db8:12::fe
//      |
//   router2 198.18.2.1      2001:db8:12::1
//           198.18.3.1      2001:db8:13::1
//      |
//   host    198.18.3.2      2001:db8:13::2
//
// Both routers forward without a limit on their ICMP errors, so that every
// request of a probe gets its answer.

#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/Clock.h"
#include "engine/monitor/RouteGateway.h"
#include "engine/ping/IcmpTransport.h"
#include "engine/ping/PathProbe.h"
#include "engine/ping/Pinger.h"
#include "engine/ping/RouteTable.h"
#include "tests/support/NetNamespace.h"

namespace {

struct Family {
  bool bV6;
  const char* router1;  // as the program sees them: each router's near address
  const char* router2;
  const char* host;
};
const Family V4{false, "198.18.1.254", "198.18.2.1", "198.18.3.2"};
const Family V6{true, "2001:db8:11::fe", "2001:db8:12::1", "2001:db8:13::2"};

// Gives up root in a forked child: nobody, no capabilities, so no raw sockets.
std::string DropToNobody() {
  if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
    return std::string("cannot drop privileges: ") + std::strerror(errno);
  return "";
}

// A probe in words: each hop with whoever answered it, then the summary and
// the sentence.  A hop that answered without a round trip within the bound
// says so.
std::string Describe(const PathProbeResult& r) {
  std::string text;
  for (const PathHop& hop : r.hops) {
    switch (hop.eAnswer) {
      case HopAnswer::silent: text += "silent"; break;
      case HopAnswer::failed: text += std::string("failed ") + CPinger::GetResultText(hop.eResult); break;
      case HopAnswer::timeExceeded: text += "te " + hop.from.ToString(); break;
      case HopAnswer::unreachable: text += "unreachable " + hop.from.ToString(); break;
      case HopAnswer::destination: text += "dest " + hop.from.ToString(); break;
    }
    const bool bAnswered = hop.eAnswer != HopAnswer::silent && hop.eAnswer != HopAnswer::failed;
    if (bAnswered && (hop.nRoundTripUs <= 0 || hop.nRoundTripUs > 2000000)) text += " (no round trip)";
    text += "; ";
  }
  return text + "path " + std::to_string(r.nPathLength) + " | " + LastAnsweringHopText(r);
}

// One probe with the machine's transport, waited for.
std::string ProbeOnce(const std::string& destination, int maxTtl) {
  SystemClock clock;
  CPinger pinger(SystemIcmpTransport(), clock);
  CPathProbe probe(pinger);
  std::optional<PathProbeResult> result;
  if (!probe.Start({destination, maxTtl, 8}, [&](const PathProbeResult& r) { result = r; }))
    return "not started";
  pinger.RunUntilIdle();
  return result ? Describe(*result) : "no result";
}

#define SKIP_WITHOUT_NAMESPACES()                             \
  do {                                                        \
    std::string whyNot;                                       \
    if (!CanCreateNamespaces(whyNot)) GTEST_SKIP() << whyNot; \
  } while (false)

class PathNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_NAMESPACES();
    program.emplace("program");
    router1.emplace("router1");
    router2.emplace("router2");
    host.emplace("host");
    near.emplace(*program, "198.18.1.1/24", *router1, "198.18.1.254/24");
    middle.emplace(*router1, "198.18.2.254/24", *router2, "198.18.2.1/24");
    far.emplace(*router2, "198.18.3.1/24", *host, "198.18.3.2/24");
    ASSERT_TRUE(program->Ok() && router1->Ok() && router2->Ok() && host->Ok());
    ASSERT_TRUE(near->Ok() && middle->Ok() && far->Ok()) << "could not build the test network";
    const auto add6 = [](const NetNamespace& ns, const std::string& address, const std::string& device) {
      return ns.Exec("ip -6 addr add " + address + " dev " + device + " nodad");
    };
    ASSERT_EQ(add6(*program, "2001:db8:11::1/64", near->DeviceA()), 0);
    ASSERT_EQ(add6(*router1, "2001:db8:11::fe/64", near->DeviceB()), 0);
    ASSERT_EQ(add6(*router1, "2001:db8:12::fe/64", middle->DeviceA()), 0);
    ASSERT_EQ(add6(*router2, "2001:db8:12::1/64", middle->DeviceB()), 0);
    ASSERT_EQ(add6(*router2, "2001:db8:13::1/64", far->DeviceA()), 0);
    ASSERT_EQ(add6(*host, "2001:db8:13::2/64", far->DeviceB()), 0);
    for (const NetNamespace* router : {&*router1, &*router2}) {
      ASSERT_TRUE(router->Sysctl("net.ipv4.ip_forward", "1"));
      ASSERT_TRUE(router->Sysctl("net.ipv6.conf.all.forwarding", "1"));
      // A probe's errors come in a burst, which the kernel would thin out.
      ASSERT_TRUE(router->Sysctl("net.ipv4.icmp_ratelimit", "0"));
      ASSERT_TRUE(router->Sysctl("net.ipv4.icmp_ratemask", "0"));
      ASSERT_TRUE(router->Sysctl("net.ipv6.icmp.ratelimit", "0"));
    }
    ASSERT_EQ(program->Exec("ip route add default via 198.18.1.254 && "
                            "ip -6 route add default via 2001:db8:11::fe"),
              0);
    ASSERT_EQ(router1->Exec("ip route add 198.18.3.0/24 via 198.18.2.1 && "
                            "ip -6 route add 2001:db8:13::/64 via 2001:db8:12::1"),
              0);
    // The second router knows the way back and the way on, and nothing else:
    // without its far link it has no route to the host.
    ASSERT_EQ(router2->Exec("ip route add 198.18.1.0/24 via 198.18.2.254 && "
                            "ip -6 route add 2001:db8:11::/64 via 2001:db8:12::fe"),
              0);
    ASSERT_EQ(host->Exec("ip route add default via 198.18.3.1 && ip -6 route add default via 2001:db8:13::1"),
              0);
    // The neighbours of fresh links are found on the first packets, which
    // wait for it: the host is answered once each way before the measure.
    ScopedNetNamespace inside(*program);
    ASSERT_TRUE(inside.Ok());
    for (const char* address : {V4.host, V6.host}) ASSERT_TRUE(AnswersWithin(address, 10000)) << address;
  }

  static bool AnswersWithin(const char* address, int ms) {
    SystemClock clock;
    CPinger pinger(SystemIcmpTransport(), clock);
    for (int waited = 0; waited < ms; waited += 200) {
      PingReply reply;
      if (pinger.Ping(address, reply, 20, 200, 8) == PING_SUCCESSFUL) return true;
    }
    return false;
  }

  // Probes from the program's namespace: as root over a raw socket, or as
  // nobody over a datagram socket (which the namespace then allows).
  std::string Probe(const Family& family, bool bDatagram) const {
    if (bDatagram && !program->Sysctl("net.ipv4.ping_group_range", "0 2147483647")) return "no ping group";
    const std::string destination = family.host;
    const std::optional<std::string> report = program->RunInChild([=] {
      if (bDatagram) {
        if (std::string error = DropToNobody(); !error.empty()) return error;
      }
      // Which kind of socket the probe gets, from the same test of the
      // privileges that the transport makes.
      const int raw =
          family.bV6 ? socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6) : socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
      const std::string kind = raw >= 0 ? "raw" : "datagram";
      if (raw >= 0) close(raw);
      return kind + ": " + ProbeOnce(destination, 5);
    });
    return report.value_or("child failed");
  }

  // Removed in reverse order: the links before their namespaces.
  std::optional<NetNamespace> program, router1, router2, host;
  std::optional<VethPair> near, middle, far;
};

// The probe as the failure of a target finds it, for both families and both
// kinds of socket: the host answers (the probe reaches it at hop 3), the
// host is silent (the second router is the last to answer), and the second
// router's link to the host is down (it answers every request that reaches
// it with unreachable: the path ends there).
struct Variant {
  const Family* family;
  bool bDatagram;
};
std::string Name(const Variant& v) {
  return std::string(v.family->bV6 ? "Ipv6" : "Ipv4") + (v.bDatagram ? "Datagram" : "Raw");
}
// How test names show the parameter.
void PrintTo(const Variant& v, std::ostream* os) { *os << Name(v); }

class PathProbeNetworkTest : public PathNetworkTest, public ::testing::WithParamInterface<Variant> {};

TEST_P(PathProbeNetworkTest, NamesTheLastHopThatAnswered) {
  const Family& f = *GetParam().family;
  const bool bDatagram = GetParam().bDatagram;
  const std::string kind = bDatagram ? "datagram: " : "raw: ";
  const std::string r1 = f.router1, r2 = f.router2, h = f.host;

  EXPECT_EQ(Probe(f, bDatagram), kind + "te " + r1 + "; te " + r2 + "; dest " + h + "; dest " + h +
                                     "; dest " + h + "; path 3 | destination " + h + " answered, hop 3");

  ASSERT_TRUE(host->Sysctl(f.bV6 ? "net.ipv6.icmp.echo_ignore_all" : "net.ipv4.icmp_echo_ignore_all", "1"));
  EXPECT_EQ(Probe(f, bDatagram), kind + "te " + r1 + "; te " + r2 +
                                     "; silent; silent; silent; path 5 | no answer beyond " + r2 + ", hop 2");

  ASSERT_EQ(router2->Exec("ip link set " + far->DeviceA() + " down"), 0);
  const std::string u = "unreachable " + r2;
  EXPECT_EQ(Probe(f, bDatagram), kind + "te " + r1 + "; " + u + "; " + u + "; " + u + "; " + u +
                                     "; path 2 | no answer beyond " + r2 + ", hop 2");
}

INSTANTIATE_TEST_SUITE_P(FamiliesAndSockets, PathProbeNetworkTest,
                         ::testing::Values(Variant{&V4, false}, Variant{&V4, true}, Variant{&V6, false},
                                           Variant{&V6, true}),
                         [](const ::testing::TestParamInfo<Variant>& param) { return Name(param.param); });

// The routes are those of the namespace the asking thread is in, also when
// the process's first thread is elsewhere: a thread of its own moves into
// the program's namespace and reads them there.  Its first hop on the way
// to the host is the gateway of its route.
TEST_F(PathNetworkTest, RoutesOfTheProgramsNamespace) {
  ASSERT_EQ(program->Exec("ip route add default via 198.18.1.253 metric 50 && "
                          "ip -6 route add default via fe80::1 dev " +
                          near->DeviceA() + " metric 2000"),
            0);
  std::string gateways;
  std::string routeGateways;
  std::string firstHop;
  std::thread([&] {
    ScopedNetNamespace inside(*program);
    if (!inside.Ok()) return;
    for (const IpAddress::Family family : {IpAddress::Family::v4, IpAddress::Family::v6}) {
      std::vector<RouteEntry> defaults;
      for (const RouteEntry& r : ReadRoutes(family)) {
        if (r.nPrefixLength == 0 && r.gateway.family != IpAddress::Family::none) defaults.push_back(r);
      }
      std::stable_sort(defaults.begin(), defaults.end(),
                       [](const RouteEntry& a, const RouteEntry& b) { return a.nMetric < b.nMetric; });
      for (const RouteEntry& r : defaults)
        gateways += r.gateway.ToString() + " " + r.strInterface + " " + std::to_string(r.nMetric) + "; ";
    }
    // Beyond every network of the namespace: the default of the lowest metric.
    for (const char* beyond : {"198.18.99.1", "2001:db8:99::1"}) {
      IpAddress destination;
      if (!ParseAddressLiteral(beyond, destination)) continue;
      const std::optional<IpAddress> g = RouteGatewayFor(destination);
      routeGateways += (g ? g->ToString() : std::string("none")) + "; ";
    }
    SystemClock clock;
    CPinger pinger(SystemIcmpTransport(), clock);
    CPathProbe probe(pinger);
    probe.Start({V4.host, 5, 8}, [&](const PathProbeResult& r) {
      if (!r.hops.empty()) firstHop = r.hops.front().from.ToString();
    });
    pinger.RunUntilIdle();
  }).join();
  const std::string link = near->DeviceA();
  EXPECT_EQ(gateways, "198.18.1.254 " + link + " 0; 198.18.1.253 " + link + " 50; 2001:db8:11::fe " + link +
                          " 1024; fe80::1 " + link + " 2000; ");
  EXPECT_EQ(routeGateways, "198.18.1.254; 2001:db8:11::fe; ");
  EXPECT_EQ(firstHop, "198.18.1.254");
}

}  // namespace
