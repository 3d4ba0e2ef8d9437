/*
 * Prepares the folders and settings of a program under test, runs it as a child process and reads
 * back what it left behind. A test writes targets and settings first, then calls
 * ProgramRun::Start, watches the run through its error file, its exit status or its metrics, and
 * finally decodes the target files. Running() collects the exit status, and both waiting methods
 * poll through it while the test's event loop keeps turning.
 */
#include "tests/e2e/ProgramRun.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QtTest>
#include <cstring>
#include <sstream>

#include "storage/FileIo.h"
#include "storage/GroupFile.h"
#include "storage/TargetFile.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/FakeClock.h"

extern char** environ;

std::string QuillmereProgram() { return QUILLMERE_APP; }

std::string WriteGroupOfTargets(const std::string& base, const std::vector<TargetSpec>& targets) {
  for (const char* folder : {"/Groups", "/Targets", "/WAV Files"})
    QDir().mkpath(QString::fromStdString(base + folder));
  std::vector<std::string> names;
  for (const TargetSpec& spec : targets) {
    auto t = std::make_unique<CTarget>(StillClock());
    t->m_strIpAddress = spec.strAddress;
    std::string name = spec.strAddress;
    for (char& c : name) c = c == '.' ? '_' : c;
    t->m_strFileName = name + ".qtf";
    t->m_strDescription = "host " + spec.strAddress;
    t->m_bEnabled = true;
    t->m_nPingRate = t->m_nFailPingRate = spec.nPingRate;
    t->m_nMaxReplyTime = 1;
    t->m_nBadPingsForFail = spec.nBadPingsForFail;
    t->m_nGoodPingsToResume = 1;
    t->m_bSendEmail = !spec.strEmail.empty();
    t->m_strEmail = spec.strEmail;
    // A history from before this run, which every ending must keep.
    const HistoryEntry entries[] = {{EVENT_ENABLED, 1700000000, 0},
                                    {EVENT_RUN, 1700000001, 0},
                                    {EVENT_GOOD_PING, 1700000011, 3},
                                    {EVENT_STOP, 1700000012, 0}};
    for (const HistoryEntry& e : entries) t->m_history[static_cast<size_t>(t->m_nHistoryPos++)] = e;
    std::string error;
    if (!WriteTargetFile(base + "/Targets/" + t->m_strFileName, *t, error)) qFatal("%s", error.c_str());
    names.push_back(t->m_strFileName);
  }
  const std::string path = base + "/Groups/group.qgf";
  std::string error;
  // Written after the targets, so the group lists only files that exist by then.
  if (!SaveFileAtomically(path, EncodeGroupFile("Quillmere Group File", names), error))
    qFatal("%s", error.c_str());
  return path;
}

std::unique_ptr<CTarget> ReadBackTarget(const std::string& path) {
  auto t = std::make_unique<CTarget>(StillClock());
  if (ReadTargetFromFile(path, *t).status != TargetFileStatus::ok) return nullptr;
  return t;
}

std::vector<int> EventsOf(const CTarget& target) {
  std::vector<int> events;
  if (target.IsHistoryEmpty()) return events;
  // Walks the ring from the oldest slot to the newest, wrapping at HISTORY_SIZE. The newest is
  // tested after it is added, so it is included; that is also why an empty history must return
  // earlier.
  for (int32_t i = target.OldestIndex();; i = (i + 1) % HISTORY_SIZE) {
    events.push_back(target.m_history[static_cast<size_t>(i)].wEvent);
    if (i == target.NewestIndex()) break;
  }
  return events;
}

void WriteSettings(const std::string& configDir, const std::map<std::string, std::string>& settings) {
  QSettings file(QString::fromStdString(configDir + "/Norvex/QUILLMERE.conf"), QSettings::IniFormat);
  // Set before the caller's values, so that a test can override it.
  file.setValue("Settings/Skip Welcome", 1);
  for (const auto& [key, value] : settings)
    file.setValue(QString::fromStdString("Settings/" + key), QString::fromStdString(value));
  file.sync();
}

std::string SanitizerReport(const std::string& text) {
  // The marks are tried in this order, so with several reports the first mark listed wins, not the
  // earliest in the text.
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                           "SUMMARY: UndefinedBehaviorSanitizer", "WARNING: ThreadSanitizer"}) {
    const size_t at = text.find(mark);
    if (at == std::string::npos) continue;
    const size_t start = text.rfind('\n', at);
    const size_t end = text.find('\n', at);
    // Returns the whole line around the mark. When the mark is on the first line, start is npos
    // and the unsigned sum end - start - 1 wraps round to end, the right length from 0.
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end == std::string::npos ? end : end - start - 1);
  }
  return "";
}

ProgramRun::~ProgramRun() {
  // Waiting after the kill reaps the child, so no zombie remains and the program has stopped
  // writing when the test goes on. A run already reaped is skipped, since its pid may belong to
  // another process.
  if (m_pid > 0 && !m_bEnded) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
}

bool ProgramRun::Start(const Setup& setup, const std::string& stderrFile) {
  m_strErrors = stderrFile;
  // The prefix comes first, so its command is what gets executed and it receives the program and
  // its arguments as its own.
  std::vector<std::string> argv = setup.prefix;
  argv.push_back(setup.strProgram.empty() ? QuillmereProgram() : setup.strProgram);
  argv.insert(argv.end(), setup.arguments.begin(), setup.arguments.end());
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Split at the first '=', as a value may contain more of them.
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const char* name :
       {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "SESSION_MANAGER", "JOURNAL_STREAM"})
    env.erase(name);
  // This also replaces an address set by PrivateNotificationBus; a test that wants that bus must
  // pass it in setup.environment, which is applied last.
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus";
  env["XDG_CONFIG_HOME"] = setup.strConfigDir;
  for (const auto& [name, value] : setup.environment) env[name] = value;
  std::vector<std::string> envText;
  for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
  // These arrays point into argv and envText, which must not change from here on. They are built
  // before the fork because the child must not allocate memory.
  std::vector<char*> args, envp;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Truncated, so that WaitForErrors cannot match the output of an earlier run. The descriptor
  // closes on exec, but its copies on 1 and 2 stay open.
  const int errFd = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (errFd < 0) return false;
  // A child inherits the network namespace of the thread that forks, so this object has to live
  // past the fork.
  std::unique_ptr<ScopedNetNamespace> inside;
  if (setup.pNamespace != nullptr) {
    inside = std::make_unique<ScopedNetNamespace>(*setup.pNamespace);
    if (!inside->Ok()) {
      close(errFd);
      return false;
    }
  }
  // The child runs only calls that are safe after fork in a program with threads.
  const pid_t pid = fork();
  if (pid == 0) {
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, STDIN_FILENO);
    dup2(errFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    // A missing work folder shows as exit status 126 and a program that cannot be executed as 127.
    // Start has returned true by then, so WaitForExit is where a test sees them.
    if (chdir(setup.strWorkDir.c_str()) != 0) _exit(126);
    // Signals that the test ignores or blocks would reach the program so.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(errFd);
  m_pid = pid;
  m_bEnded = false;
  return pid > 0;
}

bool ProgramRun::Signal(int nSignal) const { return m_pid > 0 && kill(m_pid, nSignal) == 0; }

bool ProgramRun::Running() {
  if (m_pid <= 0 || m_bEnded) return false;
  int status = 0;
  // waitpid answers 0 while the child runs. Its status can be collected only once, so it is kept
  // in m_nStatus for later calls.
  if (waitpid(m_pid, &status, WNOHANG) != m_pid) return true;
  m_bEnded = true;
  m_nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return false;
}

int ProgramRun::WaitForExit(int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (Running() && timer.elapsed() < timeoutMs) QTest::qWait(20);
  // A timeout leaves the program running, so the caller may wait again or send a signal.
  return m_bEnded ? m_nStatus : -1;
}

std::string ProgramRun::Errors() const { return ReadBytes(m_strErrors); }

bool ProgramRun::WaitForErrors(const std::string& text, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < timeoutMs) {
    if (Errors().find(text) != std::string::npos) return true;
    // Read again after the program ended, as it may have written the text between the first look
    // and its exit; the next round then finds it.
    if (!Running() && Errors().find(text) == std::string::npos) return false;
    QTest::qWait(20);
  }
  return false;
}

std::map<std::string, double> ScrapeMetrics(const std::string& host, int port) {
  std::map<std::string, double> samples;
  const std::string body = HttpBody(HttpExchange(host, port, "GET /metrics HTTP/1.1\r\n\r\n", 5000));
  std::istringstream lines(body);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The last space separates the value, so spaces inside labels do no harm: name{file="a b.qtf"}
    // 3 gives 3 under the key before it.
    const size_t space = line.rfind(' ');
    if (space == std::string::npos) continue;
    samples[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
  }
  return samples;
}

double TargetSample(const std::map<std::string, double>& samples, const std::string& metric,
                    const std::string& file, double missing) {
  const std::string label = "file=\"" + file + "\"";
  for (const auto& [name, value] : samples) {
    // The brace keeps a metric from matching a longer name that starts with it, as "ping" would
    // match "ping_total".
    if (name.rfind(metric + "{", 0) != 0) continue;
    const size_t at = name.find(label);
    if (at == std::string::npos) continue;
    const char after = name[at + label.size()];
    if (after == ',' || after == '}') return value;
  }
  return missing;
}

int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  int port = 0;
  // Port 0 lets the kernel choose a free one, which getsockname then reads; 0 is returned on
  // failure. The socket never listens, so nothing lingers on the port after the close.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}
