#pragma once

#include <cstdint>
#include <string>

// How the last e-mail of a target ended.  Kept in memory only: the row's
// tooltip and the properties dialog show it.
struct MailOutcome {
  int32_t tTime = 0;     // wall seconds when the outcome was known; 0 while none is
  bool bSent = false;    // the mail program took the message and exited with status 0
  int nExitStatus = -1;  // the program's exit status; -1 when it did not exit by itself or never ran
  std::string strError;  // why it failed: the first line of the program's error output, or our reason
};
