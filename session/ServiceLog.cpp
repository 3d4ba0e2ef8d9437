/*
 * Turns messages into single log lines on a C stream. Write drops a text whose priority the detail
 * level leaves out, puts a prefix for the journal or a plain reader before it, and folds its line
 * breaks through OneLine. LogPrompts sends the program's prompts down the same path and answers
 * them itself.
 */
#include "session/ServiceLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

ServiceLog::ServiceLog(LogDetail detail, bool bJournal, std::FILE* out)
    : m_detail(detail), m_bJournal(bJournal), m_pOut(out) {}

bool ServiceLog::StandardErrorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  struct stat st {};
  if (fstat(STDERR_FILENO, &st) != 0) return false;
  unsigned long long nDevice = 0;
  unsigned long long nInode = 0;
  char end = 0;
  // The %c catches trailing characters: "8:123" converts two fields and passes, "8:123x" converts
  // three and is refused.
  if (std::sscanf(stream, "%llu:%llu%c", &nDevice, &nInode, &end) != 2) return false;
  // The variable is inherited and outlives a redirection of standard error, so both numbers must
  // match the descriptor as it is now.
  return nDevice == static_cast<unsigned long long>(st.st_dev) &&
         nInode == static_cast<unsigned long long>(st.st_ino);
}

bool ServiceLog::Shows(LogPriority priority) const {
  switch (m_detail) {
    // A smaller number is more urgent, so this admits 3 and 4.
    case LogDetail::quiet: return priority <= LogPriority::warning;
    case LogDetail::normal: return priority <= LogPriority::info;
    case LogDetail::verbose: return true;
  }
  return true;
}

std::string ServiceLog::OneLine(const std::string& text) {
  std::string line;
  line.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') {
      line += text[i];
      continue;
    }
    while (i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r')) ++i;
    // Line breaks at either end of the text say nothing.
    if (line.empty() || i + 1 >= text.size()) continue;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // A line that held only spaces is empty by now; the '.' makes the separator a plain space, not
    // a stray ": ".
    const char last = line.empty() ? '.' : line.back();
    line += std::strchr(".:!?;", last) != nullptr ? " " : ": ";
  }
  return line;
}

void ServiceLog::Write(LogPriority priority, const std::string& text) {
  if (!Shows(priority)) return;
  std::string line;
  if (m_bJournal) {
    line = "<" + std::to_string(static_cast<int>(priority)) + ">";
  } else {
    line = "quillmere: ";
    if (priority == LogPriority::error) line += "error: ";
    if (priority == LogPriority::warning) line += "warning: ";
  }
  line += OneLine(text);
  line += '\n';
  // One write per line, so that lines of other writers never cut into it.
  std::fwrite(line.data(), 1, line.size(), m_pOut);
  // Flushed at once, since a stream to a file or pipe may otherwise hold the line back.
  std::fflush(m_pOut);
}

PromptAnswer LogPrompts::Show(const std::string& text, const std::string& caption, PromptIcon /*icon*/,
                              PromptButtons buttons) {
  // Warning priority keeps prompts visible even at the quiet level.
  m_log.Write(LogPriority::warning, caption.empty() ? text : caption + ": " + text);
  return buttons == PromptButtons::ok ? PromptAnswer::ok : PromptAnswer::no;
}
