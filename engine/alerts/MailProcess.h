#pragma once

#include <string>
#include <vector>

// How one run of the mail program ended.
struct MailProcessResult {
  enum class End {
    exited,      // it exited by itself: nExitStatus holds its status
    signalled,   // a signal ended it: nSignal
    timedOut,    // still running at the bound: its process group was killed
    cancelled,   // Cancel was called: its process group was killed
    notStarted,  // it could not be started: nError
    lost,        // someone else reaped it, so its status is unknown
  };
  End end = End::notStarted;
  int nExitStatus = -1;           // exit status when end is exited, else -1
  int nSignal = 0;                // the signal when end is signalled
  int nError = 0;                 // errno of the failed start when end is notStarted
  bool bInputTaken = false;       // it read the whole of its standard input
  std::string strFirstErrorLine;  // first line of its standard error, at most FIRST_ERROR_LINE_MAX bytes

  // It took the whole message and exited with status 0.
  bool Accepted() const { return end == End::exited && nExitStatus == 0 && bInputTaken; }
};

// One run of the machine's mail program with a message on its standard input,
// run directly (no shell) and bounded in time.  The program gets the message
// on standard input, a pipe on standard error (its first line is kept), the
// process's standard output, and no other descriptor; an empty signal mask
// and default SIGPIPE handling; and a process group of its own, so that a
// kill at the bound or on Cancel reaches whatever it started.  It is always
// reaped, and a program that leaves without reading cannot end this process
// with SIGPIPE.
//
// Run blocks its thread until the program ends, the bound passes or Cancel
// is called, so callers that must not wait run it on a worker thread.
class MailProcess {
 public:
  // program is run with args (args[0] is its name) and input on its standard
  // input; it has timeoutMs from its start to take the input and exit.
  MailProcess(std::string program, std::vector<std::string> args, std::string input, int timeoutMs);
  ~MailProcess();
  MailProcess(const MailProcess&) = delete;
  MailProcess& operator=(const MailProcess&) = delete;

  // Runs the program once and answers how it ended.
  MailProcessResult Run();
  // Stops a Run in progress (or the next one) at once, killing the program's
  // process group.  Safe from any thread.
  void Cancel();

  // The most of the first error line that is kept.
  static constexpr size_t FIRST_ERROR_LINE_MAX = 512;

 private:
  std::string m_strProgram;
  std::vector<std::string> m_args;
  std::string m_strInput;
  int m_nTimeoutMs;
  int m_cancelFds[2] = {-1, -1};  // a byte in this pipe asks Run to stop
};
