#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/ScratchFolder.h"

// One message as the SMTP server received it.
struct ReceivedMail {
  std::vector<std::string> rcptTos;  // envelope recipients (RCPT TO), in order
  std::string content;               // everything after DATA, byte for byte: CR LF lines, dots unstuffed
};

// Recipients beginning with this are refused by SmtpServer (550 at RCPT TO).
constexpr const char* SMTP_REFUSED_PREFIX = "refused";

// An SMTP server on 127.0.0.1 at a free port for the life of the object:
// Debian's aiosmtpd under /usr/bin/python3, keeping every message it accepts
// in a folder of its own.  A message is complete on disk before the server
// answers its DATA, so a mail program that has exited 0 has delivered it.
// It refuses every recipient that begins with SMTP_REFUSED_PREFIX.
class SmtpServer {
 public:
  SmtpServer();
  // Stops the server and removes its folder.
  ~SmtpServer();
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  // Starts the server and waits until it listens.  False, with the reason
  // in whyNot, when it cannot run here (no /usr/bin/python3 or no aiosmtpd).
  bool Start(std::string& whyNot);
  // The port it listens on, 0 before Start.
  int Port() const { return m_nPort; }
  // The server process, -1 when not running.
  pid_t Pid() const { return m_pid; }
  // Every message received so far, oldest first.
  std::vector<ReceivedMail> Messages() const;

 private:
  void Stop();

  ScratchFolder m_folder;  // the script, the port file and the messages
  pid_t m_pid = -1;        // the server process, -1 when not running
  int m_nPort = 0;         // listening port on 127.0.0.1
};

// A TCP port on 127.0.0.1 that accepts connections and never says a word,
// for the life of the object: an SMTP client connected to it waits for the
// greeting for ever.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  // 0 when no port could be opened.
  int Port() const { return m_nPort; }

 private:
  int m_fd = -1;
  int m_nPort = 0;
};

// A port on 127.0.0.1 where nothing listens (connections are refused): one
// the kernel just gave out and that was closed again.
int ClosedLoopbackPort();

// True when Debian's msmtp is installed.
bool HasMsmtp();

// Writes into folder an msmtp configuration (mode 0600) that delivers to the
// SMTP server at 127.0.0.1:port without authentication or TLS, and a
// sendmail-compatible "mail program" (mode 0700) that runs msmtp with it and
// passes its arguments on.  Returns the program's path.
std::string WriteMsmtpMailProgram(const ScratchFolder& folder, int port,
                                  const std::string& from = "quillmere@example.org");
