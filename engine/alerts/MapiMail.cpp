#include "engine/alerts/MapiMail.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "engine/Clock.h"

extern char** environ;

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

int RemainingMs(SteadyTime deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Keeps SIGPIPE from this thread while it writes to a program that may have
// gone: the write then fails with EPIPE instead of the signal ending the
// whole process.  A SIGPIPE raised meanwhile is taken off the thread before
// the old mask returns, unless one was already pending before.
class ScopedSigpipeBlock {
 public:
  ScopedSigpipeBlock() {
    sigemptyset(&m_pipe);
    sigaddset(&m_pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    m_bWasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
  }
  ~ScopedSigpipeBlock() {
    if (!m_bWasPending) {
      const timespec zero{};
      while (sigtimedwait(&m_pipe, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }
  ScopedSigpipeBlock(const ScopedSigpipeBlock&) = delete;
  ScopedSigpipeBlock& operator=(const ScopedSigpipeBlock&) = delete;

 private:
  sigset_t m_pipe;
  sigset_t m_old;
  bool m_bWasPending = false;
};

// Writes all of data to a non-blocking fd before the deadline.
bool WriteAll(int fd, const std::string& data, SteadyTime deadline) {
  ScopedSigpipeBlock noSigpipe;
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd pfd{fd, POLLOUT, 0};
      const int ready = poll(&pfd, 1, RemainingMs(deadline));
      if (ready == 0) return false;  // the program stopped reading
      if (ready < 0 && errno != EINTR) return false;
      continue;
    }
    return false;  // EPIPE: the program left without reading everything
  }
  return true;
}

enum class ChildEnd { exited, timedOut, lost };

// Waits for the child until the deadline, reaping it when it ends.
ChildEnd WaitForChild(pid_t pid, SteadyTime deadline, int& status) {
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return ChildEnd::exited;
    if (r < 0 && errno != EINTR) return ChildEnd::lost;  // reaped elsewhere: the status is unknown
    const int left = RemainingMs(deadline);
    if (left == 0) return ChildEnd::timedOut;
    const timespec pause{0, static_cast<long>(std::min(left, 5)) * 1000000L};
    nanosleep(&pause, nullptr);
  }
}

// Runs program with args (argv[0] included) and input on its standard input,
// directly, without a shell.  True when it took all of input and exited with
// status 0 within timeoutMs; a program still running then is killed, with
// whatever it started in its process group.
bool RunWithInput(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                  int timeoutMs) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;

  // The child gets the pipe as its standard input and no other descriptor
  // of ours beyond 0, 1 and 2; default SIGPIPE handling and an empty signal
  // mask whatever this process uses; and a process group of its own, so
  // that a kill on time-out reaches its helpers too.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t noSignals;
  sigemptyset(&noSignals);
  posix_spawnattr_setsigmask(&attr, &noSignals);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawnError = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(pipeFds[0]);
  if (spawnError != 0) {
    close(pipeFds[1]);
    return false;
  }

  const SteadyTime deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  fcntl(pipeFds[1], F_SETFL, fcntl(pipeFds[1], F_GETFL) | O_NONBLOCK);
  const bool bWritten = WriteAll(pipeFds[1], input, deadline);
  // End of input: the program may now finish its work.
  close(pipeFds[1]);

  int status = 0;
  const ChildEnd end = WaitForChild(pid, deadline, status);
  if (end == ChildEnd::timedOut) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
  }
  return end == ChildEnd::exited && bWritten && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// "Tue, 14 Nov 2023 22:13:20 +0000": RFC 5322 date-time, written without
// the C library's locale-dependent day and month names.
std::string FormatDate(int64_t wallSeconds, int32_t offsetSeconds) {
  static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t local = static_cast<time_t>(wallSeconds + offsetSeconds);
  tm parts{};
  gmtime_r(&local, &parts);
  const int32_t offsetMinutes = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", DAYS[parts.tm_wday % 7],
                parts.tm_mday, MONTHS[parts.tm_mon % 12], parts.tm_year + 1900, parts.tm_hour, parts.tm_min,
                parts.tm_sec, offsetSeconds < 0 ? '-' : '+', offsetMinutes / 60, offsetMinutes % 60);
  return text;
}

// A header value on one line: CR, LF and NUL become spaces, so that no text
// can end the header and start another.
std::string OneLine(const std::string& value) {
  std::string line = value;
  for (char& c : line) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return line;
}

std::string JoinRecipients(const std::vector<std::string>& recipients) {
  std::string joined;
  for (const std::string& r : recipients) {
    if (!joined.empty()) joined += ", ";
    joined += r;
  }
  return joined;
}

// Body lines for the sendmail interface: CR LF and a lone CR become LF, and
// the last line is ended.
std::string BodyWithLfLines(const std::string& body) {
  std::string out;
  out.reserve(body.size() + 1);
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r') {
      out += '\n';
      if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
    } else {
      out += body[i];
    }
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

}  // namespace

std::string MailProgramPath(const std::string& setting, const std::string& defaultProgram,
                            const char* searchPath) {
  if (!setting.empty()) return setting;
  if (IsExecutableFile(defaultProgram)) return defaultProgram;
  if (searchPath == nullptr) searchPath = std::getenv("PATH");
  const std::string folders = searchPath != nullptr ? searchPath : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    // Only absolute folders: the current folder is where the working
    // folders live, not a place to take a program from.
    if (!folder.empty() && folder[0] == '/') {
      const std::string candidate = folder + "/sendmail";
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return "";
}

CMapiMail::CMapiMail(std::string mailProgram, int sendTimeoutMs)
    : m_strProgram(std::move(mailProgram)), m_nSendTimeoutMs(sendTimeoutMs) {
  Load();
}

CMapiMail::~CMapiMail() {
  Logoff();
  Unload();
}

void CMapiMail::Load() { m_bLoaded = IsExecutableFile(m_strProgram); }

bool CMapiMail::Logon() {
  Logoff();
  m_bSession = m_bLoaded;
  return m_bSession;
}

bool CMapiMail::Logoff() { return std::exchange(m_bSession, false); }

bool CMapiMail::ResolveName(const std::string&, std::string&) const { return false; }

bool CMapiMail::IsAcceptableRecipient(const std::string& recipient) {
  // The text lands on the mail program's command line and in a header: a
  // leading '-' could be taken for an option, a line break or NUL could end
  // the header.
  return !recipient.empty() && recipient[0] != '-' &&
         recipient.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::string CMapiMail::FormatMessage(const CMapiMessage& message, int64_t wallSeconds,
                                     int32_t offsetSeconds) {
  std::string text = "Date: " + FormatDate(wallSeconds, offsetSeconds) + "\n";
  if (!message.m_To.empty()) text += "To: " + JoinRecipients(message.m_To) + "\n";
  if (!message.m_CC.empty()) text += "Cc: " + JoinRecipients(message.m_CC) + "\n";
  text += "Subject: " + OneLine(message.m_strSubject) + "\n";
  text += "MIME-Version: 1.0\n";
  text += "Content-Type: text/plain; charset=UTF-8\n";
  text += "Content-Transfer-Encoding: 8bit\n";
  text += "\n";
  text += BodyWithLfLines(message.m_strBody);
  return text;
}

bool CMapiMail::Send(const CMapiMessage& message) {
  if (!m_bSession || !message.m_Attachments.empty()) return false;
  // "-i": a line holding only "." is text, not the end of the message.
  // "--": everything after it is a recipient.
  std::vector<std::string> args{m_strProgram, "-i", "--"};
  for (const auto* list : {&message.m_To, &message.m_CC, &message.m_BCC}) {
    for (const std::string& recipient : *list) {
      if (!IsAcceptableRecipient(recipient)) return false;
      args.push_back(recipient);
    }
  }
  if (args.size() == 3) return false;  // nobody to send to
  const IClock& clock = CurrentClock();
  const int32_t now = clock.WallSeconds();
  const std::string text = FormatMessage(message, now, clock.LocalOffsetSeconds(now));
  return RunWithInput(m_strProgram, args, text, m_nSendTimeoutMs);
}
