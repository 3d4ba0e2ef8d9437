/*
 * Builds throwaway Linux networks by running the `ip` program, and lets a test act inside them
 * through a shell command, a forked child or a switch of the calling thread. Names carry the
 * process id and a number from one shared counter; that id is also how a later run recognises
 * namespaces whose creator has died. Constructors report a failed command through Ok() rather than
 * by throwing. A veth pair refers to its first namespace until it is destroyed, so that namespace
 * has to outlive it.
 */
#include "tests/support/NetNamespace.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

constexpr const char* NAME_PREFIX = "qm-";

std::atomic<int> g_nextSerial{1};

// The stem brings its own trailing dash: "qm-client-" in process 4321 with the counter at 7 gives
// "qm-client-4321-7".
std::string Unique(const std::string& stem) {
  return stem + std::to_string(getpid()) + "-" + std::to_string(g_nextSerial.fetch_add(1));
}

std::string EtcFolder(const std::string& name) { return "/etc/netns/" + name; }

// Removes /etc/netns/<name> and the files in it.
void RemoveEtcFolder(const std::string& name) {
  const std::string folder = EtcFolder(name);
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        unlink((folder + "/" + entry->d_name).c_str());
    }
    closedir(dir);
    rmdir(folder.c_str());
  }
}

// Namespaces named by these fixtures whose process has gone: a run that was
// killed (a test time-out) had no chance to remove them.
void RemoveLeftovers() {
  std::string list;
  if (RunProgram({"ip", "netns", "list"}, &list) != 0) return;
  std::istringstream lines(list);
  std::string line;
  while (std::getline(lines, line)) {
    // `ip netns list` may add an id after the name, as in "qm-a-4321-7 (id: 0)"; with no space the
    // whole line is taken.
    const std::string name = line.substr(0, line.find(' '));
    if (name.rfind(NAME_PREFIX, 0) != 0) continue;
    // qm-<role>-<pid>-<n>
    const size_t last = name.rfind('-');
    // Searching from the right lets a role contain dashes itself: "qm-my-host-4321-7" still yields
    // 4321. The test for 0 keeps last - 1 from wrapping round.
    const size_t before =
        last == std::string::npos || last == 0 ? std::string::npos : name.rfind('-', last - 1);
    if (before == std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::atoi(name.substr(before + 1, last - before - 1).c_str()));
    // Signal 0 only asks whether the process exists. ESRCH alone proves that it is gone; EPERM
    // means that it lives under another user, so its namespace stays. A pid of 0 would address our
    // own process group, hence the first test.
    if (pid <= 0 || kill(pid, 0) == 0 || errno != ESRCH) continue;
    RunProgram({"ip", "netns", "delete", name});
    RemoveEtcFolder(name);
  }
}

// Puts the files of /etc/netns/<name> over their namesakes in /etc, in a
// mount namespace of this process alone.  Only for a forked child.
bool BindEtcFiles(const std::string& name) {
  const std::string folder = EtcFolder(name);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return true;
  // Without MS_PRIVATE the binds below could spread through shared mounts to the rest of the
  // machine and cover its real /etc files.
  bool bOk = unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  while (bOk) {
    dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    if (entry->d_name[0] == '.') continue;
    const std::string source = folder + "/" + entry->d_name;
    const std::string target = std::string("/etc/") + entry->d_name;
    // A bind mount needs an existing target, so a file without a namesake in /etc ends the loop
    // with false.
    bOk = mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  closedir(dir);
  return bOk;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool CanCreateNamespaces(std::string& whyNot) {
  if (geteuid() != 0) {
    whyNot = "needs root to build network namespaces (running as uid " + std::to_string(geteuid()) + ")";
    return false;
  }
  // Asked once per process: the answer does not change.
  static const std::string s_reason = [] {
    RemoveLeftovers();
    const std::string probe = Unique(std::string(NAME_PREFIX) + "probe-");
    std::string output;
    if (RunProgram({"ip", "netns", "add", probe}, &output) != 0)
      return "`ip netns add` does not work here: " + output;
    RunProgram({"ip", "netns", "delete", probe});
    return std::string();
  }();
  whyNot = s_reason;
  return s_reason.empty();
}

NetNamespace::NetNamespace(const std::string& role) : m_strName(Unique(NAME_PREFIX + role + "-")) {
  m_bOk = RunProgram({"ip", "netns", "add", m_strName}) == 0 &&
          RunProgram({"ip", "-n", m_strName, "link", "set", "lo", "up"}) == 0;
}

NetNamespace::~NetNamespace() {
  // Servers a test started inside would keep the namespace alive without a
  // name; they are the test's own, so they go with it.
  std::string pids;
  RunProgram({"ip", "netns", "pids", m_strName}, &pids);
  std::istringstream list(pids);
  for (pid_t pid; list >> pid;) {
    // This process can be in the list itself, when its main thread is still inside the namespace.
    if (pid != getpid()) kill(pid, SIGKILL);
  }
  RunProgram({"ip", "netns", "delete", m_strName});
  RemoveEtcFolder(m_strName);
}

int NetNamespace::Exec(const std::string& command, std::string* output) const {
  return RunProgram({"ip", "netns", "exec", m_strName, "sh", "-c", command}, output);
}

bool NetNamespace::Sysctl(const std::string& key, const std::string& value) const {
  return RunProgram({"ip", "netns", "exec", m_strName, "sysctl", "-qw", key + "=" + value}) == 0;
}

bool NetNamespace::SetResolvConf(const std::string& content) const {
  mkdir("/etc/netns", 0755);
  const std::string folder = EtcFolder(m_strName);
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  std::ofstream file(folder + "/resolv.conf", std::ios::trunc);
  file << content;
  return static_cast<bool>(file.flush());
}

std::optional<std::string> NetNamespace::RunInChild(const std::function<std::string()>& body,
                                                    int timeoutMs) const {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  // Output still buffered would be copied by fork and could be printed twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    close(pipeFds[0]);
    const int nsFd = open(("/run/netns/" + m_strName).c_str(), O_RDONLY | O_CLOEXEC);
    // The parent treats every status but 0 alike. _exit skips the exit handlers and static
    // destructors that the child inherited from the test.
    if (nsFd < 0 || setns(nsFd, CLONE_NEWNET) != 0 || !BindEtcFiles(m_strName)) _exit(126);
    close(nsFd);
    _exit(WriteAll(pipeFds[1], body()) ? 0 : 125);
  }
  // While the parent held a write end, read would never report the end of the data and every call
  // would run into its time-out.
  close(pipeFds[1]);
  std::string text;
  bool bInTime = true;
  // One fixed deadline, so a child that sends a little at a time cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    pollfd p{pipeFds[0], POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) == 0) {
      bInTime = false;
      break;
    }
    char buffer[4096];
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  if (!bInTime) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Text from a child that then failed is dropped. An empty string from body is still a result,
  // distinct from nullopt.
  if (!bInTime || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

VethPair::VethPair(const NetNamespace& a, const std::string& addressA, const NetNamespace& b,
                   const std::string& addressB)
    : m_a(a) {
  // Short names: a device name holds at most 15 characters.  Both ends are
  // made inside their namespaces, so the pair never appears in this one.
  const std::string stem = "qv" + std::to_string(getpid()) + "x" + std::to_string(g_nextSerial.fetch_add(1));
  // A seven-digit process id leaves four digits for the counter: "qv4194304x9999a" is exactly 15
  // characters.
  m_strDeviceA = stem + "a";
  m_strDeviceB = stem + "b";
  // An IPv6 address is usable at once without duplicate address detection.
  const auto addAddress = [](const NetNamespace& ns, const std::string& address, const std::string& device) {
    std::vector<std::string> command = {"ip", "-n", ns.Name(), "addr", "add", address, "dev", device};
    if (address.find(':') != std::string::npos) command.emplace_back("nodad");
    return RunProgram(command) == 0;
  };
  m_bOk = a.Ok() && b.Ok() &&
          RunProgram({"ip", "link", "add", m_strDeviceA, "netns", a.Name(), "type", "veth", "peer", "name",
                      m_strDeviceB, "netns", b.Name()}) == 0 &&
          addAddress(a, addressA, m_strDeviceA) && addAddress(b, addressB, m_strDeviceB) &&
          RunProgram({"ip", "-n", a.Name(), "link", "set", m_strDeviceA, "up"}) == 0 &&
          RunProgram({"ip", "-n", b.Name(), "link", "set", m_strDeviceB, "up"}) == 0;
}

VethPair::~VethPair() {
  // Deleting one end deletes the pair.
  RunProgram({"ip", "-n", m_a.Name(), "link", "del", m_strDeviceA});
}

// Members die in reverse order of declaration, so the pairs go while the client namespace they
// refer to still exists. A failed link does not stop the loop, so Host(i) is valid for every index
// of links.
HostNetwork::HostNetwork(const std::string& role,
                         const std::vector<std::pair<std::string, std::string>>& links)
    : m_client(std::make_unique<NetNamespace>(role)) {
  m_bOk = m_client->Ok();
  for (const auto& [clientAddress, hostAddress] : links) {
    m_hosts.push_back(std::make_unique<NetNamespace>("host"));
    m_links.push_back(std::make_unique<VethPair>(*m_client, clientAddress, *m_hosts.back(), hostAddress));
    m_bOk = m_bOk && m_hosts.back()->Ok() && m_links.back()->Ok();
  }
}

ScopedNetNamespace::ScopedNetNamespace(const NetNamespace& ns) {
  // thread-self, because setns moves one thread and not the process. It has to be opened before
  // the switch, while it still names the old namespace.
  m_nHomeFd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int nsFd = open(("/run/netns/" + ns.Name()).c_str(), O_RDONLY | O_CLOEXEC);
  m_bEntered = m_nHomeFd >= 0 && nsFd >= 0 && setns(nsFd, CLONE_NEWNET) == 0;
  if (nsFd >= 0) close(nsFd);
}

ScopedNetNamespace::~ScopedNetNamespace() {
  if (m_bEntered) setns(m_nHomeFd, CLONE_NEWNET);
  if (m_nHomeFd >= 0) close(m_nHomeFd);
}
