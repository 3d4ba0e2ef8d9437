// The path probe over the in-memory network of FakeIcmpTransport: what each
// hop answered, where the path ends, the sentence about it, the grouping key
// of several paths, and the probe's life (bound, cancel, idle); and the
// reading of the default gateways from the kernel's route tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/ping/PathProbe.h"
#include "engine/ping/RouteTable.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeIcmpTransport.h"

namespace {

using Hop = FakeIcmpTransport::Hop;

// The test network by name, for either family: routers R1 to R5 on the way,
// the destination D behind them, and X, a router of another path.
const std::map<std::string, std::string> V4_NAMES = {
    {"R1", "198.18.1.254"}, {"R2", "198.18.2.254"}, {"R3", "198.18.3.254"}, {"R4", "198.18.4.254"},
    {"R5", "198.18.5.254"}, {"D", "198.18.9.2"},    {"X", "198.18.7.254"}};
// The keys have to match those of V4_NAMES, since the same test rows run over both maps. The
// addresses are in the compressed form that ToString gives, because NameOf compares text and a
// long form would not be found.
const std::map<std::string, std::string> V6_NAMES = {
    {"R1", "2001:db8:1::fe"}, {"R2", "2001:db8:2::fe"}, {"R3", "2001:db8:3::fe"}, {"R4", "2001:db8:4::fe"},
    {"R5", "2001:db8:5::fe"}, {"D", "2001:db8:9::2"},   {"X", "2001:db8:7::fe"}};

// One variant of the test network, set by address family and socket kind. The rows of the tests
// speak of R1 or D, and this type turns those names into addresses on the way in and back into
// names on the way out, so one expectation serves both families.
struct Network {
  bool bV6;
  bool bDatagram;
  const std::map<std::string, std::string>& Names() const { return bV6 ? V6_NAMES : V4_NAMES; }
  // at() throws for a name that is not in the map, so a misspelt router fails the test instead of
  // adding an empty address to the route.
  std::string Address(const std::string& name) const { return Names().at(name); }
  // Looks the address up by its text. A sender outside the map comes back as its plain address, so
  // an unexpected hop can be read in the failure message; an address without a family gives "?".
  std::string NameOf(const IpAddress& a) const {
    if (a.family == IpAddress::Family::none) return "?";
    for (const auto& [name, address] : Names()) {
      if (address == a.ToString()) return name;
    }
    return a.ToString();
  }
  // "{R2}" and the like replaced by the addresses.
  std::string Fill(std::string text) const {
    for (const auto& [name, address] : Names()) {
      const std::string key = "{" + name + "}";
      // The search starts again from the front after each replacement, so a name that occurs twice
      // is filled in twice. It ends because no address contains a brace and so none can bring the
      // key back.
      for (size_t at = text.find(key); at != std::string::npos; at = text.find(key))
        text.replace(at, key.size(), address);
    }
    return text;
  }
  // Destination unreachable is type 1 in ICMPv6 and type 3 in ICMPv4.
  uint8_t Unreachable() const { return bV6 ? 1 : 3; }
  std::string Label() const {
    return std::string(bV6 ? "IPv6" : "IPv4") + (bDatagram ? " datagram socket" : " raw socket");
  }
};

const Network NETWORKS[] = {{false, false}, {false, true}, {true, false}, {true, true}};

// One hop of a result in words: "te R1 1ms", "silent", "dest D 3ms".
std::string Describe(const Network& net, const PathHop& hop) {
  // Whole milliseconds, rounded down: 1999 us would read as 1ms. The texts for silent and failed
  // leave the time out, since no answer was timed.
  const std::string ms = " " + std::to_string(hop.nRoundTripUs / 1000) + "ms";
  switch (hop.eAnswer) {
    case HopAnswer::silent: return "silent";
    case HopAnswer::failed: return "failed";
    case HopAnswer::timeExceeded: return "te " + net.NameOf(hop.from) + ms;
    case HopAnswer::unreachable: return "unreachable " + net.NameOf(hop.from) + ms;
    case HopAnswer::destination: return "dest " + net.NameOf(hop.from) + ms;
  }
  return "?";
}

std::string DescribeHops(const Network& net, const PathProbeResult& r) {
  std::string text;
  // The separator goes in front of each hop but the first, so a result without hops gives an empty
  // text.
  for (const PathHop& hop : r.hops) text += (text.empty() ? "" : "; ") + Describe(net, hop);
  return text;
}

std::string DescribeSummary(const Network& net, const PathProbeResult& r) {
  std::string text = "path " + std::to_string(r.nPathLength) + ", last " + std::to_string(r.nLastHop);
  // Hop numbers start at 1, so 0 means that no hop answered and there is no address to name.
  if (r.nLastHop != 0) text += " " + net.NameOf(r.lastHopAddr);
  if (r.bDestinationAnswered) text += ", destination";
  return text;
}

// A router of the route to D, by name.
struct RouterSetup {
  // What the router does with a request whose TTL ends there: answers sends time exceeded, silent
  // sends nothing, and stops sends unreachable, for the higher TTLs too, so nothing behind it is
  // reached. The delay has no effect on a silent router.
  enum Kind { answers, silent, stops } kind;
  const char* name;
  int delayMs = 1;
};

// One fake network with the engine and a probe on top, built afresh for each case so that clock,
// routes and the log of sent requests start clean. Route and any change to the transport come
// first, then Probe, then the checks on result, the two times and the transport.
class PathProbeRig {
 public:
  explicit PathProbeRig(const Network& n) : net(n) { transport.m_bDatagram = n.bDatagram; }

  void Route(const std::vector<RouterSetup>& routers) {
    // The position in this list is the hop number less one, so the order of the routers is the
    // path. Entries are appended: a second call would lengthen the route, not replace it. An empty
    // list puts D at hop 1.
    std::vector<Hop>& hops = transport.m_routes[net.Address("D")];
    for (const RouterSetup& r : routers) {
      const std::string address = net.Address(r.name);
      switch (r.kind) {
        case RouterSetup::answers: hops.push_back(Hop::TimeExceeded(address.c_str(), r.delayMs)); break;
        case RouterSetup::silent: hops.push_back(Hop::Silent(address.c_str())); break;
        case RouterSetup::stops:
          hops.push_back(Hop::Stops(address.c_str(), net.Unreachable(), 0, r.delayMs));
          break;
      }
    }
  }

  // Runs one probe to D to its end; false when done did not run exactly once.
  bool Probe(int maxTtl = 5) {
    // Counting the reports, instead of noting that one came, lets the return value tell a missing
    // report and a repeated one from the single report wanted.
    int calls = 0;
    // Taken before Start, so that the measured span covers everything the probe does, including
    // what Start itself sends.
    startNs = clock.m_nowNs;
    const bool bStarted = probe.Start({net.Address("D"), maxTtl, 8}, [&](const PathProbeResult& r) {
      result = r;
      doneNs = clock.m_nowNs;
      ++calls;
    });
    // Moves the fake clock through the pending events, so a probe that takes 2 s of engine time
    // needs no real waiting. The callback refers to locals of this method and has to run before it
    // returns.
    pinger.RunUntilIdle();
    return bStarted && calls == 1;
  }

  // The order of these members matters: transport holds on to clock, pinger to both, and probe to
  // pinger. Members are built from top to bottom and destroyed from bottom to top, so the probe is
  // gone before the pinger it would cancel its requests in.
  Network net;
  FakeClock clock;
  FakeIcmpTransport transport{clock};
  CPinger pinger{transport, clock};
  CPathProbe probe{pinger};
  PathProbeResult result;
  int64_t startNs = 0;
  int64_t doneNs = 0;
};

// The probe of one network after another, over both families and both kinds
// of socket.  Every request leaves at once, one per TTL from 1 to 5, and the
// result comes within the bound of 2 s (on the fake clock).
TEST(PathProbeTest, EachHopAsItAnswered) {
  using R = RouterSetup;
  // The hops and the summary are written with names, as Describe gives them. The sentence comes
  // from the engine with real addresses, so its expected text has places like {R2} that Fill
  // replaces for the network at hand.
  struct Case {
    const char* name;
    std::vector<RouterSetup> routers;
    bool bDestinationAnswers;
    std::function<void(FakeIcmpTransport&)> setup;
    const char* hops;
    const char* summary;
    const char* text;
  };
  // With two routers before D, TTL 1 and 2 expire on the way and TTL 3, 4 and 5 all reach D, hence
  // three equal entries and a path length of 3, the first of them. With no such end the length
  // stays at the 5 TTLs probed, and last is the highest hop that answered. When R2 sends time
  // exceeded at TTL 2 and unreachable from TTL 3 on, both are the same router, so the path ends at
  // 2, not 3. In the late answer row, 2001 ms is 1 ms past the bound of 2000.
  const Case cases[] = {
      {"every router answers, the destination at hop 3",
       {{R::answers, "R1", 1}, {R::answers, "R2", 2}},
       true,
       {},
       "te R1 1ms; te R2 2ms; dest D 3ms; dest D 3ms; dest D 3ms",
       "path 3, last 3 D, destination",
       "destination {D} answered, hop 3"},
      {"the destination is silent",
       {{R::answers, "R1", 1}, {R::answers, "R2", 2}},
       false,
       {},
       "te R1 1ms; te R2 2ms; silent; silent; silent",
       "path 5, last 2 R2",
       "no answer beyond {R2}, hop 2"},
      {"a silent router before one that answers",
       {{R::answers, "R1", 1}, {R::silent, "R2"}, {R::answers, "R3", 3}},
       false,
       {},
       "te R1 1ms; silent; te R3 3ms; silent; silent",
       "path 5, last 3 R3",
       "no answer beyond {R3}, hop 3"},
      {"the second router has no route on",
       {{R::answers, "R1", 1}, {R::stops, "R2", 2}},
       false,
       {},
       "te R1 1ms; unreachable R2 2ms; unreachable R2 2ms; unreachable R2 2ms; unreachable R2 2ms",
       "path 2, last 2 R2",
       "no answer beyond {R2}, hop 2"},
      {"a router that looks at the TTL before its routes",
       {{R::answers, "R1", 1}, {R::answers, "R2", 2}, {R::stops, "R2", 2}},
       false,
       {},
       "te R1 1ms; te R2 2ms; unreachable R2 2ms; unreachable R2 2ms; unreachable R2 2ms",
       "path 2, last 2 R2",
       "no answer beyond {R2}, hop 2"},
      {"the first router has no route on",
       {{R::stops, "R1", 1}},
       true,
       {},
       "unreachable R1 1ms; unreachable R1 1ms; unreachable R1 1ms; unreachable R1 1ms; unreachable R1 1ms",
       "path 1, last 1 R1",
       "no answer beyond {R1}, hop 1"},
      {"nothing answers",
       {{R::silent, "R1"}, {R::silent, "R2"}},
       false,
       {},
       "silent; silent; silent; silent; silent",
       "path 5, last 0",
       "no answer from any hop"},
      {"an answer after the bound is silence",
       {{R::answers, "R1", 1}, {R::answers, "R2", 2001}},
       false,
       {},
       "te R1 1ms; silent; silent; silent; silent",
       "path 5, last 1 R1",
       "no answer beyond {R1}, hop 1"},
      {"the destination next door",
       {},
       true,
       {},
       "dest D 3ms; dest D 3ms; dest D 3ms; dest D 3ms; dest D 3ms",
       "path 1, last 1 D, destination",
       "destination {D} answered, hop 1"},
      {"a path longer than the TTL",
       {{R::answers, "R1", 1},
        {R::answers, "R2", 1},
        {R::answers, "R3", 1},
        {R::answers, "R4", 1},
        {R::answers, "R5", 1}},
       true,
       {},
       "te R1 1ms; te R2 1ms; te R3 1ms; te R4 1ms; te R5 1ms",
       "path 5, last 5 R5",
       "no answer beyond {R5}, hop 5"},
      {"no socket",
       {{R::answers, "R1", 1}},
       true,
       [](FakeIcmpTransport& t) { t.m_openError = EPERM; },
       "failed; failed; failed; failed; failed",
       "path 5, last 0",
       "path probe failed: Could not create socket"},
  };
  for (const Network& net : NETWORKS) {
    for (const Case& c : cases) {
      SCOPED_TRACE(net.Label() + ": " + c.name);
      // A new rig for each row and network: the fake clock, the routes and the list of sent TTLs
      // would otherwise carry over, and the check for exactly 1 to 5 would fail on the second row.
      PathProbeRig rig(net);
      rig.Route(c.routers);
      rig.transport.m_bAutoEcho = c.bDestinationAnswers;
      // 3 ms in nanoseconds, the source of "dest D 3ms" in the rows. It differs from the delays of
      // R1 and R2 in the first row, so a mixed-up round trip would show.
      rig.transport.m_echoDelayNs = 3000000;
      // Most rows leave setup empty, and calling an empty std::function throws.
      if (c.setup) c.setup(rig.transport);
      ASSERT_TRUE(rig.Probe());
      EXPECT_EQ(DescribeHops(net, rig.result), c.hops);
      EXPECT_EQ(DescribeSummary(net, rig.result), c.summary);
      EXPECT_EQ(LastAnsweringHopText(rig.result), net.Fill(c.text));
      EXPECT_EQ(rig.result.strDestination, net.Address("D"));
      // The bound of 2000 ms in nanoseconds, the unit of the fake clock. A probe may end sooner,
      // when every request has its answer, so this is an upper limit and not an equality.
      EXPECT_LE(rig.doneNs - rig.startNs, 2000 * 1000000LL) << "the probe overran its bound";
      EXPECT_EQ(rig.pinger.PendingCount(), 0u);
      // When the socket cannot be opened no request leaves, so there are no TTLs or sending times
      // to compare.
      if (rig.transport.m_openError == 0) {
        EXPECT_EQ(rig.transport.m_sentTtl, (std::vector<int>{1, 2, 3, 4, 5}));
        // Round brackets on purpose: they make five copies of startNs, one per TTL, where braces
        // would make a list of the two values 5 and startNs. Equal times show that no request
        // waited for the one before.
        EXPECT_EQ(rig.transport.m_sentAtNs, std::vector<int64_t>(5, rig.startNs)) << "sent one by one";
      }
    }
  }
}

// What a hop keeps of the ICMP error that answered it: sender, type, code
// and round trip, in the family's own numbers.
TEST(PathProbeTest, HopsKeepTheErrorsTypeAndCode) {
  for (const Network& net : NETWORKS) {
    SCOPED_TRACE(net.Label());
    PathProbeRig rig(net);
    // Code 13 and the unequal delays of 4 and 6 ms are there to be told apart: a code left at 0,
    // or the round trip of the neighbouring hop, would not match the checks below.
    rig.transport.m_routes[net.Address("D")] = {
        Hop::TimeExceeded(net.Address("R1").c_str(), 4),
        Hop::Stops(net.Address("R2").c_str(), net.Unreachable(), 13, 6)};
    rig.transport.m_bAutoEcho = false;
    ASSERT_TRUE(rig.Probe());
    // The hop for TTL n is at index n - 1. The two indexes used here are valid because Probe asks
    // for 5 TTLs and each has an entry, answered or not.
    const PathHop& first = rig.result.hops[0];
    // The ping as such did not succeed, so it ends with PING_INVALID_REPLY even though the hop
    // counts as having answered. Code that looks for answering hops must go by eAnswer and not by
    // this result.
    EXPECT_EQ(first.eResult, PING_INVALID_REPLY);
    // Time exceeded is type 3 in ICMPv6 and 11 in ICMPv4. As 3 means unreachable in ICMPv4, the
    // number says nothing without the family.
    EXPECT_EQ(first.nIcmpType, net.bV6 ? 3 : 11);
    EXPECT_EQ(first.nIcmpCode, 0);
    EXPECT_EQ(first.nRoundTripUs, 4000);
    const PathHop& second = rig.result.hops[1];
    EXPECT_EQ(second.eAnswer, HopAnswer::unreachable);
    EXPECT_EQ(second.from.ToString(), net.Address("R2"));
    EXPECT_EQ(second.nIcmpType, net.Unreachable());
    EXPECT_EQ(second.nIcmpCode, 13);
    EXPECT_EQ(second.nRoundTripUs, 6000);
  }
}

// The target's TTL is the highest one probed, held to the range a target's
// TTL has.
TEST(PathProbeTest, ProbesEveryTtlUpToTheTargets) {
  // Pairs of the TTL asked for and the highest one probed. Values from 5 to 100 are kept, lower
  // ones are raised to 5 and higher ones cut to 100: 3 and 0 give 5, 250 gives 100.
  const std::pair<int, int> cases[] = {{5, 5}, {20, 20}, {100, 100}, {3, 5}, {0, 5}, {250, 100}};
  for (const auto& [requested, probed] : cases) {
    SCOPED_TRACE(requested);
    PathProbeRig rig(NETWORKS[0]);
    ASSERT_TRUE(rig.Probe(requested));
    std::vector<int> ttls;
    for (int ttl = 1; ttl <= probed; ++ttl) ttls.push_back(ttl);
    // Compares the order as well as the set, so a missing, repeated or swapped TTL fails.
    EXPECT_EQ(rig.transport.m_sentTtl, ttls);
    EXPECT_EQ(rig.result.hops.size(), static_cast<size_t>(probed));
  }
}

// A destination given by name: each request looks it up; a name server that
// never answers cannot hold the probe beyond its bound.
TEST(PathProbeTest, NamesAreLookedUpWithinTheBound) {
  {
    PathProbeRig rig(NETWORKS[0]);
    // The name leads to the same address the route below is keyed by, so the looked-up requests
    // pass R1 and then reach D.
    rig.transport.m_hosts["ap.example.org"] = IpAddress::V4(FakeIcmpTransport::Addr("198.18.9.2"));
    rig.transport.m_routes["198.18.9.2"] = {Hop::TimeExceeded("198.18.1.254")};
    int calls = 0;
    // Start is called directly, since the rig's Probe is fixed to the address of D and here the
    // destination must be a name.
    ASSERT_TRUE(rig.probe.Start({"ap.example.org", 5, 8}, [&](const PathProbeResult& r) {
      rig.result = r;
      ++calls;
    }));
    rig.pinger.RunUntilIdle();
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(DescribeHops(rig.net, rig.result), "te R1 1ms; dest D 1ms; dest D 1ms; dest D 1ms; dest D 1ms");
    // The result keeps the destination as it was given to Start; the address found for it appears
    // in the hops.
    EXPECT_EQ(rig.result.strDestination, "ap.example.org");
  }
  {
    PathProbeRig rig(NETWORKS[0]);
    rig.transport.m_bLookupsHang = true;
    int64_t doneNs = 0;
    const int64_t startNs = rig.clock.m_nowNs;
    ASSERT_TRUE(rig.probe.Start({"ap.example.org", 5, 8}, [&](const PathProbeResult& r) {
      rig.result = r;
      doneNs = rig.clock.m_nowNs;
    }));
    rig.pinger.RunUntilIdle();
    // An exact equality, unlike the upper limit in the first test: with the lookups hanging
    // nothing can finish early, so the end has to come from the bound itself.
    EXPECT_EQ(doneNs - startNs, 2000 * 1000000LL);
    // No request got as far as being sent, so the hops count as failed, not as silent, and the
    // sentence gives the reason in place of "no answer from any hop".
    EXPECT_EQ(LastAnsweringHopText(rig.result), "path probe failed: Could not find host");
    EXPECT_TRUE(rig.transport.m_sent.empty());
  }
}

// One probe at a time; a cancelled one (the target went) never reports and
// leaves no ping behind; the callback may start the next probe at once; and
// a probe that is not running costs the engine nothing: no ping, no
// deadline, no socket.
TEST(PathProbeTest, StartCancelAndIdle) {
  FakeClock clock;
  FakeIcmpTransport transport(clock);
  transport.m_bAutoEcho = false;
  CPinger pinger(transport, clock);
  // Shared by the callbacks of the cancelled, the refused and the destroyed probe. It has to be 0
  // up to the end of the test, so a late report from any of them is caught.
  int reports = 0;
  {
    CPathProbe idle(pinger);
    // INT64_MAX means that the engine waits for nothing. Creating a probe must not set a deadline
    // or touch the transport; that is left to Start.
    EXPECT_EQ(pinger.NextDeadlineNs(), INT64_MAX);
    EXPECT_TRUE(transport.m_log.empty());
    EXPECT_FALSE(idle.IsRunning());
    // Cancelling a probe that was never started has to be harmless, as is destroying it at the end
    // of this block.
    idle.Cancel();
  }

  CPathProbe probe(pinger);
  ASSERT_TRUE(probe.Start({"198.18.9.2", 5, 8}, [&](const PathProbeResult&) { ++reports; }));
  EXPECT_TRUE(probe.IsRunning());
  EXPECT_FALSE(probe.Start({"198.18.9.3", 5, 8}, [&](const PathProbeResult&) { ++reports; }));
  // Five is one request for each TTL of the first probe. Had the refused start sent its own, there
  // would be more.
  EXPECT_EQ(pinger.PendingCount(), 5u) << "a refused start sent requests";
  // A quarter of the 2 s bound: the destination is silent, so all five requests are still waiting
  // when Cancel comes.
  pinger.RunUntil(clock.m_nowNs + 500 * 1000000LL);
  probe.Cancel();
  EXPECT_FALSE(probe.IsRunning());
  EXPECT_EQ(pinger.PendingCount(), 0u);
  // Runs well past the moment at which the cancelled probe would have reached its bound, so a
  // deadline left behind would have fired by now. The LL is needed: 3000 times 1000000 is
  // 3000000000, more than a 32-bit int holds.
  pinger.RunUntil(clock.m_nowNs + 3000 * 1000000LL);
  EXPECT_EQ(reports, 0);

  // Gone while its requests are in flight.
  {
    // No Cancel here: leaving the block destroys the probe, and that alone has to withdraw its
    // requests. Their callbacks would otherwise reach an object that is gone.
    CPathProbe going(pinger);
    ASSERT_TRUE(going.Start({"198.18.9.2", 5, 8}, [&](const PathProbeResult&) { ++reports; }));
  }
  EXPECT_EQ(pinger.PendingCount(), 0u);

  // The next probe from the callback of the one before.
  std::vector<std::string> destinations;
  // The inner Start succeeds only if the probe already counts as finished when it calls back; were
  // it still running, the start would be refused as above and the second destination would be
  // missing. The result is read before the restart, so nothing here depends on it outliving the
  // first probe.
  ASSERT_TRUE(probe.Start({"198.18.9.2", 5, 8}, [&](const PathProbeResult& r) {
    destinations.push_back(r.strDestination);
    probe.Start({"198.18.9.3", 5, 8},
                [&](const PathProbeResult& next) { destinations.push_back(next.strDestination); });
  }));
  // One call covers both probes, because the second has put its requests into the pinger before
  // the first one's callback returns.
  pinger.RunUntilIdle();
  EXPECT_EQ(destinations, (std::vector<std::string>{"198.18.9.2", "198.18.9.3"}));
  EXPECT_EQ(reports, 0);
  EXPECT_FALSE(probe.IsRunning());
  // After the last report no timer of either probe may be left, or the engine would wake for
  // nothing.
  EXPECT_EQ(pinger.NextDeadlineNs(), INT64_MAX);
}

// A probe shares the engine with the monitor's own pings: a ping started
// with the probe's requests in flight leaves with its own TTL and ends as it
// would alone.
TEST(PathProbeTest, OrdinaryPingsKeepTheirTtl) {
  FakeClock clock;
  FakeIcmpTransport transport(clock);
  // Gives the probe a hop that answers with an ICMP error while the ordinary ping is under way, so
  // that a wrongly matched error could show up in that ping's outcome.
  transport.m_routes["198.18.9.2"] = {Hop::TimeExceeded("198.18.1.254")};
  CPinger pinger(transport, clock);
  CPathProbe probe(pinger);
  PingOutcome ordinary;
  ASSERT_TRUE(probe.Start({"198.18.9.2", 5, 8}, [](const PathProbeResult&) {}));
  pinger.StartPing({"198.18.0.7", 20, 1000, 8}, [&](const PingOutcome& o) { ordinary = o; });
  pinger.RunUntilIdle();
  // The TTLs in the order of sending: the probe's five went out at its start, then the ordinary
  // ping with its 20. A TTL left set on a shared socket would show as a wrong last number.
  EXPECT_EQ(transport.m_sentTtl, (std::vector<int>{1, 2, 3, 4, 5, 20}));
  EXPECT_EQ(ordinary.eResult, PING_SUCCESSFUL);
  // The time exceeded from the router belongs to the probe's request and must not be handed to the
  // other ping.
  EXPECT_FALSE(ordinary.icmpError.has_value());
}

// ---------------------------------------------------------------------------
// Results built from outcomes, for what the fake network does not produce.

PingOutcome TimeExceeded(const char* from, int64_t us = 1000) {
  // Has the same result code and error report as a hop whose TTL ran out in the fake network. Type
  // 11 is kept for IPv6 senders too; the tests built on these outcomes compare addresses, hop
  // numbers and texts, not the type.
  PingOutcome o;
  o.eResult = PING_INVALID_REPLY;
  o.icmpError = IcmpErrorReport{FakeIcmpTransport::Ip(from), IcmpErrorKind::timeExceeded, 11, 0, us};
  return o;
}
PingOutcome Unreachable(const char* from) {
  // Differs from time exceeded in kind and type alone; sender, code 0 and the default round trip
  // are taken over.
  PingOutcome o = TimeExceeded(from);
  o.icmpError->eKind = IcmpErrorKind::unreachable;
  o.icmpError->nType = 3;
  return o;
}
PingOutcome Answer(const char* from) {
  PingOutcome o;
  o.eResult = PING_SUCCESSFUL;
  // For a successful ping the sender is in the reply, and icmpError stays empty. The summary
  // therefore has to take a hop's address from one place or the other, depending on the outcome.
  o.reply.replyAddr = FakeIcmpTransport::Ip(from);
  return o;
}
// A default PingOutcome stands for a request without an answer, so the rows below rely on the
// defaults of that type.
PingOutcome Silent() { return PingOutcome{}; }
PingOutcome Failed(ePING_RESULTS result) {
  // For requests that broke down on this side. They answer nothing, like silence, but when all of
  // a path's requests failed the sentence gives the first one's reason.
  PingOutcome o;
  o.eResult = result;
  return o;
}

TEST(PathProbeSummaryTest, PathEndAndSentence) {
  struct Case {
    const char* name;
    std::vector<PingOutcome> outcomes;
    int nPathLength;
    const char* text;
  };
  // The end of a path is its first unreachable or answer. An unreachable counts for the hop before
  // when the same router sent time exceeded there, which needs a known sender: two unknown ones
  // stay apart, so that row ends at 2 and not 1. With a silent hop 2 and unreachable from hop 3
  // on, the path ends at 3. Without an end the length is the number of outcomes, as in the first
  // row with 5. One silent request among failed ones is enough for "no answer from any hop".
  const Case cases[] = {
      {"the sentence of the failure notice",
       {TimeExceeded("198.18.1.1"), TimeExceeded("198.18.3.1"), Silent(), Silent(), Silent()},
       5,
       "no answer beyond 198.18.3.1, hop 2"},
      {"an error whose sender is not known",
       {TimeExceeded("198.18.1.1"), TimeExceeded(""), Silent()},
       3,
       "no answer beyond hop 2"},
      {"the first stop ends the path, whatever comes after it",
       {Unreachable("198.18.1.1"), Answer("198.18.9.2"), Answer("198.18.9.2")},
       1,
       "no answer beyond 198.18.1.1, hop 1"},
      {"senders that are not known are not taken for one another",
       {TimeExceeded(""), Unreachable(""), Unreachable("")},
       2,
       "no answer beyond hop 2"},
      {"an unreachable from a router further on is its own hop",
       {TimeExceeded("198.18.1.1"), Silent(), Unreachable("198.18.3.1"), Unreachable("198.18.3.1")},
       3,
       "no answer beyond 198.18.3.1, hop 3"},
      {"some requests failed, others were silent",
       {Failed(PING_SEND_FAILURE), Silent(), Failed(PING_SEND_FAILURE)},
       3,
       "no answer from any hop"},
      {"every request failed: the first reason",
       {Failed(PING_READ_FAILURE), Failed(PING_SEND_FAILURE)},
       2,
       "path probe failed: Read failure"},
      {"no hops at all", {}, 0, "no answer from any hop"},
      {"IPv6",
       {TimeExceeded("2001:db8:1::fe"), Answer("2001:db8:9::2"), Answer("2001:db8:9::2")},
       2,
       "destination 2001:db8:9::2 answered, hop 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The destination text is the same for all rows, even the IPv6 one, whose sentence still names
    // 2001:db8:9::2: the address in the sentence is that of the reply, not the text passed in
    // here.
    const PathProbeResult r = SummarisePath("198.18.9.2", c.outcomes);
    // The hops behind the end of the path are kept as well; nPathLength alone tells where it ends.
    EXPECT_EQ(r.hops.size(), c.outcomes.size());
    EXPECT_EQ(r.nPathLength, c.nPathLength);
    EXPECT_EQ(LastAnsweringHopText(r), c.text);
  }
}

// The grouping key: the last answering hop that every path shares.
TEST(PathProbeSummaryTest, LastCommonAnsweringHop) {
  using Path = std::vector<PingOutcome>;
  // Two hosts behind the same two routers. They part at hop 3, where each path has its own
  // destination.
  const Path toA = {TimeExceeded("198.18.1.1"), TimeExceeded("198.18.2.1"), Answer("198.18.9.1")};
  const Path toB = {TimeExceeded("198.18.1.1"), TimeExceeded("198.18.2.1"), Answer("198.18.9.2")};
  struct Case {
    const char* name;
    std::vector<Path> paths;
    // 0 together with an empty address means that the paths have no answering hop in common.
    int nHop;
    const char* addr;
  };
  const Case cases[] = {
      {"no paths", {}, 0, ""},
      {"one path: its own last answer", {toA}, 3, "198.18.9.1"},
      {"two hosts behind the same two routers", {toA, toB}, 2, "198.18.2.1"},
      {"three paths, one parting after the first router",
       {toA, toB, {TimeExceeded("198.18.1.1"), TimeExceeded("198.18.5.1"), Answer("198.18.9.3")}},
       1,
       "198.18.1.1"},
      {"parting at once", {toA, {TimeExceeded("198.18.6.1"), TimeExceeded("198.18.2.1")}}, 0, ""},
      {"silent in one, answered in the other",
       {{TimeExceeded("198.18.1.1"), Silent(), TimeExceeded("198.18.3.1"), Answer("198.18.9.1")},
        {TimeExceeded("198.18.1.1"), TimeExceeded("198.18.2.1"), TimeExceeded("198.18.3.1"),
         Answer("198.18.9.2")}},
       1,
       "198.18.1.1"},
      {"silent in both",
       {{TimeExceeded("198.18.1.1"), Silent(), TimeExceeded("198.18.3.1"), Answer("198.18.9.1")},
        {TimeExceeded("198.18.1.1"), Failed(PING_SEND_FAILURE), TimeExceeded("198.18.3.1"),
         Answer("198.18.9.2")}},
       3,
       "198.18.3.1"},
      {"one destination is the other's router",
       {{TimeExceeded("198.18.1.1"), Answer("198.18.2.1"), Answer("198.18.2.1")}, toB},
       2,
       "198.18.2.1"},
      {"a path stopped at a router that others pass",
       {{TimeExceeded("198.18.1.1"), Unreachable("198.18.2.1"), Unreachable("198.18.2.1")}, toB},
       2,
       "198.18.2.1"},
      {"only as far as the shorter path",
       {{TimeExceeded("198.18.1.1"), TimeExceeded("198.18.2.1")},
        {TimeExceeded("198.18.1.1"), TimeExceeded("198.18.2.1"), TimeExceeded("198.18.3.1")}},
       2,
       "198.18.2.1"},
      {"nothing answered anywhere", {{Silent(), Silent()}, {Silent(), Silent()}}, 0, ""},
      {"answers whose senders are not known",
       {{TimeExceeded("198.18.1.1"), TimeExceeded(""), TimeExceeded("198.18.3.1")},
        {TimeExceeded("198.18.1.1"), TimeExceeded(""), TimeExceeded("198.18.3.1")}},
       1,
       "198.18.1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PathProbeResult> results;
    // Every path gets the same destination text, so what tells them apart can come from the hops
    // alone.
    for (const Path& p : c.paths) results.push_back(SummarisePath("host", p));
    const CommonHop common = LastCommonAnsweringHop(results);
    EXPECT_EQ(common.nHop, c.nHop);
    EXPECT_EQ(common.addr.ToString(), c.addr);
  }
}

// ---------------------------------------------------------------------------
// The route tables as the kernel writes them, read for their default routes
// through a gateway.

// The default routes via a gateway among routes, lowest metric first (equal
// metrics in the table's order), as "address device metric; ...".
std::string DescribeGateways(const std::vector<RouteEntry>& routes) {
  std::vector<RouteEntry> defaults;
  for (const RouteEntry& r : routes) {
    // Prefix length 0 is what makes a route a default one. Defaults that go straight through a
    // device have no gateway and are left out here.
    if (r.nPrefixLength == 0 && r.gateway.family != IpAddress::Family::none) defaults.push_back(r);
  }
  // stable_sort and not sort: with equal metrics the table's order has to survive, as for wlan0
  // and eth1, both at 600, which sort would be free to swap.
  std::stable_sort(defaults.begin(), defaults.end(),
                   [](const RouteEntry& a, const RouteEntry& b) { return a.nMetric < b.nMetric; });
  std::string text;
  for (const RouteEntry& g : defaults)
    text += (text.empty() ? "" : "; ") + g.gateway.ToString() + " " + g.strInterface + " " +
            std::to_string(g.nMetric);
  return text;
}

TEST(RouteTableTest, Ipv4DefaultRoutes) {
  const std::string header =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT"
      "                                                       \n";
  // One route of the table as the kernel writes it.
  const auto line = [](const char* iface, const char* destination, const char* gateway, const char* flags,
                       const char* metric, const char* mask) {
    return std::string(iface) + "\t" + destination + "\t" + gateway + "\t" + flags + "\t0\t0\t" + metric +
           "\t" + mask + "\t0\t0\t0                                                                   \n";
  };
  const std::string local = line("eth0", "000212C6", "00000000", "0001", "0", "00FFFFFF");
  struct Case {
    const char* name;
    std::string text;
    const char* gateways;
  };
  const Case cases[] = {
      {"one default and the local network",
       header + line("eth0", "00000000", "FE0112C6", "0003", "0", "00000000") + local, "198.18.1.254 eth0 0"},
      {"lowest metric first, equal metrics in table order",
       header + line("wlan0", "00000000", "FE0212C6", "0003", "600", "00000000") +
           line("eth0", "00000000", "FE0112C6", "0003", "100", "00000000") +
           line("eth1", "00000000", "FE0312C6", "0003", "600", "00000000"),
       "198.18.1.254 eth0 100; 198.18.2.254 wlan0 600; 198.18.3.254 eth1 600"},
      {"lower case hexadecimal", line("eth0", "00000000", "fe0112c6", "0003", "0", "00000000"),
       "198.18.1.254 eth0 0"},
      {"no header, no final line break, odd device name",
       "br-lan.10\t00000000\tFE0112C6\t0003\t0\t0\t7\t00000000", "198.18.1.254 br-lan.10 7"},
      {"line breaks of another system", header + "eth0\t00000000\tFE0112C6\t0003\t0\t0\t5\t00000000\r\n",
       "198.18.1.254 eth0 5"},
      {"empty", "", ""},
      {"only the header", header, ""},
      {"only the local network", header + local, ""},
      {"a default through a device, no gateway",
       header + line("ppp0", "00000000", "00000000", "0001", "0", "00000000"), ""},
      {"a gateway flag without a gateway", line("eth0", "00000000", "00000000", "0003", "0", "00000000"), ""},
      {"a default that is down", line("eth0", "00000000", "FE0112C6", "0002", "0", "00000000"), ""},
      {"a default that rejects", line("eth0", "00000000", "FE0112C6", "0203", "0", "00000000"), ""},
      {"half the addresses, not a default", line("tun0", "00000000", "FE0112C6", "0003", "0", "00000080"),
       ""},
      {"a route to one network through a gateway",
       line("eth0", "000512C6", "FE0112C6", "0003", "0", "00FFFFFF"), ""},
      {"a line cut short, then a good one",
       "eth0\t00000000\tFE0212C6\t0003\n" + line("eth0", "00000000", "FE0112C6", "0003", "0", "00000000"),
       "198.18.1.254 eth0 0"},
      {"not hexadecimal", line("eth0", "00000000", "FE01G2C6", "0003", "0", "00000000"), ""},
      {"an address of nine digits", line("eth0", "00000000", "1FE0112C6", "0003", "0", "00000000"), ""},
      {"a negative metric", line("eth0", "00000000", "FE0112C6", "0003", "-1", "00000000"), ""},
      {"a metric beyond 32 bits", line("eth0", "00000000", "FE0112C6", "0003", "4294967296", "00000000"), ""},
      {"the largest metric", line("eth0", "00000000", "FE0112C6", "0003", "4294967295", "00000000"),
       "198.18.1.254 eth0 4294967295"},
      {"a zero byte", std::string("eth0\t00000000\tFE01") + '\0' + "12C6\t0003\t0\t0\t0\t00000000\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DescribeGateways(ParseIpv4Routes(c.text)), c.gateways);
  }
}

TEST(RouteTableTest, Ipv6DefaultRoutes) {
  // 32 hexadecimal digits, the full width of an IPv6 address in this table. It serves as the
  // default destination, as the unrestricted source and as "no next hop".
  const std::string zero = "00000000000000000000000000000000";
  // One route as the kernel writes it: destination, its length, source, its
  // length, next hop, metric, references, use, flags, device.
  const auto line = [&](const std::string& destination, const char* length, const std::string& nextHop,
                        const char* metric, const char* flags, const char* device,
                        const char* sourceLength = "00") {
    // Unlike the IPv4 table this one has blanks between the fields, no header, and hexadecimal
    // lengths and metrics: length 40 is 64, 80 is 128, and metric 00000400 is 1024.
    return destination + " " + length + " " + zero + " " + sourceLength + " " + nextHop + " " + metric +
           " 00000001 00000000 " + flags + "     " + device + "\n";
  };
  // Written in the order in which it is read, without the reversed bytes of the IPv4 table:
  // 2001:0db8:0001 and so on, which ToString shortens to 2001:db8:1::1.
  const std::string gateway = "20010db8000100000000000000000001";
  const std::string linkLocal = "fe800000000000000000000000000001";
  // What the kernel lists besides: the local network, a host route, and the
  // rejecting default on lo that is always there.
  const std::string others =
      line("20010db8000100000000000000000000", "40", zero, "00000100", "00000001", "eth0") +
      line("20010db8000100000000000000000002", "80", zero, "00000000", "80200001", "eth0") +
      line(zero, "00", zero, "ffffffff", "00200200", "lo");
  struct Case {
    const char* name;
    std::string text;
    const char* gateways;
  };
  // Metric 00000064 is 100 and sorts before 00000400, which is 1024. Flags 00450003 show that
  // further bits do not matter as long as up and gateway are set and reject is not. A source
  // length other than 00 limits the route to some senders, so it is no general default. An address
  // of 31 digits costs its own line alone; the one after it is still read. In the last row the
  // line is 151 characters long, so substr(0, 150) takes off just the line feed and leaves the
  // carriage return behind eth0, which must not become part of the device name.
  const Case cases[] = {
      {"one default among the others", others + line(zero, "00", gateway, "00000400", "00000003", "eth0"),
       "2001:db8:1::1 eth0 1024"},
      {"a link-local gateway; lowest metric first",
       line(zero, "00", gateway, "00000400", "00000003", "eth0") +
           line(zero, "00", linkLocal, "00000064", "00450003", "wlan0"),
       "fe80::1 wlan0 100; 2001:db8:1::1 eth0 1024"},
      {"only the others", others, ""},
      {"empty", "", ""},
      {"from one source only", line(zero, "00", gateway, "00000400", "00000003", "eth0", "40"), ""},
      {"down", line(zero, "00", gateway, "00000400", "00000002", "eth0"), ""},
      {"rejects", line(zero, "00", gateway, "00000400", "00000203", "eth0"), ""},
      {"half the addresses", line(zero, "01", gateway, "00000400", "00000003", "eth0"), ""},
      {"an address one digit short",
       line(zero, "00", gateway.substr(1), "00000400", "00000003", "eth0") +
           line(zero, "00", linkLocal, "00000400", "00000003", "eth1"),
       "fe80::1 eth1 1024"},
      {"not hexadecimal",
       line(zero, "00", "20010db80001000000000000000000x1", "00000400", "00000003", "eth0"), ""},
      {"no device", (zero + " 00 " + zero + " 00 " + gateway + " 00000400 00000001 00000000 00000003\n"), ""},
      {"a metric of nine digits", line(zero, "00", gateway, "100000400", "00000003", "eth0"), ""},
      {"line breaks of another system, no final one",
       line(zero, "00", gateway, "00000400", "00000003", "eth0\r").substr(0, 150), "2001:db8:1::1 eth0 1024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Goes through the same DescribeGateways as the IPv4 table, so both parsers have to deliver
    // prefix length, gateway, device and metric in the same form.
    EXPECT_EQ(DescribeGateways(ParseIpv6Routes(c.text)), c.gateways);
  }
}

}  // namespace
