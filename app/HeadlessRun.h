#pragma once

#include "app/CommandLine.h"

// --headless GROUP-FILE: monitors the group on a QCoreApplication, with a
// session and no display at all, until SIGTERM, SIGINT or SIGHUP ends the
// run the way closing the window does: monitoring stops and every target
// file is written.  It sends the failure e-mails and serves the metrics
// when asked; it plays no sound and shows no desktop notice.  One line per
// event that matters goes to standard error (ServiceLog).
//
// Answers the exit status: 0 after a clean ending, 1 when a target file
// could not be written at the end (each one named on standard error), 2
// when the group file cannot be opened or holds no target that could be
// read.
int RunHeadless(const CommandLine& commandLine, int& argc, char* argv[]);
