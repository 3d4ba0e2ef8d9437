#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/alerts/FailureEmail.h"
#include "engine/alerts/MapiMail.h"
#include "tests/support/FailureModeRig.h"
#include "tests/support/SmtpServer.h"

namespace {

// Headers and body of a received message (CR LF lines).
struct Parts {
  std::vector<std::string> headers;
  std::string body;
};
Parts Split(const std::string& content) {
  Parts parts;
  const size_t end = content.find("\r\n\r\n");
  if (end == std::string::npos) return parts;
  for (size_t at = 0; at < end + 2;) {
    const size_t eol = content.find("\r\n", at);
    parts.headers.push_back(content.substr(at, eol - at));
    at = eol + 2;
  }
  parts.body = content.substr(end + 4);
  return parts;
}

// The processes this one has started and not yet reaped.
std::vector<pid_t> ChildPids() {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid = 0; children >> pid;) pids.push_back(pid);
  }
  return pids;
}

bool HasHeader(const Parts& parts, const std::string& line) {
  for (const std::string& h : parts.headers) {
    if (h == line) return true;
  }
  return false;
}

// A target entering failure mode on the scheduler's road, its e-mail sent by
// Debian's msmtp to an SMTP server on 127.0.0.1.
class MailDeliveryTest : public ::testing::Test, protected FailureModeRig {
 protected:
  void SetUp() override {
    if (!HasMsmtp()) GTEST_SKIP() << "msmtp is not installed (Debian package msmtp)";
    std::string whyNot;
    if (!server.Start(whyNot)) GTEST_SKIP() << whyNot;
    program = WriteMsmtpMailProgram(dir, server.Port());

    CTarget& target = AddTarget(2);
    target.m_strDescription = "Dach-AP Süd – Größe 2";
    target.m_strUrl = "ap2.example.org";
    scheduler.OnRunStop();
  }

  // Every mail program has been reaped: the server is the only child left.
  void TearDown() override {
    if (server.Pid() > 0) {
      EXPECT_EQ(ChildPids(), std::vector<pid_t>{server.Pid()});
    }
  }

  ScratchFolder dir{"delivery"};
  SmtpServer server;
};

TEST_F(MailDeliveryTest, EnteringFailureModeDeliversOneMessage) {
  EnterFailureMode();
  EXPECT_TRUE(Target().m_bEmailSent);
  LeaveFailureMode();
  EnterFailureMode();

  const std::vector<ReceivedMail> mails = server.Messages();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rcptTos, std::vector<std::string>{"ops@example.org"});
  const Parts parts = Split(mails[0].content);
  EXPECT_TRUE(HasHeader(parts, "To: ops@example.org")) << mails[0].content;
  EXPECT_TRUE(HasHeader(parts, "Subject: Quillmere Target Failure")) << mails[0].content;
  EXPECT_TRUE(HasHeader(parts, "Content-Type: text/plain; charset=UTF-8")) << mails[0].content;
  EXPECT_TRUE(HasHeader(parts, "Content-Transfer-Encoding: 8bit")) << mails[0].content;
  // The body's CR LF line ends arrive as composed, and its UTF-8 unchanged.
  EXPECT_EQ(parts.body,
            "IP Address:      127.0.0.1\r\n"
            "Description:     Dach-AP Süd – Größe 2\r\n"
            "URL:             ap2.example.org\r\n");
}

// BCC recipients travel on the envelope only; lines that SMTP treats
// specially (a lone dot, a leading dot) arrive as written.
TEST_F(MailDeliveryTest, BccStaysOffTheMessageAndDotLinesArriveIntact) {
  CMapiMessage m;
  m.m_To = {"ops@example.org"};
  m.m_BCC = {"audit@example.org"};
  m.m_strSubject = "Quillmere Test Message";
  m.m_strBody = "before\r\n.\r\n..\r\nafter\r\n";
  CMapiMail mail(program);
  ASSERT_TRUE(mail.Logon());
  EXPECT_TRUE(mail.Send(m, StillClock()));
  const std::vector<ReceivedMail> mails = server.Messages();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rcptTos, (std::vector<std::string>{"ops@example.org", "audit@example.org"}));
  EXPECT_EQ(mails[0].content.find("audit@"), std::string::npos) << "a BCC recipient shows in the message";
  EXPECT_EQ(Split(mails[0].content).body, "before\r\n.\r\n..\r\nafter\r\n");
}

// msmtp's own failures: the latch stays clear, the outcome holds msmtp's
// exit status and the first line of what it said, and the next entry into
// failure mode tries again.
TEST_F(MailDeliveryTest, RefusedDeliveriesKeepTheLatchClearWithMsmtpsReason) {
  struct Row {
    const char* name;
    bool bClosedPort;        // msmtp talks to a port where nothing listens
    std::string recipient;   // the target's address
    int nExitStatus;         // msmtp's exit status (sysexits.h)
    const char* errorStart;  // the start of msmtp's first error line
  };
  const Row rows[] = {
      {"the server cannot be reached", true, "ops@example.org", 75,
       "msmtp: cannot connect to 127.0.0.1, port "},
      {"the server refuses the recipient", false, std::string(SMTP_REFUSED_PREFIX) + "@example.org", 65,
       "msmtp: recipient address refused@example.org not accepted by the server"},
  };
  ScratchFolder closed("delivery-closed");
  const std::string closedProgram = WriteMsmtpMailProgram(closed, ClosedLoopbackPort());
  const std::string serverProgram = program;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    program = row.bClosedPort ? closedProgram : serverProgram;
    Target().m_strEmail = row.recipient;
    for (int entry = 0; entry < 2; ++entry) {
      Target().m_lastMail = MailOutcome{};  // so that each entry must bring its own
      EnterFailureMode();
      EXPECT_FALSE(Target().m_bEmailSent);
      const MailOutcome& last = Target().m_lastMail;
      EXPECT_FALSE(last.bSent);
      EXPECT_NE(last.tTime, 0);
      EXPECT_EQ(last.nExitStatus, row.nExitStatus);
      EXPECT_TRUE(last.strError.starts_with(row.errorStart)) << last.strError;
      EXPECT_EQ(last.strError.find('\n'), std::string::npos) << "more than the first line";
      LeaveFailureMode();
    }
  }
  EXPECT_TRUE(server.Messages().empty());

  // With the server back the next entry delivers, and latches.
  program = serverProgram;
  Target().m_strEmail = "ops@example.org";
  EnterFailureMode();
  EXPECT_TRUE(Target().m_bEmailSent);
  EXPECT_TRUE(Target().m_lastMail.bSent);
  EXPECT_EQ(Target().m_lastMail.nExitStatus, 0);
  EXPECT_EQ(Target().m_lastMail.strError, "");
  EXPECT_EQ(server.Messages().size(), 1u);
}

// A server that accepts the connection and never answers: the pass that
// raised the e-mail returns at once, the scheduler goes on pinging while
// msmtp waits, and at the bound msmtp is killed and the send has failed.
TEST_F(MailDeliveryTest, AMailProgramThatHangsIsKilledAfterTheBoundWhileMonitoringGoesOn) {
  SilentListener silent;
  ASSERT_NE(silent.Port(), 0);
  ScratchFolder other("delivery-hang");
  program = WriteMsmtpMailProgram(other, silent.Port());
  mailer.SetSendTimeoutMs(1000);
  PingUntilFailMode(true, FakeIcmpTransport::Outcome::Silence());
  EXPECT_TRUE(Target().m_bEmailPending);
  EXPECT_EQ(mailer.Pending(), 1u);
  const uint32_t pingsBefore = Target().m_nTotalPings;
  for (int i = 0; i < 200; ++i) {
    transport.m_outcomes.push_back(FakeIcmpTransport::Outcome::Silence());
    pinger.RunUntil(clock.m_nowNs + MONITOR_TICK_MS * 1000000LL);
    scheduler.MonitorTick();
  }
  EXPECT_GT(Target().m_nTotalPings, pingsBefore) << "monitoring waited for the mail program";
  EXPECT_TRUE(Target().m_bEmailPending) << "the outcome must come through the posted calls";

  WaitForMail();
  // The program was killed: nothing was sent, so nothing is latched.
  EXPECT_FALSE(Target().m_bEmailSent);
  EXPECT_FALSE(Target().m_lastMail.bSent);
  EXPECT_EQ(Target().m_lastMail.nExitStatus, -1);
  EXPECT_EQ(Target().m_lastMail.strError, "The mail program did not finish within 1 second and was stopped.");
  EXPECT_TRUE(server.Messages().empty());
}

}  // namespace
