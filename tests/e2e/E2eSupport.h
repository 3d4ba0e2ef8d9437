#pragma once

// Pieces shared by the end-to-end programs: the real message boxes answered
// as a user would, a settings store of the test's own, and small file
// helpers; with the widget helpers they share with the ui tests.

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/GuiTest.h"

// Answers every real message box of the application while it lives, with
// OK or else Yes, and records what each box said.  It polls, so it also answers boxes shown inside a nested
// event loop (a dialog's exec, the constructor of the main window) and the
// welcome dialog, which it closes with its Close button.
class MessageBoxAnswerer {
 public:
  struct Seen {
    std::string caption;
    std::string text;
    QMessageBox::Icon icon;
  };

  MessageBoxAnswerer();
  MessageBoxAnswerer(const MessageBoxAnswerer&) = delete;
  MessageBoxAnswerer& operator=(const MessageBoxAnswerer&) = delete;

  // Boxes with this caption seen so far.
  int Count(const std::string& caption) const;
  // The boxes seen so far as "caption: text" lines, for failure messages.
  std::string Describe() const;

  std::vector<Seen> m_seen;  // every box answered, in order

 private:
  void Poll();

  QTimer m_timer;
};

// Points the per-user settings store at folder (made if missing).
void UseSettingsFolder(const std::string& folder);

// The whole content of a file; "" when it is missing.
std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);

// Every entry under folder, by relative path: the content of regular files,
// "-> target" for links, "<dir>" for folders, "<special>" for the rest,
// with the permission bits.
std::map<std::string, std::string> SnapshotFolder(const std::string& folder);

// The names that differ between two snapshots ("changed a", "gone b", "new c"),
// one a line; "" when they are equal.
std::string SnapshotDifferences(const std::map<std::string, std::string>& before,
                                const std::map<std::string, std::string>& after);

// Peak and current resident size of this process, in KiB (VmHWM, VmRSS).
struct MemoryUse {
  long nPeakKiB = 0;
  long nNowKiB = 0;
};
MemoryUse ReadMemoryUse();

// Pings ip until it answers (a fresh link may need a moment), for up to
// timeoutMs; true once it answered.
bool WaitUntilAnswering(const std::string& ip, int timeoutMs = 10000);

// Sends request to host:port over TCP from a thread of its own (started in
// the calling thread's network namespace) and answers every byte that came
// back until the server closed the connection; meanwhile the calling thread
// runs its event loop, so that an endpoint served by it can answer.  "" when
// nothing came back within timeoutMs.
std::string HttpExchange(const std::string& host, int port, const std::string& request,
                         int timeoutMs = 15000);

// The body of an HTTP response, after its empty line; "" when there is none.
std::string HttpBody(const std::string& response);

// A tmpfs of size ("4m", as mount(8) takes it) mounted on folder, in this
// process's own mount namespace, so that it vanishes with the process even
// when a test dies.
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, const std::string& size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Ok() const { return m_bMounted; }
  // Fills what is left of the disk with one file at path; true when it is full.
  bool Fill(const std::string& path) const;

 private:
  std::string m_strFolder;
  bool m_bMounted = false;
};
