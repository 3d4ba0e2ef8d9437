#include "tests/support/SmtpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "tests/support/ChildProcess.h"

namespace {

const char* const PYTHON = "/usr/bin/python3";
const char* const MSMTP = "/usr/bin/msmtp";

// The server: binds port 0 so that the kernel picks a free port, announces
// it in the file "port" once it listens, and stores message N as N.eml (the
// DATA bytes) and N.rcpt (the envelope recipients, one a line).  Files are
// renamed into place, so a reader never sees half of one.  Recipients that
// begin with the prefix given second are refused with 550.  The host name is
// given so that aiosmtpd does not look the machine's own name up.
const char* const SERVER_SCRIPT = R"PY(
import asyncio, os, sys
try:
    from aiosmtpd.smtp import SMTP
except ImportError:
    sys.exit(3)

folder = sys.argv[1]
REFUSED = sys.argv[2]
parent = os.getppid()

def put(name, data):
    path = os.path.join(folder, name)
    with open(path + ".part", "wb") as f:
        f.write(data)
    os.rename(path + ".part", path)

class Keeper:
    def __init__(self):
        self.count = 0
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith(REFUSED):
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"
    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        name = "%06d" % self.count
        put(name + ".rcpt", "".join(r + "\n" for r in envelope.rcpt_tos).encode())
        put(name + ".eml", envelope.original_content)
        return "250 OK"

async def main():
    keeper = Keeper()
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: SMTP(keeper, hostname="smtp.quillmere.test", enable_SMTPUTF8=True, decode_data=False),
        "127.0.0.1", 0)
    put("port", b"%d\n" % server.sockets[0].getsockname()[1])
    while os.getppid() == parent:
        await asyncio.sleep(0.5)

asyncio.run(main())
)PY";

bool IsExecutable(const char* path) { return access(path, X_OK) == 0; }

}  // namespace

SmtpServer::SmtpServer() : m_folder("smtp") {}

SmtpServer::~SmtpServer() { Stop(); }

bool SmtpServer::Start(std::string& whyNot) {
  if (m_folder.Path().empty()) {
    whyNot = "cannot create a temporary folder";
    return false;
  }
  if (!IsExecutable(PYTHON)) {
    whyNot = "no /usr/bin/python3 (Debian package python3-aiosmtpd)";
    return false;
  }
  const std::string script = m_folder.Write("smtp_server.py", SERVER_SCRIPT);
  std::vector<std::string> args{PYTHON, script, m_folder.Path(), SMTP_REFUSED_PREFIX};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // argv points into the strings of args, so args must stay unchanged until posix_spawn returns.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Closes descriptors from 3 up in the child, so the server cannot hold open sockets or pipes
  // that belong to the test.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  const int error = posix_spawn(&m_pid, PYTHON, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    m_pid = -1;
    whyNot = "cannot start /usr/bin/python3";
    return false;
  }
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < giveUp) {
    if (m_folder.Exists("port")) {
      // atoi stops at the newline after the digits, and gives 0, thus a failed start, for text
      // that is no number.
      m_nPort = std::atoi(m_folder.Read("port").c_str());
      return m_nPort > 0;
    }
    int status = 0;
    // Notices an early end at once instead of after the full 20 seconds. The wait has reaped the
    // process, so its id is dropped: the system may now give it to another.
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      whyNot = WIFEXITED(status) && WEXITSTATUS(status) == 3
                   ? "aiosmtpd is not installed for /usr/bin/python3 (Debian package python3-aiosmtpd)"
                   : "the SMTP server ended before it listened";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  whyNot = "the SMTP server did not start listening";
  Stop();
  return false;
}

void SmtpServer::Stop() { KillAndReap(m_pid); }

std::vector<ReceivedMail> SmtpServer::Messages() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(m_folder.Path(), ec)) {
    // The script stores the .rcpt file before the .eml one, so a mail found here has its
    // recipients too. A file still being written ends in .part and is passed over.
    if (entry.path().extension() == ".eml") names.push_back(entry.path().stem().string());
  }
  // Directory order is arbitrary; the zero-padded numbers make text order the order of arrival,
  // "000002" before "000010".
  std::sort(names.begin(), names.end());
  std::vector<ReceivedMail> messages;
  for (const std::string& name : names) {
    ReceivedMail mail;
    mail.content = m_folder.Read(name + ".eml");
    std::istringstream rcpts(m_folder.Read(name + ".rcpt"));
    for (std::string line; std::getline(rcpts, line);) mail.rcptTos.push_back(line);
    messages.push_back(std::move(mail));
  }
  return messages;
}

namespace {

// A TCP socket bound to a free port on 127.0.0.1; -1 on failure.
int BindLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  // addr{} left the port at 0, which asks the kernel for a free one; getsockname then tells which
  // it chose. On failure port is left as it was.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

SilentListener::SilentListener() {
  int port = 0;
  m_fd = BindLoopback(port);
  // Nothing here ever calls accept: the kernel completes the handshake for connections in the
  // queue, so a client connects and then hears nothing.
  if (m_fd >= 0 && listen(m_fd, 4) == 0) m_nPort = port;
}

SilentListener::~SilentListener() {
  if (m_fd >= 0) close(m_fd);
}

int ClosedLoopbackPort() {
  int port = 0;
  const int fd = BindLoopback(port);
  if (fd < 0) return 0;
  // The socket was bound but never listened, so closing it frees the port at once. It stays closed
  // only until another program takes it, so use it soon.
  close(fd);
  return port;
}

bool HasMsmtp() { return IsExecutable(MSMTP); }

std::string WriteMsmtpMailProgram(const ScratchFolder& folder, int port, const std::string& from) {
  // "domain" names this client in its greeting, so that msmtp does not
  // look the machine's own name up.
  const std::string config = folder.Write("msmtprc",
                                          "account default\n"
                                          "host 127.0.0.1\n"
                                          "port " +
                                              std::to_string(port) +
                                              "\n"
                                              "domain client.quillmere.test\n"
                                              "from " +
                                              from +
                                              "\n"
                                              "auth off\n"
                                              "tls off\n",
                                          0600);
  // exec puts msmtp in the shell's place, so its exit status reaches the caller directly, and "$@"
  // keeps arguments with spaces whole. The single quotes need a path that has none itself.
  return folder.Write("mail-program",
                      "#!/bin/sh\nexec " + std::string(MSMTP) + " -C '" + config + "' \"$@\"\n", 0700);
}
