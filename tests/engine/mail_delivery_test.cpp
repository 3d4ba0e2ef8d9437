#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

// A TCP port on 127.0.0.1 that accepts connections and never says a word:
// an SMTP client connected to it waits for the greeting for ever.
class SilentListener {
 public:
  SilentListener() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_fd, 4) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      return;
    }
    m_nPort = ntohs(addr.sin_port);
  }
  ~SilentListener() {
    if (m_fd >= 0) close(m_fd);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int Port() const { return m_nPort; }

 private:
  int m_fd = -1;
  int m_nPort = 0;
};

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
  EXPECT_TRUE(mail.Send(m));
  const std::vector<ReceivedMail> mails = server.Messages();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rcptTos, (std::vector<std::string>{"ops@example.org", "audit@example.org"}));
  EXPECT_EQ(mails[0].content.find("audit@"), std::string::npos) << "a BCC recipient shows in the message";
  EXPECT_EQ(Split(mails[0].content).body, "before\r\n.\r\n..\r\nafter\r\n");
}

TEST_F(MailDeliveryTest, AMailProgramThatHangsIsKilledAfterTheBound) {
  SilentListener silent;
  ASSERT_NE(silent.Port(), 0);
  ScratchFolder other("delivery-hang");
  program = WriteMsmtpMailProgram(other, silent.Port());
  mailer.SetSendTimeoutMs(1000);
  EnterFailureMode();
  // The program was killed: nothing was sent, so nothing is latched.
  EXPECT_FALSE(Target().m_bEmailSent);
  EXPECT_FALSE(Target().m_lastMail.bSent);
  EXPECT_TRUE(server.Messages().empty());
}

}  // namespace
