#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/alerts/FailureEmail.h"
#include "engine/alerts/MapiMail.h"
#include "tests/support/FailureModeRig.h"
#include "tests/support/FakeClock.h"
#include "tests/support/SmtpServer.h"

namespace {

// The sender reaps every program it runs, whatever became of it.
void ExpectNoChildLeft() {
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a mail program was left unreaped";
  EXPECT_EQ(errno, ECHILD);
}

// True once process pid has gone (or is only a zombie of another parent).
bool ProcessEnds(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string fields;
    if (!std::getline(stat, fields)) return true;
    const size_t close = fields.rfind(')');
    if (close != std::string::npos && fields.compare(close + 1, 3, " Z ") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A descriptor that this process holds open without close-on-exec, as a
// careless library might: the mail program must not inherit it.
constexpr int STRAY_FD = 47;
struct StrayDescriptor {
  StrayDescriptor() {
    const int fd = open("/dev/null", O_RDONLY);
    dup2(fd, STRAY_FD);
    close(fd);
  }
  ~StrayDescriptor() { close(STRAY_FD); }
};

// Mail programs written by the test as small shell scripts in a scratch folder.
class MailProgramTest : public ::testing::Test {
 protected:
  void TearDown() override { ExpectNoChildLeft(); }

  // Writes the script body as the program "name" and returns its path.
  std::string Program(const std::string& body, const std::string& name = "mail-program") {
    return dir.Write(name, "#!/bin/sh\n" + body, 0755);
  }
  // Records each run, its arguments one a line, its standard input and
  // whether it inherited the stray descriptor; exits 0.
  std::string RecordingProgram(const std::string& name = "mail-program") {
    return Program(Body("echo run >> {{runs}}\n"
                        "printf '%s\\n' \"$@\" > {{args}}\n"
                        "cat > {{stdin}}\n"
                        "if [ -e /proc/$$/fd/47 ]; then echo leaked > {{leak}}; fi\n"),
                   name);
  }
  // Replaces each {{name}} by the quoted path of that file in the scratch folder.
  std::string Body(std::string body) const {
    for (size_t at = body.find("{{"); at != std::string::npos; at = body.find("{{", at)) {
      const size_t end = body.find("}}", at);
      const std::string quoted = "'" + dir.File(body.substr(at + 2, end - at - 2)) + "'";
      body.replace(at, end + 2 - at, quoted);
      at += quoted.size();
    }
    return body;
  }
  int Runs() const { return static_cast<int>(dir.Read("runs").size() / 4); }

  static CMapiMessage Message() {
    CMapiMessage m;
    m.m_To = {"ops@example.org"};
    m.m_strSubject = "Quillmere Target Failure";
    m.m_strBody = "line one\r\n";
    return m;
  }

  ScratchFolder dir{"mail"};
  FakeClock clock;
  ScopedCurrentClock useClock{clock};
};

// The failure e-mail's text, exactly.
TEST(FailureEmailText, ComposesSubjectAndBodyFromTheTarget) {
  struct Row {
    const char* name;
    const char* ip;
    const char* description;
    const char* url;
    const char* body;
  };
  const Row rows[] = {
      {"all fields", "127.0.0.9", "Roof AP north", "ap1.example.org",
       "IP Address:      127.0.0.9\r\nDescription:     Roof AP north\r\nURL:             "
       "ap1.example.org\r\n"},
      {"no description or URL", "127.0.0.9", "", "",
       "IP Address:      127.0.0.9\r\nDescription:     (not defined)\r\nURL:             (not defined)\r\n"},
      {"no IP address", "", "Roof AP north", "ap1.example.org",
       "IP Address:      \r\nDescription:     Roof AP north\r\nURL:             ap1.example.org\r\n"},
      // Texts stored by other systems in Windows-1252 arrive as the UTF-8 the
      // message declares; UTF-8 texts stay as they are.
      {"Windows-1252 texts", "127.0.0.9",
       "Caf\xe9 \x96 Stra\xdf"
       "e",
       "b\xfcro.example.org",
       "IP Address:      127.0.0.9\r\nDescription:     Caf\u00e9 \u2013 Stra\u00dfe\r\n"
       "URL:             b\u00fcro.example.org\r\n"},
      {"UTF-8 texts", "127.0.0.9", "Caf\u00e9 \u2013 Stra\u00dfe", "",
       "IP Address:      127.0.0.9\r\nDescription:     Caf\u00e9 \u2013 Stra\u00dfe\r\n"
       "URL:             (not defined)\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CTarget target;
    target.m_strEmail = "ops@example.org";
    target.m_strIpAddress = row.ip;
    target.m_strDescription = row.description;
    target.m_strUrl = row.url;
    const CMapiMessage m = ComposeFailureEmail(target);
    EXPECT_EQ(m.m_To, std::vector<std::string>{"ops@example.org"});
    EXPECT_TRUE(m.m_CC.empty() && m.m_BCC.empty() && m.m_Attachments.empty());
    EXPECT_EQ(m.m_strSubject, "Quillmere Target Failure");
    EXPECT_EQ(m.m_strBody, row.body);
  }
}

TEST_F(MailProgramTest, MailProgramSettingBecomesAPath) {
  const std::string sendmail = Program("exit 0\n", "sendmail");
  const std::string notExecutable = dir.Write("plain", "", 0644);
  const std::string missing = dir.File("missing");
  ScratchFolder other("mail-path");
  other.Write("sendmail", "#!/bin/sh\n", 0644);  // on the search path but not executable
  struct Row {
    const char* name;
    std::string setting;
    std::string defaultProgram;
    std::string searchPath;
    std::string expected;
  };
  const Row rows[] = {
      {"a setting stands as it is", "/opt/mail/bin/sendmail", sendmail, dir.Path(), "/opt/mail/bin/sendmail"},
      {"default program", "", sendmail, "", sendmail},
      {"default missing: sendmail on the path", "", missing, other.Path() + ":relative:" + dir.Path(),
       sendmail},
      {"default not executable, nothing on the path", "", notExecutable, other.Path(), ""},
      {"relative folders are not searched", "", missing, "::.", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(MailProgramPath(row.setting, row.defaultProgram, row.searchPath.c_str()), row.expected);
  }
}

TEST_F(MailProgramTest, AvailableOnlyWithAnExecutableProgram) {
  struct Row {
    const char* name;
    std::string path;
    bool bAvailable;
  };
  const Row rows[] = {
      {"no setting found", "", false},
      {"missing", dir.File("missing"), false},
      {"a folder", dir.Path(), false},
      {"not executable", dir.Write("plain", "#!/bin/sh\nexit 0\n", 0644), false},
      {"executable", RecordingProgram(), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsMailAvailable(row.path), row.bAvailable);
    CMapiMail mail(row.path);
    EXPECT_EQ(mail.IsAvailable(), row.bAvailable);
    EXPECT_EQ(mail.Logon(), row.bAvailable);
    EXPECT_EQ(mail.Send(Message()), row.bAvailable);
    EXPECT_EQ(mail.Logoff(), row.bAvailable);
    EXPECT_FALSE(mail.Logoff());
    EXPECT_FALSE(mail.Send(Message())) << "Send needs a session";
  }
  EXPECT_EQ(Runs(), 1);
}

TEST_F(MailProgramTest, ResolveNameLeavesRecipientsAsTyped) {
  CMapiMail mail(RecordingProgram());
  std::string resolved = "untouched";
  EXPECT_FALSE(mail.ResolveName("Operations", resolved));
  EXPECT_EQ(resolved, "untouched");
}

TEST_F(MailProgramTest, SendsOneMessageToTheProgramsStandardInput) {
  CMapiMessage m;
  m.m_To = {"ops@example.org", "Night Shift <night@example.org>"};
  m.m_CC = {"cc@example.org"};
  m.m_BCC = {"hidden@example.org"};
  m.m_strSubject = "Quillmere Target Failure";
  m.m_strBody = "Größe: 5\r\n.\r\nlast line";
  StrayDescriptor stray;
  CMapiMail mail(RecordingProgram());
  ASSERT_TRUE(mail.Logon());
  EXPECT_TRUE(mail.Send(m));
  EXPECT_EQ(dir.Read("args"),
            "-i\n--\nops@example.org\nNight Shift <night@example.org>\ncc@example.org\n"
            "hidden@example.org\n");
  EXPECT_EQ(dir.Read("stdin"),
            "Date: Tue, 14 Nov 2023 22:13:21 +0000\n"
            "To: ops@example.org, Night Shift <night@example.org>\n"
            "Cc: cc@example.org\n"
            "Subject: Quillmere Target Failure\n"
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=UTF-8\n"
            "Content-Transfer-Encoding: 8bit\n"
            "\n"
            "Größe: 5\n.\nlast line\n");
  EXPECT_FALSE(dir.Exists("leak")) << "the mail program inherited a descriptor";
}

TEST(MailMessageText, DateIsInLocalTimeWithItsOffset) {
  struct Row {
    int32_t offset;
    const char* date;
  };
  const Row rows[] = {{0, "Tue, 14 Nov 2023 22:13:21 +0000"},
                      {19800, "Wed, 15 Nov 2023 03:43:21 +0530"},
                      {-12600, "Tue, 14 Nov 2023 18:43:21 -0330"}};
  for (const Row& row : rows) {
    const std::string text = CMapiMail::FormatMessage(CMapiMessage{}, 1700000001, row.offset);
    EXPECT_EQ(text.substr(0, text.find('\n')), std::string("Date: ") + row.date);
  }
}

TEST(MailMessageText, SubjectCannotAddHeaders) {
  CMapiMessage m;
  m.m_To = {"ops@example.org"};
  static constexpr char SUBJECT[] = "Down\r\nBcc: intruder@example.org\n\0X";
  m.m_strSubject.assign(SUBJECT, sizeof SUBJECT - 1);
  const std::string text = CMapiMail::FormatMessage(m, 1700000001, 0);
  const std::string headers = text.substr(0, text.find("\n\n") + 1);
  EXPECT_NE(headers.find("\nSubject: Down  Bcc: intruder@example.org  X\n"), std::string::npos) << headers;
  EXPECT_EQ(headers.find("\nBcc:"), std::string::npos) << headers;
}

TEST_F(MailProgramTest, RefusedMessagesRunNothing) {
  struct Row {
    const char* name;
    std::function<void(CMapiMessage&)> change;
  };
  const Row rows[] = {
      {"empty To", [](CMapiMessage& m) { m.m_To = {""}; }},
      {"option as To", [](CMapiMessage& m) { m.m_To = {"-oQ/tmp/queue"}; }},
      {"option as CC", [](CMapiMessage& m) { m.m_CC = {"-t"}; }},
      {"header in To", [](CMapiMessage& m) { m.m_To = {"ops@example.org\r\nBcc: intruder@example.org"}; }},
      {"LF in BCC", [](CMapiMessage& m) { m.m_BCC = {"ops@example.org\n"}; }},
      {"NUL in CC", [](CMapiMessage& m) { m.m_CC = {std::string("ops@example.org\0-t", 18)}; }},
      {"no recipient", [](CMapiMessage& m) { m.m_To.clear(); }},
      {"attachment", [](CMapiMessage& m) { m.m_Attachments = {"/etc/hostname"}; }},
  };
  CMapiMail mail(RecordingProgram());
  ASSERT_TRUE(mail.Logon());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CMapiMessage m = Message();
    row.change(m);
    EXPECT_FALSE(mail.Send(m));
  }
  EXPECT_EQ(Runs(), 0);
  EXPECT_TRUE(mail.Send(Message())) << "the session survives refused messages";
}

// Programs that fail, vanish or hang: each send fails, the process survives
// (no SIGPIPE), and nothing is left running or unreaped.
TEST_F(MailProgramTest, FailingProgramsAreFailedSends) {
  struct Row {
    const char* name;
    const char* script;
    size_t bodyBytes;
  };
  const Row rows[] = {
      {"exits 1", "cat > /dev/null\nexit 1\n", 100},
      {"killed by a signal", "cat > /dev/null\nkill -9 $$\n", 100},
      {"leaves without reading", "exit 0\n", 4 << 20},
      {"hangs without reading", "sleep 300 &\necho $! > {{sleeper}}\nwait\n", 4 << 20},
      {"hangs after reading", "cat > /dev/null\nsleep 300 &\necho $! > {{sleeper}}\nwait\n", 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::remove(dir.File("sleeper").c_str());
    CMapiMail mail(Program(Body(row.script)), 1000);
    ASSERT_TRUE(mail.Logon());
    CMapiMessage m = Message();
    m.m_strBody.assign(row.bodyBytes, 'x');
    EXPECT_FALSE(mail.Send(m));
    // What the hanging program started dies with it.
    if (dir.Exists("sleeper")) {
      EXPECT_TRUE(ProcessEnds(std::atoi(dir.Read("sleeper").c_str())));
    }
    ExpectNoChildLeft();
  }
}

// The failure e-mail on the scheduler's road: a target entering failure mode
// while its host sends the e-mail through the mail program.
class FailureAlertTest : public MailProgramTest, protected FailureModeRig {
 protected:
  using FailureModeRig::clock;

  void SetUp() override {
    CTarget& target = AddTarget(1);
    target.m_bPlayWav = true;
    target.m_strWavFile = "/usr/share/sounds/alarm.wav";
    mailer.SetSendTimeoutMs(2000);
    scheduler.OnRunStop();
  }
};

TEST_F(FailureAlertTest, WithoutAnAddressNothingHappens) {
  program = RecordingProgram();
  Target().m_strEmail.clear();
  EnterFailureMode();
  EXPECT_EQ(Runs(), 0);
  EXPECT_FALSE(Target().m_bEmailSent);
  EXPECT_EQ(sound.played, 1);
}

TEST_F(FailureAlertTest, MissingProgramLeavesTheLatchClearForTheNextEntry) {
  program = dir.File("sendmail");
  EnterFailureMode();
  EXPECT_FALSE(Target().m_bEmailSent);

  RecordingProgram("sendmail");  // installed meanwhile
  LeaveFailureMode();
  EnterFailureMode();
  EXPECT_TRUE(Target().m_bEmailSent);
  EXPECT_EQ(Runs(), 1);
  EXPECT_EQ(dir.Read("args"), "-i\n--\nops@example.org\n");
  const std::string text = dir.Read("stdin");
  EXPECT_NE(text.find("\nTo: ops@example.org\nSubject: Quillmere Target Failure\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\n\nIP Address:      127.0.0.1\nDescription:     (not defined)\n"), std::string::npos)
      << text;
}

TEST_F(FailureAlertTest, FailedSendLeavesTheLatchClearSoTheNextEntryTriesAgain) {
  struct Row {
    const char* name;
    const char* script;
    const char* email;
  };
  const Row rows[] = {
      {"program exits 1", "echo run >> {{runs}}\ncat > /dev/null\nexit 1\n", "ops@example.org"},
      {"recipient refused", "echo run >> {{runs}}\nexit 0\n", "-oQ/tmp/queue"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::remove(dir.File("runs").c_str());
    program = Program(Body(row.script));
    Target().m_strEmail = row.email;
    Target().m_bEmailSent = false;
    EnterFailureMode();
    EXPECT_FALSE(Target().m_bEmailSent);
    EXPECT_FALSE(Target().m_lastMail.bSent);
    LeaveFailureMode();
    EnterFailureMode();
    EXPECT_EQ(Runs(), row.email[0] == '-' ? 0 : 2) << "the second entry tries again";
    LeaveFailureMode();
  }
}

TEST_F(FailureAlertTest, SecondEntrySendsNoEmailUntilResetButPlaysAgain) {
  program = RecordingProgram();
  EnterFailureMode();
  EXPECT_EQ(Runs(), 1);
  EXPECT_TRUE(Target().m_bEmailSent);

  LeaveFailureMode();
  EnterFailureMode();
  EXPECT_EQ(Runs(), 1);
  EXPECT_EQ(sound.played, 2);

  Target().m_bEmailSent = false;  // the Rst button
  LeaveFailureMode();
  EnterFailureMode();
  EXPECT_EQ(Runs(), 2);
  EXPECT_EQ(sound.played, 3);
}

}  // namespace
