#pragma once

// The real program as a child process of an end-to-end test: its working
// folders with a group of targets, its environment (no display, no session
// bus, settings of its own), its standard error in a file, signals, its
// exit, and its metrics endpoint.

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/target/Target.h"
#include "tests/support/NetNamespace.h"

// The program that the build made (QUILLMERE_APP).
std::string QuillmereProgram();

// One target of a group written by WriteGroupOfTargets.
struct TargetSpec {
  TargetSpec(const char* address) : strAddress(address) {}  // NOLINT: a bare address is a spec
  std::string strAddress;                                   // "127.0.0.1", "198.18.31.2"
  int nPingRate = 5;                                        // s between pings, the least a target file allows
  int nBadPingsForFail = 1;
  std::string strEmail;  // the failure e-mail's address, "" for none
};

// Writes base/Groups/group.qgf listing one target file per spec under
// base/Targets (each enabled, with a reply time of 1 s and a short history)
// and base/WAV Files; returns the group file's path.
std::string WriteGroupOfTargets(const std::string& base, const std::vector<TargetSpec>& targets);

// The target file at path, read back; null when it cannot be read.
std::unique_ptr<CTarget> ReadBackTarget(const std::string& path);
// The events of target's history, oldest first.
std::vector<int> EventsOf(const CTarget& target);

// Writes the settings file that XDG_CONFIG_HOME=configDir gives the program,
// with "Skip Welcome" set and the values given ("Checkpoint Minutes" = "1").
void WriteSettings(const std::string& configDir, const std::map<std::string, std::string>& settings = {});

// The first line of a report by AddressSanitizer, LeakSanitizer or
// UndefinedBehaviorSanitizer in text; "" when there is none.
std::string SanitizerReport(const std::string& text);

class ProgramRun {
 public:
  struct Setup {
    std::string strProgram;              // the program to run; "" for QuillmereProgram()
    std::vector<std::string> arguments;  // after the program's name
    std::string strWorkDir;              // its current directory
    std::string strConfigDir;            // XDG_CONFIG_HOME
    // Set in its environment, after the display, the platform and the bus
    // are taken out of it and the bus pointed at nothing.
    std::map<std::string, std::string> environment;
    // Run through these first ("setpriv", "--inh-caps=-net_raw", ...).
    std::vector<std::string> prefix;
    // The namespace it runs in; the test's own when null.
    const NetNamespace* pNamespace = nullptr;
  };

  ProgramRun() = default;
  // Kills the program if it still runs.
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // Starts it with standard error (and output) going to stderrFile.
  bool Start(const Setup& setup, const std::string& stderrFile);
  pid_t Pid() const { return m_pid; }
  bool Signal(int nSignal) const;
  // Waits up to timeoutMs for the program to end; its exit status, or -1
  // when a signal ended it or it did not end in time.  Meanwhile the
  // calling thread's event loop runs.
  int WaitForExit(int timeoutMs);
  bool Running();
  // What it wrote to standard error so far.
  std::string Errors() const;
  // Waits until its standard error holds text; false after timeoutMs.
  bool WaitForErrors(const std::string& text, int timeoutMs);

 private:
  pid_t m_pid = -1;
  int m_nStatus = -1;
  bool m_bEnded = false;
  std::string m_strErrors;  // the file standard error goes to
};

// The samples of a metrics endpoint at host:port as "name{labels}" -> value,
// read from the calling thread's network namespace; empty when it does not
// answer.
std::map<std::string, double> ScrapeMetrics(const std::string& host, int port);
// The sample of a target metric for the target file file ("" when missing).
double TargetSample(const std::map<std::string, double>& samples, const std::string& metric,
                    const std::string& file, double missing = -1);
// A TCP port on 127.0.0.1 that nothing listens on at the moment.
int FreeLoopbackPort();
