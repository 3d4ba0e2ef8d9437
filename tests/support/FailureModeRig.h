#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/alerts/FailureEmail.h"
#include "engine/alerts/MapiMail.h"
#include "engine/alerts/ProgramMailer.h"
#include "engine/monitor/Scheduler.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeIcmpTransport.h"
#include "tests/support/FakeSoundPlayer.h"
#include "tests/support/PostedCalls.h"

// A scheduler on the fake network with one target at 127.0.0.1, for tests of
// what entering failure mode sets off: its mailer sends the real failure
// e-mail through a given mail program on a worker thread and posts the
// outcome to the test's thread (calls), and its sound player notes the plays.
class FailureModeRig {
 protected:
  struct QuietHost final : IMonitorHost {
    void UpdateButtons() override {}
    void RefreshList() override {}
    void MonitoringChanged(bool) override {}
  };

  // The target, enabled, with a 1 s time-out, 5 s rates, one good ping to
  // resume and the e-mail alert on to ops@example.org.  The caller sets what
  // else it needs, then starts the scheduler (scheduler.OnRunStop()).
  CTarget& AddTarget(int nBadPingsForFail) {
    auto target = std::make_unique<CTarget>(clock);
    target->m_strIpAddress = "127.0.0.1";
    target->m_bEnabled = true;
    target->m_nMaxReplyTime = 1;
    target->m_nPingRate = 5;
    target->m_nFailPingRate = 5;
    target->m_nBadPingsForFail = nBadPingsForFail;
    target->m_nGoodPingsToResume = 1;
    target->m_bSendEmail = true;
    target->m_strEmail = "ops@example.org";
    targets.m_pTargets[0] = std::move(target);
    targets.m_nTargets = 1;
    return targets[0];
  }

  CTarget& Target() { return targets[0]; }
  // Pings the target with outcome until its mode is bFailMode.
  void PingUntilFailMode(bool bFailMode, FakeIcmpTransport::Outcome outcome) {
    for (int i = 0; i < 200 && Target().m_bFailMode != bFailMode; ++i) {
      if (transport.m_outcomes.empty()) transport.m_outcomes.push_back(outcome);
      pinger.RunUntil(clock.m_nowNs + MONITOR_TICK_MS * 1000000LL);
      scheduler.MonitorTick();
    }
    ASSERT_EQ(Target().m_bFailMode, bFailMode);
  }
  // Enters failure mode and, when an e-mail went to the mail program, waits
  // for its outcome.
  void EnterFailureMode() {
    PingUntilFailMode(true, FakeIcmpTransport::Outcome::Silence());
    WaitForMail();
  }
  void LeaveFailureMode() { PingUntilFailMode(false, FakeIcmpTransport::Outcome::Reply(3)); }
  // Runs the posted outcomes until the target's e-mail is no longer pending.
  void WaitForMail() {
    ASSERT_TRUE(calls.RunUntil([this] { return !Target().m_bEmailPending; })) << "no mail outcome came";
  }

  FakeClock clock;
  FakeIcmpTransport transport{clock};
  CPinger pinger{transport, clock};
  FakeSoundPlayer sound;
  std::string program;  // the mail program
  PostedCalls calls;    // the outcomes the mailer posts to this thread
  ProgramMailer mailer{[this] { return CheckMailProgram(program); }, clock, calls.Poster()};
  QuietHost host;
  NoAlertNotices notices;
  TargetList targets;
  CScheduler scheduler{targets, pinger, clock, sound, mailer, notices, host};
};
