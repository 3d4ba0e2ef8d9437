// The scheduler's alerts on the network in memory, with the triage on:
//
//   program - router 198.18.1.254 (the gateway of every route)
//               - switch 198.18.2.1        (names no parent: the gateway is its parent)
//                   - ap1 198.18.2.11      (parent: the switch)
//                   - ap2 198.18.2.12      (parent: the switch)
//
// A node that is down answers nothing, and nothing behind it gets through.
// Each case scripts what goes down and up, and what the user does, and
// lists every alert that reached the user: sounds, e-mails and notices.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <iomanip>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/monitor/Scheduler.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeIcmpTransport.h"

namespace {

using Hop = FakeIcmpTransport::Hop;

constexpr const char* ROUTER = "198.18.1.254";
constexpr const char* SWITCH = "198.18.2.1";

// Every alert that leaves the scheduler, as one line with the wall time
// (HH:MM) and the target's description.
struct AlertLog final : IMonitorHost, IAlertNotices, ISoundPlayer, IFailureMailer {
  void UpdateButtons() override {}
  void RefreshList() override {}
  void MonitoringChanged(bool) override {}
  void OnFailureModeEntered(const CTarget& t) override { Note("failed " + t.m_strDescription); }
  void OnFailureModeLeft(const CTarget& t) override { Note("answers " + t.m_strDescription); }
  void OnUnreachable(const CTarget& t) override { Note("unreachable " + t.m_strDescription); }
  void OnFlapping(const CTarget& t, bool bStarted) override {
    Note("flapping " + t.m_strDescription +
         (bStarted        ? " started"
          : t.m_bFailMode ? " stopped down"
                          : " stopped up"));
  }
  void PlayAsync(const std::string& path) override { Note("sound " + path); }
  void Send(const CMapiMessage& message, std::function<void(const MailOutcome&)> done) override {
    Note("mail " + message.m_To.front());
    mails.push_back(message.m_strBody);
    done({pClock->WallSeconds(), true, 0, ""});
  }
  void Note(const std::string& what) {
    std::ostringstream at;
    const auto t = static_cast<time_t>(pClock->WallSeconds());
    at << std::put_time(std::gmtime(&t), "%H:%M");
    lines.push_back(at.str() + " " + what);
  }
  const FakeClock* pClock = nullptr;
  std::vector<std::string> lines;
  std::vector<std::string> mails;  // bodies, in order
};

// What happens at a moment: "down NODE", "up NODE", "ack NODE", "mute15 NODE",
// "window NODE" (maintenance every night 02:00-03:00).
struct Step {
  const char* at;  // HH:MM:SS on the wall clock
  const char* what;
};
struct Case {
  const char* name;
  std::vector<Step> steps;
  const char* until;                // HH:MM:SS: the run ends then
  std::vector<std::string> alerts;  // in order of time; within a minute, in any order
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// 2023-11-15 at a wall time HH:MM:SS, UTC (the local time here).
int64_t At(const char* hms) {
  std::tm tm{};
  std::istringstream in(std::string("2023-11-15 ") + hms);
  in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
  return static_cast<int64_t>(timegm(&tm));
}

class AlertSchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The run starts at 01:48:00.
    clock.m_wallBase = At("01:48:00") - clock.m_nowNs / 1000000000;
    log.pClock = &clock;
    Add("ap1", "198.18.2.11", "switch.qtf");
    Add("ap2", "198.18.2.12", "switch.qtf");
    Add("switch", SWITCH, "");
    targets[2].m_strFileName = "switch.qtf";
    scheduler.EnableTriage([](const IpAddress&) { return FakeIcmpTransport::Ip(ROUTER); });
    Route();
  }

  void Add(const char* name, const char* address, const char* parent) {
    auto t = std::make_unique<CTarget>(clock);
    t->m_strDescription = name;
    t->m_strIpAddress = address;
    t->m_strFileName = std::string(name) + ".qtf";
    t->m_side.strParentFile = parent;
    t->m_bEnabled = true;
    t->m_nPingRate = t->m_nFailPingRate = 10;
    t->m_nMaxReplyTime = 1;
    t->m_nBadPingsForFail = 2;
    t->m_nGoodPingsToResume = 2;
    t->m_bPlayWav = true;
    t->m_strWavFile = std::string(name) + ".wav";
    t->m_bSendEmail = true;
    t->m_strEmail = std::string(name) + "@example.org";
    targets.m_pTargets[static_cast<size_t>(targets.m_nTargets++)] = std::move(t);
  }
  CTarget& Named(const std::string& name) {
    for (int i = 0; i < targets.m_nTargets; ++i)
      if (targets[i].m_strDescription == name) return targets[i];
    ADD_FAILURE() << "no target " << name;
    return targets[0];
  }

  // The paths through the nodes that are up.  A request that reaches a
  // node that is down, or whose TTL runs out there, gets nothing back.
  void Route() {
    const auto silent = [](std::vector<Hop> hops, const char* at) {
      while (hops.size() < 100) hops.push_back(Hop::Silent(at));
      return hops;
    };
    transport.m_routes.clear();
    if (down.count("router") != 0) {
      for (const char* to : {ROUTER, SWITCH, "198.18.2.11", "198.18.2.12"})
        transport.m_routes[to] = silent({}, ROUTER);
      return;
    }
    transport.m_routes[SWITCH] = down.count("switch") != 0 ? silent({Hop::TimeExceeded(ROUTER)}, SWITCH)
                                                           : std::vector<Hop>{Hop::TimeExceeded(ROUTER)};
    for (const char* ap : {"ap1", "ap2"}) {
      const std::string address = Named(ap).m_strIpAddress;
      if (down.count("switch") != 0) {
        transport.m_routes[address] = silent({Hop::TimeExceeded(ROUTER)}, SWITCH);
      } else if (down.count(ap) != 0) {
        transport.m_routes[address] = silent({Hop::TimeExceeded(ROUTER), Hop::TimeExceeded(SWITCH)}, ap);
      } else {
        transport.m_routes[address] = {Hop::TimeExceeded(ROUTER), Hop::TimeExceeded(SWITCH)};
      }
    }
  }

  void Do(const std::string& step) {
    const std::string verb = step.substr(0, step.find(' '));
    const std::string node = step.substr(step.find(' ') + 1);
    if (verb == "down") {
      down.insert(node);
      Route();
    } else if (verb == "up") {
      down.erase(node);
      Route();
    } else if (verb == "ack") {
      EXPECT_TRUE(scheduler.Acknowledge(Named(node))) << step;
    } else if (verb == "mute15") {
      scheduler.Mute(Named(node), clock.WallSeconds() + 15 * 60);
    } else if (verb == "window") {
      Named(node).m_side.nMaintenanceDays = MAINTENANCE_ALL_DAYS;
      Named(node).m_side.nMaintenanceStartMinute = 2 * 60;
      Named(node).m_side.nMaintenanceMinutes = 60;
    } else {
      ADD_FAILURE() << "no step " << step;
    }
  }

  // Drives the 200 ms timer until the wall clock reaches t.
  void RunUntil(int64_t t) {
    while (clock.WallSeconds() < t) {
      pinger.RunUntil(clock.m_nowNs + MONITOR_TICK_MS * 1000000LL);
      scheduler.MonitorTick();
    }
  }

  // The lines in order of their minute; within a minute sorted.
  static std::vector<std::string> ByMinute(std::vector<std::string> lines) {
    std::stable_sort(lines.begin(), lines.end());
    return lines;
  }

  FakeClock clock;
  FakeIcmpTransport transport{clock};
  CPinger pinger{transport, clock};
  AlertLog log;
  TargetList targets;
  CScheduler scheduler{targets, pinger, clock, log, log, log, log};
  std::set<std::string> down;
};

class AlertRulesTest : public AlertSchedulerTest, public ::testing::WithParamInterface<Case> {};

TEST_P(AlertRulesTest, TellsTheUser) {
  const Case& c = GetParam();
  scheduler.OnRunStop();
  for (const Step& step : c.steps) {
    RunUntil(At(step.at));
    Do(step.what);
  }
  RunUntil(At(c.until));
  EXPECT_EQ(ByMinute(log.lines), ByMinute(c.alerts));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, AlertRulesTest,
    ::testing::Values(
        // The parent and its children down: one alert, the parent's.
        Case{"parentAndChildrenDown",
             {{"01:49:00", "down switch"}},
             "01:55:00",
             {"01:49 unreachable ap1", "01:49 unreachable ap2", "01:49 sound switch.wav",
              "01:49 mail switch@example.org", "01:49 failed switch"}},
        Case{"onlyTheChildDown",
             {{"01:49:00", "down ap1"}},
             "01:55:00",
             {"01:49 sound ap1.wav", "01:49 mail ap1@example.org", "01:49 failed ap1"}},
        // The parent answers first while the child is still down: the child
        // alerts then as failed; the other child answers again.
        Case{"theParentRecoversFirst",
             {{"01:49:00", "down switch"}, {"01:49:00", "down ap1"}, {"01:52:00", "up switch"}},
             "01:56:00",
             {"01:49 unreachable ap1", "01:49 unreachable ap2", "01:49 sound switch.wav",
              "01:49 mail switch@example.org", "01:49 failed switch", "01:52 answers switch",
              "01:52 answers ap2", "01:52 sound ap1.wav", "01:52 mail ap1@example.org", "01:52 failed ap1"}},
        // The gateway does not answer either: nothing alerts on its own.
        Case{"theGatewayDown",
             {{"01:49:00", "down router"}},
             "01:55:00",
             {"01:49 unreachable ap1", "01:49 unreachable ap2", "01:49 unreachable switch"}},
        // Maintenance 02:00-03:00 and a failure at 02:10: nothing then, one
        // alert at 03:00 while it is still down ...
        Case{"maintenanceHoldsTheFailureUntilItEnds",
             {{"01:49:00", "window ap1"}, {"02:10:00", "down ap1"}},
             "03:05:00",
             {"03:00 sound ap1.wav", "03:00 mail ap1@example.org", "03:00 failed ap1"}},
        // ... and nothing at all when it answers again at 02:50.
        Case{"maintenanceRecoveredBeforeItsEnd",
             {{"01:49:00", "window ap1"}, {"02:10:00", "down ap1"}, {"02:50:00", "up ap1"}},
             "03:05:00",
             {}},
        // An acknowledgement lasts until the target answers again: the next
        // failure alerts once more (its e-mail latched by the first).
        Case{"acknowledgeIsClearedByTheRecovery",
             {{"01:49:00", "down ap1"},
              {"01:50:00", "ack ap1"},
              {"01:51:00", "up ap1"},
              {"01:53:00", "down ap1"}},
             "01:56:00",
             {"01:49 sound ap1.wav", "01:49 mail ap1@example.org", "01:49 failed ap1", "01:51 answers ap1",
              "01:53 sound ap1.wav", "01:53 failed ap1"}},
        Case{"aMuteHoldsTheFailureUntilItEnds",
             {{"01:49:00", "mute15 ap1"}, {"01:50:00", "down ap1"}},
             "02:10:00",
             {"02:04 sound ap1.wav", "02:04 mail ap1@example.org", "02:04 failed ap1"}}),
    [](const auto& param) { return std::string(param.param.name); });

// The path and the children behind it reach the parent's e-mail; each
// target keeps where its path ended.
TEST_F(AlertSchedulerTest, TheParentsMailTellsWhereThePathEndsAndWhoIsBehindIt) {
  scheduler.OnRunStop();
  RunUntil(At("01:49:00"));
  Do("down switch");
  RunUntil(At("01:51:00"));
  ASSERT_EQ(log.mails.size(), 1U);
  EXPECT_EQ(log.mails[0],
            "IP Address:      198.18.2.1\r\nDescription:     switch\r\nURL:             (not defined)\r\n"
            "Path:            no answer beyond 198.18.1.254, hop 1\r\n"
            "Unreachable:     ap1, 198.18.2.11\r\nUnreachable:     ap2, 198.18.2.12\r\n");
  const CTarget& ap1 = Named("ap1");
  EXPECT_EQ(ap1.m_alert.eStatus, AlertStatus::unreachable);
  EXPECT_EQ(ap1.m_alert.nBehindTarget, Named("switch").m_nId);
  EXPECT_TRUE(ap1.m_alert.path.bProbed);
  EXPECT_EQ(ap1.m_alert.path.nLastHop, 1);
  EXPECT_EQ(ap1.m_alert.path.lastHopAddr.ToString(), ROUTER);
  EXPECT_EQ(Named("switch").m_alert.eStatus, AlertStatus::failed);
}

// One probe per failure: the bad pings in failure mode probe nothing more,
// and the next failure probes again.
TEST_F(AlertSchedulerTest, APathIsProbedOncePerFailure) {
  CTarget& ap1 = Named("ap1");
  ap1.m_nTtl = 8;
  scheduler.OnRunStop();
  const auto probes = [&] {
    size_t n = 0;
    for (size_t i = 0; i < transport.m_sentTo.size(); ++i)
      n += transport.m_sentTo[i] == FakeIcmpTransport::Addr("198.18.2.11") && transport.m_sentTtl[i] == 1 ? 1
                                                                                                          : 0;
    return n;
  };
  RunUntil(At("01:49:00"));
  Do("down ap1");
  RunUntil(At("01:55:00"));
  EXPECT_EQ(probes(), 1U);
  Do("up ap1");
  RunUntil(At("01:57:00"));
  Do("down ap1");
  RunUntil(At("01:59:00"));
  EXPECT_EQ(probes(), 2U);
}

// A link that bounces every other minute: its first failures alert as
// usual, then one notice says that it flaps and the bounces tell nothing;
// once it is steady again one notice says so, and that is its recovery.
TEST_F(AlertSchedulerTest, AFlappingTargetIsToldOnceWhenItStartsAndOnceWhenItStops) {
  CTarget& ap1 = Named("ap1");
  ap1.m_nBadPingsForFail = 1;
  ap1.m_nGoodPingsToResume = 1;
  scheduler.OnRunStop();
  int64_t t = At("01:49:00");
  const auto bounce = [&] {
    RunUntil(t + 20);
    Do("down ap1");
    RunUntil(t + 45);
    Do("up ap1");
    t += 120;
  };
  for (int i = 0; i < 5 && !ap1.m_alert.flap.IsFlapping(); ++i) bounce();
  ASSERT_TRUE(ap1.m_alert.flap.IsFlapping()) << ap1.m_alert.flap.Percent();
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back().substr(6), "flapping ap1 started");
  EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "01:49 failed ap1"), log.lines.end())
      << "the first failure alerted as usual";
  const size_t nTold = log.lines.size();
  for (int i = 0; i < 4; ++i) bounce();
  EXPECT_EQ(log.lines.size(), nTold) << "nothing while it flaps";
  RunUntil(t + 30 * 60);
  ASSERT_FALSE(ap1.m_alert.flap.IsFlapping());
  EXPECT_EQ(log.lines.size(), nTold + 1);
  EXPECT_EQ(log.lines.back().substr(6), "flapping ap1 stopped up");
}

}  // namespace
