/*
 * Runs small shell scripts in place of a real mail program and judges the mail code by the files
 * those scripts leave in a scratch folder. The checks build up from the text of the failure e-mail
 * and the choice of a program, through sends that block the caller, to a mailer that works off the
 * caller's thread and reports back through posted calls. The last group drives the whole chain
 * from a target that enters failure mode. Tests on the shared fixture end with a check that no
 * child process is left, so each send must have reaped its program by then.
 */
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
#include "engine/alerts/MailProcess.h"
#include "engine/alerts/MapiMail.h"
#include "engine/alerts/ProgramMailer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FailureModeRig.h"
#include "tests/support/FakeClock.h"
#include "tests/support/PostedCalls.h"
#include "tests/support/ScratchFolder.h"

namespace {

// The sender reaps every program it runs, whatever became of it.
void ExpectNoChildLeft() {
  // Cleared first so that ECHILD below can only come from this waitpid. With WNOHANG the call
  // gives 0 while a child still runs and a pid for one that has ended unreaped, so -1 with ECHILD
  // is the one result that means no child at all.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a mail program was left unreaped";
  EXPECT_EQ(errno, ECHILD);
}

// A descriptor that this process holds open without close-on-exec, as a
// careless library might: the mail program must not inherit it.
constexpr int STRAY_FD = 47;
struct StrayDescriptor {
  StrayDescriptor() {
    const int fd = open("/dev/null", O_RDONLY);
    // The copy made by dup2 never carries close-on-exec, so it would pass through exec into a mail
    // program unless the sender closes it. Closing the first descriptor leaves the copy open. The
    // recording script spells the number 47 out in its text, so the two must change together.
    dup2(fd, STRAY_FD);
    close(fd);
  }
  ~StrayDescriptor() { close(STRAY_FD); }
};

// Mail programs written by the test as small shell scripts in a scratch folder.
class MailProgramTest : public ::testing::Test {
 protected:
  // Runs for the derived fixtures too, and before their members are destroyed, so a mailer held by
  // the fixture must have reaped its programs without help from its destructor.
  void TearDown() override { ExpectNoChildLeft(); }

  // Writes the script body as the program "name" and returns its path.
  std::string Program(const std::string& body, const std::string& name = "mail-program") {
    // Writing under a name again replaces the earlier script, so tests that need several programs
    // at once give each its own name.
    return dir.Write(name, "#!/bin/sh\n" + body, 0755);
  }
  // Records each run, its arguments one a line, its standard input and
  // whether it inherited the stray descriptor; exits 0.
  std::string RecordingProgram(const std::string& name = "mail-program") {
    // Runs are appended while args and stdin are overwritten, so those two show the latest run
    // only. The leak file appears only if the shell finds descriptor 47 open in itself.
    return Program(Body("echo run >> {{runs}}\n"
                        "printf '%s\\n' \"$@\" > {{args}}\n"
                        "cat > {{stdin}}\n"
                        "if [ -e /proc/$$/fd/47 ]; then echo leaked > {{leak}}; fi\n"),
                   name);
  }
  // Replaces each {{name}} by the quoted path of that file in the scratch folder.
  std::string Body(std::string body) const {
    // In "echo run >> {{runs}}" the braces open at 12 and close at 18, so the name is the 4
    // characters from 14 and 8 characters are replaced. The search goes on behind the inserted
    // path, which is therefore never expanded itself. Every opening pair needs its closing pair.
    for (size_t at = body.find("{{"); at != std::string::npos; at = body.find("{{", at)) {
      const size_t end = body.find("}}", at);
      // The single quotes keep the path one shell word even if it holds spaces.
      const std::string quoted = "'" + dir.File(body.substr(at + 2, end - at - 2)) + "'";
      body.replace(at, end + 2 - at, quoted);
      at += quoted.size();
    }
    return body;
  }
  // Each run appends "run" and a newline, 4 bytes, so a file of 8 bytes means two runs. Tests that
  // expect 0 count on a file that was never written reading as empty.
  int Runs() const { return static_cast<int>(dir.Read("runs").size() / 4); }

  // A message that is accepted as it stands, so a test that changes one field knows that this
  // field caused a refusal.
  static CMapiMessage Message() {
    CMapiMessage m;
    m.m_To = {"ops@example.org"};
    m.m_strSubject = "Quillmere Target Failure";
    m.m_strBody = "line one\r\n";
    return m;
  }

  ScratchFolder dir{"mail"};
  // A fixture that also brings a clock from its rig has to say which one it means, as
  // FailureAlertTest does with its using declaration.
  FakeClock clock;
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
  // The Windows-1252 literal is split after \xdf because a hex escape takes in every hex digit
  // that follows, and the "e" of the word would become part of it. An empty description or URL
  // reads "(not defined)", while an empty IP address leaves the rest of its line blank.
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
    CTarget target{StillClock()};
    target.m_strEmail = "ops@example.org";
    target.m_strIpAddress = row.ip;
    target.m_strDescription = row.description;
    target.m_strUrl = row.url;
    const CMapiMessage m = ComposeFailureEmail(target);
    EXPECT_EQ(m.m_To, std::vector<std::string>{"ops@example.org"});
    // The target's address goes into To alone, so nothing may turn up in the other lists.
    EXPECT_TRUE(m.m_CC.empty() && m.m_BCC.empty() && m.m_Attachments.empty());
    EXPECT_EQ(m.m_strSubject, "Quillmere Target Failure");
    EXPECT_EQ(m.m_strBody, row.body);
  }
}

TEST_F(MailProgramTest, MailProgramSettingBecomesAPath) {
  // This is the only sendmail that can be run, and it serves both as the default program and as
  // what the path search should find.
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
  // The first row has a usable default and a usable search path, and the setting still wins
  // without being looked up. The third passes over a sendmail without execute permission and a
  // relative folder before it reaches the right one. In "::." two entries are empty and one is a
  // dot; a shell would take them as the current folder, but here they yield no program.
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
  // The folder row matters because folders usually carry execute permission, so a test of
  // permission alone would take one for a program.
  const Row rows[] = {
      {"no setting found", "", false},
      {"missing", dir.File("missing"), false},
      {"a folder", dir.Path(), false},
      {"not executable", dir.Write("plain", "#!/bin/sh\nexit 0\n", 0644), false},
      {"executable", RecordingProgram(), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The free function, the object and each step of a session must agree. Without a program Logon
    // fails, and Send and Logoff then fail for want of a session. After a successful Logoff the
    // session is gone, so a second Logoff and a late Send fail even where the program is fine.
    EXPECT_EQ(IsMailAvailable(row.path), row.bAvailable);
    CMapiMail mail(row.path);
    EXPECT_EQ(mail.IsAvailable(), row.bAvailable);
    EXPECT_EQ(mail.Logon(), row.bAvailable);
    EXPECT_EQ(mail.Send(Message(), clock), row.bAvailable);
    EXPECT_EQ(mail.Logoff(), row.bAvailable);
    EXPECT_FALSE(mail.Logoff());
    EXPECT_FALSE(mail.Send(Message(), clock)) << "Send needs a session";
  }
  // Only the executable row may run anything, and only once: the Send after Logoff must not have
  // reached the program.
  EXPECT_EQ(Runs(), 1);
}

// What the "Mail Program" setting leads to, and the reason the outcome and
// the "CAN'T COMPLY" box give when it leads nowhere.
TEST_F(MailProgramTest, ProgramChoiceSaysWhyNoMailCanGo) {
  const std::string executable = RecordingProgram();
  const std::string plain = dir.Write("plain", "#!/bin/sh\nexit 0\n", 0644);
  const std::string missing = dir.File("missing");
  struct Row {
    const char* name;
    MailProgramChoice choice;
    MailProgramState state;
    std::string problem;
  };
  // A missing default gives the state none and names no path, since nobody chose that path. A
  // setting that leads nowhere is reported with its path and is not replaced by a default. The
  // choices are made while the table is built, so the files must exist before it.
  const Row rows[] = {
      {"an executable setting", ChooseMailProgram(executable), MailProgramState::available, ""},
      {"no setting and no sendmail", ChooseMailProgram("", missing, ""), MailProgramState::none,
       "No mail program is installed."},
      {"no setting, the default", ChooseMailProgram("", executable, ""), MailProgramState::available, ""},
      {"a setting that names nothing", ChooseMailProgram(missing), MailProgramState::missing,
       "The mail program " + missing + " does not exist."},
      {"a setting that names a plain file", ChooseMailProgram(plain), MailProgramState::notExecutable,
       "The mail program " + plain + " is not an executable file."},
      {"a setting that names a folder", CheckMailProgram(dir.Path()), MailProgramState::notExecutable,
       "The mail program " + dir.Path() + " is not an executable file."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.choice.state, row.state);
    EXPECT_EQ(MailProgramProblem(row.choice), row.problem);
  }
}

TEST_F(MailProgramTest, ResolveNameLeavesRecipientsAsTyped) {
  CMapiMail mail(RecordingProgram());
  // Starts with a marker so that any write to the output shows, even one of an empty string.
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
  // Covers three things at once: UTF-8 text, a line with a lone dot, and a last line without a
  // line end. The program should get LF line ends and a closing newline.
  m.m_strBody = "Größe: 5\r\n.\r\nlast line";
  // Has to be open before Send starts the program, or there would be nothing to inherit.
  StrayDescriptor stray;
  CMapiMail mail(RecordingProgram());
  ASSERT_TRUE(mail.Logon());
  EXPECT_TRUE(mail.Send(m, clock));
  // With -i a lone dot does not end the message, and -- ends the options, so what follows can only
  // be recipients. Each recipient is one argument even with spaces in it. The BCC address appears
  // here but not in the headers checked next.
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
  // 1700000001 is 22:13:21 UTC. 19800 seconds are 5 h 30 min, which moves the time past midnight
  // and changes both weekday and date. -12600 seconds are 3 h 30 min behind, and must print as
  // -0330, with the sign applied to hours and minutes together.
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
  // The length is passed because the text holds a NUL, at which a plain C string assignment would
  // stop. The 1 taken off drops only the literal's own terminator.
  m.m_strSubject.assign(SUBJECT, sizeof SUBJECT - 1);
  const std::string text = CMapiMail::FormatMessage(m, 1700000001, 0);
  // Keeps the newline of the last header, so that a search for a whole line between newlines also
  // works for that one.
  const std::string headers = text.substr(0, text.find("\n\n") + 1);
  // CR, LF and NUL each become one space, hence the two spaces before "Bcc:" and before "X". The
  // injected text stays visible inside the subject but no longer starts a line.
  EXPECT_NE(headers.find("\nSubject: Down  Bcc: intruder@example.org  X\n"), std::string::npos) << headers;
  EXPECT_EQ(headers.find("\nBcc:"), std::string::npos) << headers;
}

TEST_F(MailProgramTest, RefusedMessagesRunNothing) {
  struct Row {
    const char* name;
    std::function<void(CMapiMessage&)> change;
  };
  // The NUL row gives its length by hand: 15 characters of address, the NUL and "-t" make 18. A
  // program argument ends at its first NUL, so such an address would arrive cut short. An
  // attachment makes the send fail rather than being dropped silently.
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
    EXPECT_FALSE(mail.Send(m, clock));
  }
  // Send reports false for a program that failed as well, so the count is what proves that these
  // messages were turned down before anything was started.
  EXPECT_EQ(Runs(), 0);
  EXPECT_TRUE(mail.Send(Message(), clock)) << "the session survives refused messages";
}

// Programs that fail, vanish or hang: each send fails, the process survives
// (no SIGPIPE), and nothing is left running or unreaped.
TEST_F(MailProgramTest, FailingProgramsAreFailedSends) {
  struct Row {
    const char* name;
    const char* script;
    size_t bodyBytes;
  };
  // 4 << 20 is 4194304 bytes, more than a pipe holds by default, so the sender is still writing
  // when the program leaves or hangs. The 100 byte bodies fit into the pipe, which puts the
  // failure after the write. The background sleep with wait gives the hanging scripts a child of
  // their own.
  const Row rows[] = {
      {"exits 1", "cat > /dev/null\nexit 1\n", 100},
      {"killed by a signal", "cat > /dev/null\nkill -9 $$\n", 100},
      {"leaves without reading", "exit 0\n", 4 << 20},
      {"hangs without reading", "sleep 300 &\necho $! > {{sleeper}}\nwait\n", 4 << 20},
      {"hangs after reading", "cat > /dev/null\nsleep 300 &\necho $! > {{sleeper}}\nwait\n", 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Removed so that a pid noted by an earlier row is not checked again for a script that starts
    // no sleeper.
    std::remove(dir.File("sleeper").c_str());
    // One second is the bound for the whole send, far below the 300 seconds that the hanging
    // scripts would last.
    CMapiMail mail(Program(Body(row.script)), 1000);
    ASSERT_TRUE(mail.Logon());
    CMapiMessage m = Message();
    m.m_strBody.assign(row.bodyBytes, 'x');
    EXPECT_FALSE(mail.Send(m, clock));
    // What the hanging program started dies with it.
    if (dir.Exists("sleeper")) {
      // The sleep is a child of the script and not of this process, so waitpid cannot tell about
      // it. Killing the shell alone would leave it running, which is why its pid is followed here.
      EXPECT_TRUE(WaitUntilProcessEnds(std::atoi(dir.Read("sleeper").c_str())));
    }
    ExpectNoChildLeft();
  }
}

// The mailer that runs the mail program off the caller's thread: each
// outcome comes back through the posted calls, on the test's thread.
class ProgramMailerTest : public MailProgramTest {
 protected:
  // Sends Message() to recipient through the program at path and waits for
  // the outcome.
  MailOutcome SendAndWait(const std::string& path, const std::string& recipient = "ops@example.org",
                          size_t bodyBytes = 0, int timeoutMs = 5000) {
    // The mailer's chooser reads this member, so it must be set before Send.
    program = path;
    mailer.SetSendTimeoutMs(timeoutMs);
    CMapiMessage m = Message();
    m.m_To = {recipient};
    if (bodyBytes > 0) m.m_strBody.assign(bodyBytes, 'x');
    MailOutcome outcome;
    bool bDone = false;
    std::thread::id doneOn;
    // The callback writes to locals of this function, so the outcome has to be run by the wait
    // below, before the function returns.
    mailer.Send(m, [&](const MailOutcome& o) {
      outcome = o;
      bDone = true;
      doneOn = std::this_thread::get_id();
    });
    // Holds even for failures known at once, such as a missing program or a refused address: they
    // too must come back as a posted call, so callers never see done run inside their own Send.
    EXPECT_FALSE(bDone) << "done ran inside Send";
    EXPECT_TRUE(calls.RunUntil([&] { return bDone; }));
    EXPECT_EQ(doneOn, std::this_thread::get_id());
    EXPECT_EQ(mailer.Pending(), 0u);
    return outcome;
  }
  // Waits (a guard, not a bound) until the file name exists in the scratch folder.
  bool WaitForFile(const std::string& name) const {
    // Gives up after 2000 waits of 10 ms, about 20 seconds, and the final look at the file tells
    // whether it came.
    for (int i = 0; i < 2000 && !dir.Exists(name); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return dir.Exists(name);
  }

  std::string program;
  PostedCalls calls;
  // Declared last so that it is destroyed first, while the program path its chooser reads and the
  // queue it posts to still exist.
  ProgramMailer mailer{[this] { return CheckMailProgram(program); }, clock, calls.Poster()};
};

// Every way a send can end, as the outcome tells it: the program's exit
// status and the first line of its error output, or our reason.
TEST_F(ProgramMailerTest, OutcomesTellHowTheProgramEnded) {
  struct Row {
    const char* name;
    std::string path;
    std::string recipient;
    size_t bodyBytes;
    int timeoutMs;
    bool bSent;
    // -1 stands for a program that returned no exit status, because it was killed or never
    // started.
    int nExitStatus;
    std::string error;
    // An exit status other than 0 and -1 is put in front of the error, as in "Exit status 75:
    // ...", or stands alone as "Exit status 1." when the program said nothing. With 0 or -1 the
    // error text is the whole reason.
    std::string reason;  // MailFailureReason, for a failure
  };
  const std::string missing = dir.File("missing");
  // Exists and is executable, so it passes the check made beforehand. The start itself then fails,
  // and "No such file or directory" refers to the interpreter in its first line.
  const std::string badInterpreter = dir.Write("bad-interpreter", "#!/nonexistent/shell\n", 0755);
  const std::string sleeper = "sleep 300 &\necho $! > {{sleeper}}\nwait\n";
  // The scripts need different names because all are written before the loop starts. A warning
  // from a program that exits 0 is not kept as an error. Exit status 0 is still a failure if the
  // message was not read to its end. The flood of 3000000 bytes must be read to the end although
  // only its start is kept, or the program would block on a full pipe and never reach its exit 2.
  const Row rows[] = {
      {"accepted", Program("cat > /dev/null\necho 'a warning' >&2\n", "accepts"), "ops@example.org", 0, 5000,
       true, 0, "", ""},
      {"msmtp cannot reach its server",
       Program("cat > /dev/null\n"
               "echo 'msmtp: cannot connect to 127.0.0.1, port 1: Connection refused' >&2\n"
               "echo 'msmtp: could not send mail (account default from rc)' >&2\n"
               "exit 75\n",
               "exits-75"),
       "ops@example.org", 0, 5000, false, 75,
       "msmtp: cannot connect to 127.0.0.1, port 1: Connection refused",
       "Exit status 75: msmtp: cannot connect to 127.0.0.1, port 1: Connection refused"},
      {"/bin/false", "/bin/false", "ops@example.org", 0, 5000, false, 1, "", "Exit status 1."},
      {"killed by a signal", Program("cat > /dev/null\nkill -9 $$\n", "killed"), "ops@example.org", 0, 5000,
       false, -1, "The mail program was ended by signal 9 (Killed).",
       "The mail program was ended by signal 9 (Killed)."},
      {"hangs past its bound",
       Program(Body("cat > /dev/null\necho 'waiting for the server' >&2\n" + sleeper), "hangs"),
       "ops@example.org", 0, 1000, false, -1,
       "The mail program did not finish within 1 second and was stopped. It said: waiting for the server",
       "The mail program did not finish within 1 second and was stopped. It said: waiting for the server"},
      {"leaves without reading", Program("exit 0\n", "leaves"), "ops@example.org", 4 << 20, 5000, false, 0,
       "The mail program exited before it had read the whole message.",
       "The mail program exited before it had read the whole message."},
      {"floods its error output",
       Program("cat > /dev/null\nhead -c 3000000 /dev/zero | tr '\\0' e >&2\nexit 2\n", "floods"),
       "ops@example.org", 0, 5000, false, 2, std::string(MailProcess::FIRST_ERROR_LINE_MAX, 'e'),
       "Exit status 2: " + std::string(MailProcess::FIRST_ERROR_LINE_MAX, 'e')},
      {"cannot be started", badInterpreter, "ops@example.org", 0, 5000, false, -1,
       "The mail program " + badInterpreter + " could not be started: No such file or directory.",
       "The mail program " + badInterpreter + " could not be started: No such file or directory."},
      {"missing", missing, "ops@example.org", 0, 5000, false, -1,
       "The mail program " + missing + " does not exist.",
       "The mail program " + missing + " does not exist."},
      {"unsafe address", RecordingProgram("records"), "-oQ/tmp/queue", 0, 5000, false, -1,
       "The address \"-oQ/tmp/queue\" is refused: an address must not be empty, hold a line break or begin "
       "with '-'.",
       "The address \"-oQ/tmp/queue\" is refused: an address must not be empty, hold a line break or begin "
       "with '-'."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::remove(dir.File("sleeper").c_str());
    // Gives each row a time of its own, so a time kept from an earlier send would not match.
    clock.AdvanceMs(1000);
    const MailOutcome outcome = SendAndWait(row.path, row.recipient, row.bodyBytes, row.timeoutMs);
    EXPECT_EQ(outcome.bSent, row.bSent);
    EXPECT_EQ(outcome.nExitStatus, row.nExitStatus);
    EXPECT_EQ(outcome.strError, row.error);
    EXPECT_EQ(outcome.tTime, clock.WallSeconds());
    if (!row.bSent) {
      // The reason is defined for failures only, so the accepted row is left out.
      EXPECT_EQ(MailFailureReason(outcome), row.reason);
    }
    // What the hanging program started dies with it.
    if (dir.Exists("sleeper")) {
      EXPECT_TRUE(WaitUntilProcessEnds(std::atoi(dir.Read("sleeper").c_str())));
    }
    ExpectNoChildLeft();
  }
  // Only the script named "records" counts its runs, and it belongs to the row with the refused
  // address.
  EXPECT_EQ(Runs(), 0) << "the unsafe address reached the program";
}

// Send returns while the program runs, and messages do not wait for each
// other: a program held back does not hold back the one sent after it.
TEST_F(ProgramMailerTest, SendReturnsAtOnceAndMessagesRunSideBySide) {
  // The two files form a handshake: "held" tells the test that the script has read its message and
  // is running, and the script then stays until the test writes "go".
  program =
      Program(Body("cat > /dev/null\necho started > {{held}}\n"
                   "while [ ! -e {{go}} ]; do sleep 0.01; done\n"));
  std::vector<std::string> ended;
  mailer.Send(Message(),
              [&](const MailOutcome& o) { ended.push_back(o.bSent ? "held: sent" : "held: failed"); });
  ASSERT_TRUE(WaitForFile("held"));
  EXPECT_EQ(mailer.Pending(), 1u);
  // RunPending returns how many posted calls it ran, so 0 means that no outcome was waiting.
  EXPECT_EQ(calls.RunPending(), 0) << "an outcome came while the program was still running";

  // The program is changed while the first send is under way. That one keeps the script it was
  // started with, and the next Send picks up the new path.
  program = Program("cat > /dev/null\n", "quick");
  mailer.Send(Message(),
              [&](const MailOutcome& o) { ended.push_back(o.bSent ? "quick: sent" : "quick: failed"); });
  EXPECT_EQ(mailer.Pending(), 2u);
  // The later message finishes first, which could not happen if sends were queued behind one
  // another.
  ASSERT_TRUE(calls.RunUntil([&] { return ended.size() == 1; }));
  EXPECT_EQ(ended, std::vector<std::string>{"quick: sent"});

  dir.Write("go", "");
  ASSERT_TRUE(calls.RunUntil([&] { return ended.size() == 2; }));
  EXPECT_EQ(ended, (std::vector<std::string>{"quick: sent", "held: sent"}));
  EXPECT_EQ(mailer.Pending(), 0u);
}

// A mailer that goes while its programs run (the window closes) does not
// wait for their bound: it kills them with what they started, and their
// outcomes, delivered or not, reach nobody.
TEST_F(ProgramMailerTest, DestroyingTheMailerKillsItsProgramsAndDropsTheirOutcomes) {
  // Lives outside the block because it must outlast the mailer: calls posted before the mailer
  // went are still in it and are run afterwards.
  PostedCalls later;
  int nDone = 0;
  {
    const std::string hanging =
        Program(Body("cat > /dev/null\necho $$ > {{pid}}\n"
                     "sleep 300 &\necho $! > {{sleeper}}\nwait\n"));
    const std::string quick = Program(Body("cat > /dev/null\necho done > {{quick}}\n"), "quick");
    std::string path = hanging;
    // An hour's bound: a mailer that waited for it would outlast the test's time limit.
    ProgramMailer doomed([&] { return CheckMailProgram(path); }, clock, later.Poster(), 3600 * 1000);
    doomed.Send(Message(), [&](const MailOutcome&) { ++nDone; });
    // Switched as soon as the first Send has returned, so the mailer must have chosen its program
    // for that message by then.
    path = quick;
    doomed.Send(Message(), [&](const MailOutcome&) { ++nDone; });
    // The script writes its own pid before that of the sleeper, so once this file is there both
    // processes have been started.
    ASSERT_TRUE(WaitForFile("sleeper"));
    // The quick program has done its work by now, but its outcome may or may not have been posted.
    // Nothing runs the queue before the block ends, so in either case done has not been called
    // yet.
    ASSERT_TRUE(WaitForFile("quick"));
  }
  EXPECT_TRUE(WaitUntilProcessEnds(std::atoi(dir.Read("pid").c_str())));
  EXPECT_TRUE(WaitUntilProcessEnds(std::atoi(dir.Read("sleeper").c_str())));
  // Runs whatever had been posted. Such a call must notice that its mailer is gone and leave done
  // alone.
  later.RunPending();
  EXPECT_EQ(nDone, 0);
}

// The failure e-mail on the scheduler's road: a target entering failure mode
// while its host sends the e-mail through the mail program.
class FailureAlertTest : public MailProgramTest, protected FailureModeRig {
 protected:
  using FailureModeRig::clock;

  // The sound is switched on so that each entry into failure mode leaves a trace that does not
  // depend on the e-mail. The address is left as the rig set it, and the tests that need another
  // one change it themselves.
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
  // Shows that failure mode really was entered, so the missing e-mail is due to the empty address.
  EXPECT_EQ(sound.m_played.size(), 1u);
}

TEST_F(FailureAlertTest, MissingProgramLeavesTheLatchClearForTheNextEntry) {
  program = dir.File("sendmail");
  EnterFailureMode();
  EXPECT_FALSE(Target().m_bEmailSent);

  // Creates the file at the path that program already names, so the second entry finds it without
  // any change of setting.
  RecordingProgram("sendmail");  // installed meanwhile
  LeaveFailureMode();
  EnterFailureMode();
  EXPECT_TRUE(Target().m_bEmailSent);
  EXPECT_EQ(Runs(), 1);
  EXPECT_EQ(dir.Read("args"), "-i\n--\nops@example.org\n");
  const std::string text = dir.Read("stdin");
  // The newline in front of "To:" is there because the Date header comes first. The text ends with
  // the newline after the subject, which fixes the order of the two headers.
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
  // The script of the second row would succeed if it were run, so only the refusal of the address
  // can make that send fail.
  const Row rows[] = {
      {"program exits 1", "echo run >> {{runs}}\ncat > /dev/null\nexit 1\n", "ops@example.org"},
      {"recipient refused", "echo run >> {{runs}}\nexit 0\n", "-oQ/tmp/queue"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts the count afresh, so the number below belongs to this row alone.
    std::remove(dir.File("runs").c_str());
    program = Program(Body(row.script));
    Target().m_strEmail = row.email;
    Target().m_bEmailSent = false;
    EnterFailureMode();
    EXPECT_FALSE(Target().m_bEmailSent);
    EXPECT_FALSE(Target().m_lastMail.bSent);
    LeaveFailureMode();
    EnterFailureMode();
    // The failing script notes its run before it exits 1, so two entries give 2. A refused address
    // never reaches the script and gives 0.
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
  // Leaving failure mode does not clear the latch, so the count stays at 1 while the sound, which
  // has no such latch, plays on each entry.
  EXPECT_EQ(Runs(), 1);
  EXPECT_EQ(sound.m_played.size(), 2u);

  // Clearing the flag is enough to allow one more e-mail, at the next entry into failure mode and
  // not at once.
  Target().m_bEmailSent = false;  // the Rst button
  LeaveFailureMode();
  EnterFailureMode();
  EXPECT_EQ(Runs(), 2);
  EXPECT_EQ(sound.m_played.size(), 3u);
}

}  // namespace
