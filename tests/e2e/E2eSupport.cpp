/*
 * Gives the end-to-end tests their contact with the real system: message boxes, files, memory
 * figures, sockets and a small disk. The answerer works from a timer, so it acts only while an
 * event loop runs, nested ones included. HttpExchange keeps such a loop going in the calling
 * thread while a second thread blocks on the socket. To see what an action did to a folder, a test
 * takes SnapshotFolder before and after it and hands both maps to SnapshotDifferences.
 */
#include "tests/e2e/E2eSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSettings>
#include <QtTest>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "engine/ping/Pinger.h"
#include "ui/dialogs/WelcomeDlg.h"
#include "ui/main/MainDlg.h"

MessageBoxAnswerer::MessageBoxAnswerer() {
  // The timer is a member, so the callback that captures this ends with the object.
  m_timer.callOnTimeout([this] { Poll(); });
  m_timer.start(10);
}

void MessageBoxAnswerer::Poll() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    // The welcome dialog is closed but not recorded, so neither Count nor Describe reports it.
    if (auto* welcome = qobject_cast<CWelcomeDlg*>(w)) {
      welcome->findChild<QPushButton*>("closeButton")->click();
      continue;
    }
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box == nullptr) continue;
    // Recorded before the click, so that whatever the click sets off already finds the box in
    // m_seen.
    m_seen.push_back({box->windowTitle().toStdString(), box->text().toStdString(), box->icon()});
    QAbstractButton* button = box->button(QMessageBox::Ok);
    if (button == nullptr) button = box->button(QMessageBox::Yes);
    // Hidden at once, so that the next poll does not answer it twice.
    box->hide();
    button->click();
  }
}

int MessageBoxAnswerer::Count(const std::string& caption) const {
  int n = 0;
  for (const Seen& s : m_seen) n += s.caption == caption ? 1 : 0;
  return n;
}

std::string MessageBoxAnswerer::Describe() const {
  std::string text;
  for (const Seen& s : m_seen) text += s.caption + ": " + s.text + "\n";
  return text.empty() ? "no message box" : text;
}

void UseSettingsFolder(const std::string& folder) {
  QDir().mkpath(QString::fromStdString(folder));
  // QSettings objects that already exist keep their old path, so this must run before the settings
  // are opened.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder));
}

std::string ReadBytes(const std::string& path) {
  // A missing file inserts nothing into the stream, so it gives the same "" as an empty one.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::map<std::string, std::string> SnapshotFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  std::error_code ec;
  // The walk does not enter linked folders. An error while advancing ends it and keeps the entries
  // gathered so far; a folder that cannot be opened gives an empty map.
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string name = fs::relative(path, folder, ec).string();
    struct stat st {};
    // lstat describes a link itself; stat would follow it, and the link branch below would never
    // be taken.
    lstat(path.c_str(), &st);
    // The mask keeps the setuid, setgid and sticky bits too. The number is printed in decimal, so
    // a file with mode 0644 starts with " mode 420 ".
    const std::string mode = " mode " + std::to_string(st.st_mode & 07777) + " ";
    if (S_ISLNK(st.st_mode)) {
      entries[name] = mode + "-> " + fs::read_symlink(path, ec).string();
    } else if (S_ISDIR(st.st_mode)) {
      entries[name] = mode + "<dir>";
    } else if (S_ISREG(st.st_mode)) {
      entries[name] = mode + ReadBytes(path.string());
    } else {
      entries[name] = mode + "<special>";  // never opened: a FIFO would block
    }
  }
  return entries;
}

std::string SnapshotDifferences(const std::map<std::string, std::string>& before,
                                const std::map<std::string, std::string>& after) {
  std::string lines;
  // This pass finds what is gone or changed, in name order because the maps are sorted; names only
  // in after need the second pass, so they come last.
  for (const auto& [name, content] : before) {
    const auto it = after.find(name);
    if (it == after.end()) {
      lines += "gone " + name + "\n";
    } else if (it->second != content) {
      lines += "changed " + name + "\n";
    }
  }
  for (const auto& entry : after) {
    if (before.count(entry.first) == 0) lines += "new " + entry.first + "\n";
  }
  return lines;
}

MemoryUse ReadMemoryUse() {
  MemoryUse use;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string key;
    long value = 0;
    // From "VmRSS: 5120 kB" this takes the key and 5120 and leaves the unit. A line whose second
    // field is no number is harmless, as its key matches neither test.
    fields >> key >> value;
    if (key == "VmHWM:") use.nPeakKiB = value;
    if (key == "VmRSS:") use.nNowKiB = value;
  }
  return use;
}

bool WaitUntilAnswering(const std::string& ip, int timeoutMs) {
  CPinger pinger;
  QElapsedTimer timer;
  timer.start();
  // Pings at least once, even with a timeout of 0; the clock is read only between pings, so the
  // last one may run past it.
  do {
    PingReply reply;
    if (pinger.Ping(ip, reply, 20, 200, 8) == PING_SUCCESSFUL) return true;
  } while (timer.elapsed() < timeoutMs);
  return false;
}

namespace {

// One blocking exchange: connect, send, read until the peer closes.
std::string BlockingExchange(const std::string& host, int port, const std::string& request, int timeoutMs) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  // 2500 ms becomes 2 s and 500000 us. The limit holds for each socket call, not for the exchange
  // as a whole.
  timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  std::string response;
  // inet_pton takes only a dotted IPv4 address, so a host name ends in "". MSG_NOSIGNAL turns a
  // write to a closed connection into an error instead of a SIGPIPE that would end the test.
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1 &&
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    // 0 means the peer closed and -1 an error or a timeout; either way the bytes received so far
    // are returned.
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
      response.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return response;
}

}  // namespace

std::string HttpExchange(const std::string& host, int port, const std::string& request, int timeoutMs) {
  // The async policy is needed: a deferred task would never become ready, and the loop below would
  // not end.
  std::future<std::string> reply =
      std::async(std::launch::async, BlockingExchange, host, port, request, timeoutMs);
  while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) QTest::qWait(5);
  return reply.get();
}

std::string HttpBody(const std::string& response) {
  const size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

SmallDisk::SmallDisk(const std::string& folder, const std::string& size) : m_strFolder(folder) {
  QDir().mkpath(QString::fromStdString(folder));
  m_bMounted = mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  if (m_bMounted) umount2(m_strFolder.c_str(), MNT_DETACH);
}

bool SmallDisk::Fill(const std::string& path) const {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  // Without a buffer each write reaches the disk at once, so a full disk shows up in fwrite and
  // not only in fclose.
  std::setvbuf(f, nullptr, _IONBF, 0);
  const std::string block(4096, 'x');
  while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
  }
  // Read before fclose, which may change errno. The file is left in place, so the disk stays full.
  const bool bFull = errno == ENOSPC;
  std::fclose(f);
  return bFull;
}
