#include "engine/alerts/MailProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <utility>

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// How long one wait lasts when the kernel cannot tell us that the program
// ended (no pidfd): the program's end is then noticed within this.
constexpr int EXIT_CHECK_MS = 5;
// The most of the program's error output read after it has exited, so that a
// helper it left running cannot keep the read going for ever.
constexpr size_t ERROR_DRAIN_MAX = 1 << 20;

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

// Closes a descriptor once and marks it closed.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool IsReadable(int fd) {
  pollfd pfd{fd, POLLIN, 0};
  return poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLIN) != 0;
}

// Kills the program with everything in its process group and reaps it.
void KillGroupAndReap(pid_t pid, int& status) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Keeps the first line of the bytes the program writes to its standard
// error, as one line of text: control characters become spaces.
class FirstLine {
 public:
  void Take(const char* data, size_t size) {
    for (size_t i = 0; i < size && !m_bComplete; ++i) {
      const unsigned char c = static_cast<unsigned char>(data[i]);
      if (c == '\n' || m_strLine.size() >= MailProcess::FIRST_ERROR_LINE_MAX) {
        m_bComplete = true;
      } else {
        m_strLine += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
      }
    }
  }
  bool IsComplete() const { return m_bComplete; }
  std::string Text() const {
    const size_t end = m_strLine.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : m_strLine.substr(0, end + 1);
  }

 private:
  std::string m_strLine;
  bool m_bComplete = false;
};

// Reads what the error pipe holds now.  False once it is at its end or broken.
bool ReadErrors(int fd, FirstLine& line, size_t maxBytes = ERROR_DRAIN_MAX) {
  char buffer[4096];
  size_t total = 0;
  while (total < maxBytes) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      line.Take(buffer, static_cast<size_t>(n));
      total += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
  return true;
}

// Writes as much of input as the pipe takes now.  False when the program
// can no longer read (EPIPE or another error).
bool WriteSome(int fd, const std::string& input, size_t& done) {
  while (done < input.size()) {
    const ssize_t n = write(fd, input.data() + done, input.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
  return true;
}

// A descriptor that becomes readable when the child pid ends, or -1 where
// the kernel has none.  Called through syscall: Debian 12's header for the
// wrapper lacks C linkage.
int OpenExitFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

MailProcess::MailProcess(std::string program, std::vector<std::string> args, std::string input, int timeoutMs)
    : m_strProgram(std::move(program)),
      m_args(std::move(args)),
      m_strInput(std::move(input)),
      m_nTimeoutMs(timeoutMs) {
  if (pipe2(m_cancelFds, O_CLOEXEC | O_NONBLOCK) != 0) m_cancelFds[0] = m_cancelFds[1] = -1;
}

MailProcess::~MailProcess() {
  CloseFd(m_cancelFds[0]);
  CloseFd(m_cancelFds[1]);
}

void MailProcess::Cancel() {
  if (m_cancelFds[1] < 0) return;
  const char byte = 1;
  // A full pipe already holds a request: nothing is lost when this fails.
  while (write(m_cancelFds[1], &byte, 1) < 0 && errno == EINTR) {
  }
}

MailProcessResult MailProcess::Run() {
  MailProcessResult result;
  if (m_cancelFds[0] < 0) {
    result.nError = EMFILE;
    return result;
  }
  if (IsReadable(m_cancelFds[0])) {
    result.end = MailProcessResult::End::cancelled;
    return result;
  }
  const ScopedSigpipeBlock noSigpipe;

  int inFds[2];
  if (pipe2(inFds, O_CLOEXEC) != 0) {
    result.nError = errno;
    return result;
  }
  int errFds[2];
  if (pipe2(errFds, O_CLOEXEC) != 0) {
    result.nError = errno;
    CloseFd(inFds[0]);
    CloseFd(inFds[1]);
    return result;
  }

  // The child gets the input pipe as its standard input, the error pipe as
  // its standard error and no other descriptor of ours beyond 0, 1 and 2;
  // default SIGPIPE handling and an empty signal mask whatever this thread
  // uses; and a process group of its own, so that a kill reaches its
  // helpers too.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inFds[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errFds[1], STDERR_FILENO);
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
  argv.reserve(m_args.size() + 1);
  for (const std::string& arg : m_args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawnError = posix_spawn(&pid, m_strProgram.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  CloseFd(inFds[0]);
  CloseFd(errFds[1]);
  if (spawnError != 0) {
    CloseFd(inFds[1]);
    CloseFd(errFds[0]);
    result.nError = spawnError;
    return result;
  }

  const SteadyTime deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nTimeoutMs);
  // Tells when the program ends without a wait of our own; where the
  // kernel offers none, the wait below is cut short instead.
  int exitFd = OpenExitFd(pid);
  int inFd = inFds[1];
  int errFd = errFds[0];
  SetNonBlocking(inFd);
  SetNonBlocking(errFd);
  size_t written = 0;
  if (m_strInput.empty()) {
    CloseFd(inFd);
    result.bInputTaken = true;
  }
  FirstLine errorLine;

  for (;;) {
    int status = 0;
    const pid_t reaped = waitpid(pid, &status, WNOHANG);
    if (reaped == pid) {
      if (errFd >= 0 && !errorLine.IsComplete()) ReadErrors(errFd, errorLine);
      if (WIFEXITED(status)) {
        result.end = MailProcessResult::End::exited;
        result.nExitStatus = WEXITSTATUS(status);
      } else {
        result.end = MailProcessResult::End::signalled;
        result.nSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      }
      break;
    }
    if (reaped < 0 && errno != EINTR) {
      result.end = MailProcessResult::End::lost;
      break;
    }
    const int left = RemainingMs(deadline);
    if (left == 0) {
      KillGroupAndReap(pid, status);
      result.end = MailProcessResult::End::timedOut;
      break;
    }

    pollfd fds[4];
    nfds_t count = 0;
    fds[count++] = {m_cancelFds[0], POLLIN, 0};
    const nfds_t inAt = inFd >= 0 ? count++ : 0;
    if (inFd >= 0) fds[inAt] = {inFd, POLLOUT, 0};
    const nfds_t errAt = errFd >= 0 ? count++ : 0;
    if (errFd >= 0) fds[errAt] = {errFd, POLLIN, 0};
    if (exitFd >= 0) fds[count++] = {exitFd, POLLIN, 0};
    const int ready = poll(fds, count, exitFd >= 0 ? left : std::min(left, EXIT_CHECK_MS));
    if (ready <= 0) continue;  // time-out or EINTR: check the program again
    if (fds[0].revents != 0) {
      KillGroupAndReap(pid, status);
      result.end = MailProcessResult::End::cancelled;
      break;
    }
    if (inFd >= 0 && fds[inAt].revents != 0) {
      if (!WriteSome(inFd, m_strInput, written)) {
        CloseFd(inFd);  // the program left without reading everything
      } else if (written == m_strInput.size()) {
        // End of input: the program may now finish its work.
        CloseFd(inFd);
        result.bInputTaken = true;
      }
    }
    if (errFd >= 0 && fds[errAt].revents != 0 && !ReadErrors(errFd, errorLine)) CloseFd(errFd);
  }

  CloseFd(exitFd);
  CloseFd(inFd);
  CloseFd(errFd);
  result.strFirstErrorLine = errorLine.Text();
  return result;
}
