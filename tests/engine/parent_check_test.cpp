// What stands between this computer and a target, and how a failure is
// worked out against it: the route's gateway, the named parent, whether a
// parent is known to be good, the parent pings sent at once, and the
// triage that probes the path and decides a failure, on the network in
// memory.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/monitor/FailureTriage.h"
#include "engine/monitor/ParentCheck.h"
#include "engine/monitor/RouteGateway.h"
#include "engine/monitor/Scheduler.h"
#include "engine/target/TargetList.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeIcmpTransport.h"

namespace {

IpAddress Ip(const char* text) { return FakeIcmpTransport::Ip(text); }

// -------------------------------------------------------------- routes

// As the kernel writes /proc/net/route: default via 198.18.1.254 (metric 0)
// and via 198.18.1.253 (metric 100), 198.18.1.0/24 on the link, 198.18.5.0/24
// via 198.18.1.1, 198.18.6.0/24 rejected, and lines that are not the kernel's.
constexpr const char* IPV4_ROUTES =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "veth0\t00000000\tFD0112C6\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
    "veth0\t00000000\tFE0112C6\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
    "veth0\t000112C6\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
    "veth0\t000512C6\t010112C6\t0003\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
    "veth0\t000612C6\t00000000\t0201\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
    "veth0\t000712C6\t00000000\t0001\t0\t0\t0\t00FF00FF\t0\t0\t0\n"
    "veth0\t000812C6\tGGGGGGGG\t0003\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
    "veth0\t000912C6\n";

// As the kernel writes /proc/net/ipv6_route: 2001:db8:1::/64 on the link,
// the default via fe80::1, the loopback, a rejecting default on lo, and a
// route for one source only.
constexpr const char* IPV6_ROUTES =
    "20010db8000100000000000000000000 40 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000100 00000001 00000000 00000001     veth0\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "fe800000000000000000000000000001 00000400 00000002 00000000 00000003     veth0\n"
    "00000000000000000000000000000001 80 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000000 00000011 00000000 80200001       lo\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n"
    "20010db8000900000000000000000000 40 20010db8000100000000000000000000 40 "
    "20010db8000100000000000000000009 00000000 00000001 00000000 00000003     veth0\n";

struct RouteCase {
  const char* destination;
  const char* gateway;  // "" for none
};
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.destination; }

class RouteGatewayTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteGatewayTest, FindsTheGatewayOfTheBestRoute) {
  const RouteCase& c = GetParam();
  const IpAddress destination = Ip(c.destination);
  const std::vector<RouteEntry> routes =
      destination.IsV6() ? ParseIpv6Routes(IPV6_ROUTES) : ParseIpv4Routes(IPV4_ROUTES);
  const std::optional<IpAddress> gateway = GatewayOf(routes, destination);
  EXPECT_EQ(gateway ? gateway->ToString() : "", c.gateway);
}

INSTANTIATE_TEST_SUITE_P(Tables, RouteGatewayTest,
                         ::testing::Values(RouteCase{"198.18.9.9", "198.18.1.254"},  // default, lowest metric
                                           RouteCase{"198.18.1.20", ""},             // on the link
                                           RouteCase{"198.18.5.9", "198.18.1.1"},    // a longer route
                                           RouteCase{"198.18.6.1", "198.18.1.254"},  // rejected: not taken
                                           RouteCase{"198.18.7.1", "198.18.1.254"},  // a mask with a hole
                                           RouteCase{"198.18.8.1", "198.18.1.254"},  // a damaged line
                                           RouteCase{"127.0.0.1", ""},               // loopback
                                           RouteCase{"127.3.4.5", ""},
                                           RouteCase{"2001:db8:9::1", "fe80::1"},  // default
                                           RouteCase{"2001:db8:1::5", ""},         // on the link
                                           RouteCase{"::1", ""}),
                         [](const auto& param) {
                           std::string name = param.param.destination;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return "to_" + name;
                         });

// ---------------------------------------------------------- the parent

class ParentTest : public ::testing::Test {
 protected:
  // Targets A.. at the given addresses, file names "a.qtf", "b.qtf", ...
  void Targets(std::initializer_list<const char*> addresses) {
    for (const char* address : addresses) {
      auto t = std::make_unique<CTarget>(clock);
      t->m_strIpAddress = address;
      t->m_strFileName = std::string(1, static_cast<char>('a' + targets.m_nTargets)) + ".qtf";
      t->m_bEnabled = true;
      targets.m_pTargets[static_cast<size_t>(targets.m_nTargets++)] = std::move(t);
    }
  }
  // "target b.qtf", "gateway 198.18.1.254" or "none".
  std::string Parent(int nChild) {
    const ParentRef ref =
        FindParent(targets, nChild, [this](const IpAddress& to) -> std::optional<IpAddress> {
          const auto it = gateways.find(to.ToString());
          if (it == gateways.end()) return std::nullopt;
          return Ip(it->second.c_str());
        });
    switch (ref.eKind) {
      case ParentRef::Kind::none: return "none";
      case ParentRef::Kind::target: return "target " + targets[ref.nIndex].m_strFileName;
      case ParentRef::Kind::gateway: return "gateway " + ref.gateway.ToString();
    }
    return "?";
  }

  FakeClock clock;
  TargetList targets;
  std::map<std::string, std::string> gateways;  // destination -> gateway
};

TEST_F(ParentTest, NamedParentElseTheGatewayOfTheRoute) {
  Targets({"198.18.2.2", "198.18.2.1", "198.18.1.20", "198.18.9.9", "ap.example.org"});
  gateways = {{"198.18.2.2", "198.18.1.254"}, {"198.18.2.1", "198.18.1.254"}, {"198.18.9.9", "198.18.2.1"}};
  targets[0].m_side.strParentFile = "b.qtf";
  EXPECT_EQ(Parent(0), "target b.qtf") << "the named parent";
  EXPECT_EQ(Parent(1), "gateway 198.18.1.254") << "none named: the route's gateway";
  EXPECT_EQ(Parent(2), "none") << "on the link: no gateway";
  EXPECT_EQ(Parent(3), "target b.qtf") << "a gateway that is a target of the group is that target";
  EXPECT_EQ(Parent(4), "none") << "no address to route";
  targets[0].m_side.strParentFile = "gone.qtf";
  EXPECT_EQ(Parent(0), "gateway 198.18.1.254") << "a name not in the group";
  targets[0].m_side.strParentFile = "a.qtf";
  EXPECT_EQ(Parent(0), "gateway 198.18.1.254") << "itself";
}

// Parents that name each other round in a circle would leave every one of
// them unreachable behind another, and nobody would be told: a circle
// counts as no named parent.
TEST_F(ParentTest, ACircleOfParentsCountsAsNone) {
  Targets({"198.18.2.2", "198.18.2.3", "198.18.2.4", "198.18.2.5"});
  gateways = {{"198.18.2.2", "198.18.1.254"}, {"198.18.2.3", "198.18.1.254"}, {"198.18.2.4", "198.18.1.254"}};
  targets[0].m_side.strParentFile = "b.qtf";
  targets[1].m_side.strParentFile = "c.qtf";
  targets[2].m_side.strParentFile = "a.qtf";
  targets[3].m_side.strParentFile = "a.qtf";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Parent(i), "gateway 198.18.1.254") << i;
  EXPECT_EQ(Parent(3), "target a.qtf") << "below a circle, the parent stands";
}

// A probed path: each hop answered time exceeded from its address, or ""
// for a silent one.
PathSummary Probed(std::initializer_list<const char*> hops) {
  PathSummary path;
  path.bProbed = true;
  int n = 0;
  for (const char* address : hops) {
    PathHop hop;
    hop.nHop = ++n;
    if (*address != '\0') {
      hop.eAnswer = HopAnswer::timeExceeded;
      hop.from = Ip(address);
    }
    path.result.hops.push_back(hop);
  }
  path.result.nPathLength = n;
  return path;
}

// The proposal follows the hop shared with the most other paths; a hop
// that is a target of the group proposes that target.
TEST_F(ParentTest, ProposesTheLastHopItsPathSharesWithTheMostOthers) {
  Targets({"198.18.2.11", "198.18.2.12", "198.18.2.13", "198.18.2.1", "198.18.9.9"});
  targets[0].m_alert.path = Probed({"198.18.1.254", "198.18.2.1", ""});
  targets[1].m_alert.path = Probed({"198.18.1.254", "198.18.2.1", ""});
  targets[2].m_alert.path = Probed({"198.18.1.254", "198.18.2.1", "", ""});
  targets[4].m_alert.path = Probed({"198.18.1.254", "198.18.8.1"});
  const ParentProposal p = ProposeParent(targets, 0);
  EXPECT_EQ(p.hop.nHop, 2);
  EXPECT_EQ(p.hop.addr.ToString(), "198.18.2.1");
  EXPECT_EQ(p.nSharing, 2) << "two paths share the switch; one shares only the router";
  EXPECT_EQ(p.nTarget, 3);
  const ParentProposal router = ProposeParent(targets, 4);
  EXPECT_EQ(router.hop.addr.ToString(), "198.18.1.254");
  EXPECT_EQ(router.nSharing, 3);
  EXPECT_EQ(router.nTarget, -1) << "the router is no target of the group";
  EXPECT_EQ(ProposeParent(targets, 3).nSharing, 0) << "not probed: no proposal";
}

TEST_F(ParentTest, AParentMayNotBeReachedThroughItsChild) {
  Targets({"198.18.2.2", "198.18.2.3", "198.18.2.4"});
  targets[1].m_side.strParentFile = "a.qtf";  // b behind a
  targets[2].m_side.strParentFile = "b.qtf";  // c behind b
  EXPECT_FALSE(MayBeParentOf(targets, 0, 0)) << "itself";
  EXPECT_FALSE(MayBeParentOf(targets, 1, 0)) << "b is reached through a";
  EXPECT_FALSE(MayBeParentOf(targets, 2, 0)) << "and so is c";
  EXPECT_TRUE(MayBeParentOf(targets, 0, 2));
  EXPECT_FALSE(MayBeParentOf(targets, 2, 1));
}

struct KnownGoodCase {
  const char* name;
  bool bEnabled;
  bool bFailMode;
  AlertStatus eStatus;
  bool bAnswered;
  uint32_t dwAgoMs;  // since its last ping ended
  bool bKnownGood;
  uint32_t dwChildFailingForMs = 30000;  // since the child's first bad ping went out
};
void PrintTo(const KnownGoodCase& c, std::ostream* os) { *os << c.name; }

class KnownGoodTest : public ::testing::TestWithParam<KnownGoodCase> {};

// Rate 10 s, time-out 2 s: a good answer is fresh for 12 s and a pass, and
// tells of the parent only when it came after the child began to fail.
TEST_P(KnownGoodTest, OnlyAFreshAnswerOutsideFailureMode) {
  const KnownGoodCase& c = GetParam();
  FakeClock clock;
  CTarget parent(clock);
  parent.m_nPingRate = 10;
  parent.m_nMaxReplyTime = 2;
  parent.m_bEnabled = c.bEnabled;
  parent.m_bFailMode = c.bFailMode;
  parent.m_alert.eStatus = c.eStatus;
  parent.m_alert.bLastPingAnswered = c.bAnswered;
  const uint32_t dwNow = 5000;  // close to the start of the tick count: the wrap is crossed
  parent.m_alert.dwLastPingTick = dwNow - c.dwAgoMs;
  EXPECT_EQ(IsKnownGood(parent, dwNow, dwNow - c.dwChildFailingForMs), c.bKnownGood);
}

INSTANTIATE_TEST_SUITE_P(
    States, KnownGoodTest,
    ::testing::Values(KnownGoodCase{"answeredJustNow", true, false, AlertStatus::normal, true, 0, true},
                      KnownGoodCase{"answeredOneIntervalAndTimeOutAgo", true, false, AlertStatus::normal,
                                    true, 12000 + MONITOR_TICK_MS, true},
                      KnownGoodCase{"anAnswerTooOld", true, false, AlertStatus::normal, true,
                                    12001 + MONITOR_TICK_MS, false},
                      KnownGoodCase{"lastPingBad", true, false, AlertStatus::normal, false, 0, false},
                      KnownGoodCase{"inFailureMode", true, true, AlertStatus::failed, true, 0, false},
                      KnownGoodCase{"beingChecked", true, true, AlertStatus::checking, true, 0, false},
                      KnownGoodCase{"unreachableItself", true, true, AlertStatus::unreachable, true, 0,
                                    false},
                      KnownGoodCase{"disabled", false, false, AlertStatus::normal, true, 0, false},
                      // Both went down together: the parent's answer is from before.
                      KnownGoodCase{"answeredBeforeTheChildBeganToFail", true, false, AlertStatus::normal,
                                    true, 5000, false, 4000},
                      KnownGoodCase{"answeredAsTheChildBeganToFail", true, false, AlertStatus::normal, true,
                                    4000, false, 4000}),
    [](const auto& param) { return std::string(param.param.name); });

// ------------------------------------------------------------- triage

// Children behind one parent on the network in memory: the program at
// hop 0, router 198.18.1.254 (the gateway), switch 198.18.2.1 (a target)
// and access points 198.18.2.11 and .12 behind it.  Nothing answers an
// echo request unless a test says so.
class TriageTest : public ParentTest {
 protected:
  void SetUp() override {
    transport.m_bAutoEcho = false;
    Targets({"198.18.2.11", "198.18.2.12", "198.18.2.1"});
    gateways = {
        {"198.18.2.11", "198.18.1.254"}, {"198.18.2.12", "198.18.1.254"}, {"198.18.2.1", "198.18.1.254"}};
    for (const char* ap : {"198.18.2.11", "198.18.2.12"}) {
      transport.m_routes[ap] = {FakeIcmpTransport::Hop::TimeExceeded("198.18.1.254"),
                                FakeIcmpTransport::Hop::Silent("198.18.2.1")};
    }
    targets[0].m_side.strParentFile = targets[1].m_side.strParentFile = "c.qtf";
    for (int i = 0; i < 3; ++i) {
      targets[i].m_nMaxReplyTime = 1;
      targets[i].m_nPingRate = 10;
    }
  }
  void Answers(const char* address, int n = 1) {
    for (int i = 0; i < n; ++i)
      transport.m_outcomesFor[FakeIcmpTransport::Addr(address)].push_back({true, 1000000});
  }
  int SentTo(const char* address) const {
    int n = 0;
    for (uint32_t to : transport.m_sentTo) n += to == FakeIcmpTransport::Addr(address) ? 1 : 0;
    return n;
  }
  // The parent (the switch) answered its last ping 3 s ago, after the
  // children began to fail 8 s ago.
  void ParentKnownGood() {
    CTarget& parent = targets[2];
    parent.m_alert.bLastPingAnswered = true;
    parent.m_alert.dwLastPingTick = clock.TickCount() - 3000;
    for (int i : {0, 1}) targets[i].m_alert.dwFailingSinceTick = clock.TickCount() - 8000;
  }
  struct Result {
    bool bDone = false;
    uint64_t nId = 0;
    std::optional<PathProbeResult> path;
    TriageDecision decision;
  };
  CFailureTriage::Done Into(Result& r) {
    return [&r](uint64_t nId, const PathProbeResult* pPath, const TriageDecision& d) {
      r.bDone = true;
      r.nId = nId;
      if (pPath) r.path = *pPath;
      r.decision = d;
    };
  }

  FakeIcmpTransport transport{clock};
  CPinger pinger{transport, clock};
  CFailureTriage triage{targets, pinger, clock, [this](const IpAddress& to) -> std::optional<IpAddress> {
                          const auto it = gateways.find(to.ToString());
                          if (it == gateways.end()) return std::nullopt;
                          return Ip(it->second.c_str());
                        }};
};

// The parent and child both down: the parent, not known to be good, is
// pinged once for both children, does not answer, and both are unreachable
// behind it.  The path of each ends at the router.
TEST_F(TriageTest, BothDownMakeTheChildrenUnreachableBehindTheParent) {
  Result first;
  Result second;
  const int64_t startNs = clock.m_nowNs;
  triage.Begin(0, Into(first));
  triage.Begin(1, Into(second));
  pinger.RunUntilIdle();
  ASSERT_TRUE(first.bDone && second.bDone);
  EXPECT_EQ(SentTo("198.18.2.1"), 1) << "one parent ping for both children";
  for (const Result* r : {&first, &second}) {
    EXPECT_EQ(r->decision.eStatus, AlertStatus::unreachable);
    EXPECT_EQ(r->decision.nBehindTarget, targets[2].m_nId);
    EXPECT_FALSE(r->decision.bParentAnswered);
    ASSERT_TRUE(r->path.has_value());
    EXPECT_EQ(LastAnsweringHopText(*r->path), "no answer beyond 198.18.1.254, hop 1");
  }
  EXPECT_EQ(first.nId, targets[0].m_nId);
  EXPECT_LE(clock.m_nowNs - startNs, int64_t{PATH_PROBE_BOUND_MS} * 1000000) << "within the probe's bound";
}

// Only the child down: the parent answers the ping sent at once, and the
// child's failure is its own.
TEST_F(TriageTest, OnlyTheChildDownIsTheChildsOwnFailure) {
  Answers("198.18.2.1");
  Result r;
  triage.Begin(0, Into(r));
  pinger.RunUntilIdle();
  ASSERT_TRUE(r.bDone);
  EXPECT_EQ(r.decision.eStatus, AlertStatus::failed);
  EXPECT_TRUE(r.decision.bParentAnswered);
  EXPECT_EQ(r.decision.nBehindTarget, 0U);
}

// A parent known to be good is not asked again.
TEST_F(TriageTest, AParentKnownGoodIsNotPinged) {
  ParentKnownGood();
  Result r;
  triage.Begin(0, Into(r));
  EXPECT_FALSE(r.bDone) << "the probe is still under way";
  pinger.RunUntilIdle();
  ASSERT_TRUE(r.bDone);
  EXPECT_EQ(r.decision.eStatus, AlertStatus::failed);
  EXPECT_EQ(SentTo("198.18.2.1"), 0);
  // A decision alone comes at once.
  Result again;
  triage.Decide(0, Into(again));
  EXPECT_TRUE(again.bDone);
  EXPECT_FALSE(again.path.has_value());
}

// Without a named parent the gateway is asked: silent, the target is
// unreachable behind it; answering, the failure is the target's.
TEST_F(TriageTest, TheGatewayIsTheParentOfATargetThatNamesNone) {
  Result down;
  triage.Begin(2, Into(down));
  pinger.RunUntilIdle();
  ASSERT_TRUE(down.bDone);
  EXPECT_EQ(down.decision.eStatus, AlertStatus::unreachable);
  EXPECT_EQ(down.decision.behindGateway.ToString(), "198.18.1.254");
  EXPECT_EQ(down.decision.nBehindTarget, 0U);

  Answers("198.18.1.254");
  Result up;
  triage.Decide(2, Into(up));
  pinger.RunUntilIdle();
  ASSERT_TRUE(up.bDone);
  EXPECT_EQ(up.decision.eStatus, AlertStatus::failed);
  EXPECT_EQ(SentTo("198.18.1.254"), 2);
}

// A target that leaves the group, or whose failure is over, is forgotten:
// nothing comes for it, and a new start replaces the old one.
TEST_F(TriageTest, ACancelledOrReplacedTriageNeverAnswers) {
  Result cancelled;
  triage.Begin(0, Into(cancelled));
  triage.Cancel(targets[0].m_nId);
  EXPECT_FALSE(triage.IsBusy(targets[0].m_nId));
  Result replaced;
  Result latest;
  triage.Begin(1, Into(replaced));
  triage.Begin(1, Into(latest));
  pinger.RunUntilIdle();
  EXPECT_FALSE(cancelled.bDone);
  EXPECT_FALSE(replaced.bDone);
  EXPECT_TRUE(latest.bDone);
  EXPECT_EQ(pinger.PendingCount(), 0U);
}

TEST(ParentPingsTest, ShareOneAnswerPerAddress) {
  FakeClock clock;
  FakeIcmpTransport transport{clock};
  CPinger pinger{transport, clock};
  CParentPings pings(pinger);
  std::vector<std::string> answers;
  pings.Ping({"198.18.2.1", 20, 1000, 8}, [&](bool b) { answers.push_back(b ? "a up" : "a down"); });
  pings.Ping({"198.18.2.1", 20, 1000, 8}, [&](bool b) { answers.push_back(b ? "b up" : "b down"); });
  transport.m_outcomesFor[FakeIcmpTransport::Addr("198.18.2.9")] = {FakeIcmpTransport::Outcome::Silence()};
  pings.Ping({"198.18.2.9", 20, 1000, 8}, [&](bool b) { answers.push_back(b ? "c up" : "c down"); });
  EXPECT_EQ(pings.InFlight(), 2U);
  pinger.RunUntilIdle();
  EXPECT_EQ(transport.m_sentTo.size(), 2U);
  EXPECT_EQ(answers, (std::vector<std::string>{"a up", "b up", "c down"}));
  EXPECT_EQ(pings.InFlight(), 0U);
}

}  // namespace
