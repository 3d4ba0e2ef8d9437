#pragma once

#include <cstdio>
#include <string>

#include "storage/UserPrompts.h"

// The priorities of syslog and sd-daemon(3), which the journal reads from
// a "<N>" at the head of a line.
enum class LogPriority { error = 3, warning = 4, notice = 5, info = 6, debug = 7 };

// How much a run without a display tells: warnings and errors only
// (--quiet), the events that matter (by default), or also every ping and
// every checkpoint written (--verbose).
enum class LogDetail { quiet, normal, verbose };

// The log of a run without a display: one line per event on standard error,
// which the service manager hands to the journal.  When standard error is
// the journal's stream (JOURNAL_STREAM names it), each line starts with its
// priority as "<N>" and the journal keeps it at that priority; otherwise it
// is a plain line, "quillmere: TEXT", with "warning: " or "error: " before
// the text of those priorities.  A text of several lines is written as one.
class ServiceLog {
 public:
  // Writes to out, with priority prefixes when bJournal.
  ServiceLog(LogDetail detail, bool bJournal, std::FILE* out = stderr);

  // True when the environment's JOURNAL_STREAM ("DEVICE:INODE") names
  // standard error: the service manager connected it to the journal.
  static bool StandardErrorIsJournal();

  // Writes text at priority, unless the detail leaves that priority out:
  // quiet shows warnings and errors, normal adds notices and information,
  // verbose everything.
  void Write(LogPriority priority, const std::string& text);
  bool Shows(LogPriority priority) const;

  // text on one line: each run of line breaks becomes a space after a
  // full stop, colon or other end of a sentence, and ": " elsewhere
  // ("Could not write file:  F\n\nWHY" reads "Could not write file:  F: WHY").
  static std::string OneLine(const std::string& text);

 private:
  LogDetail m_detail;
  bool m_bJournal;
  std::FILE* m_pOut;
};

// The messages of the group's operations (a group file that cannot be
// opened, target files that cannot be read or written) as warnings in the
// log, led by their caption.  Nobody is there to answer: a question is
// answered No, a message OK.
class LogPrompts final : public IUserPrompts {
 public:
  explicit LogPrompts(ServiceLog& log) : m_log(log) {}
  PromptAnswer Show(const std::string& text, const std::string& caption, PromptIcon icon,
                    PromptButtons buttons) override;

 private:
  ServiceLog& m_log;
};
