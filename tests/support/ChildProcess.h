#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Child processes of the tests: programs run to completion, and servers
// that run in the background until the test stops them.

// Runs argv (no shell) and returns its exit status (-1 when it could not be
// run or was killed).  output, when given, receives its stdout and stderr.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// Kills a background child and reaps it; pid becomes -1.  Nothing happens
// when pid is not above 0.
void KillAndReap(pid_t& pid);

// Waits until process pid has gone (or is only a zombie that another parent
// has not reaped yet); false when it is still running after 5 s.
bool WaitUntilProcessEnds(pid_t pid);
