/*
 * Turns one composed message into a run of the machine's sendmail-style program, and works out
 * which program that is. MailProgramPath picks a path, CheckMailProgram grades it and
 * MailProgramProblem words the result for a reader. In CMapiMail the constructor tests the program
 * once, Logon opens a session on the strength of that test, and PrepareSend refuses to build a
 * command without the session. Send runs the prepared command on the calling thread, while a
 * caller that must not block can take the command from PrepareSend and run it elsewhere.
 */
#include "engine/alerts/MapiMail.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "engine/Clock.h"
#include "engine/alerts/MailProcess.h"

namespace {

// stat follows symbolic links, so a link to a program passes. The regular-file test is needed
// because a folder can also pass the X_OK check.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

// "Tue, 14 Nov 2023 22:13:20 +0000": RFC 5322 date-time, written without
// the C library's locale-dependent day and month names.
std::string FormatDate(int64_t wallSeconds, int32_t offsetSeconds) {
  static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The offset is added first and the sum broken down as if it were UTC, so the process's own time
  // zone plays no part. 1700000000 with offset 3600 gives 23:13:20 +0100.
  const time_t local = static_cast<time_t>(wallSeconds + offsetSeconds);
  tm parts{};
  gmtime_r(&local, &parts);
  // The sign is printed apart from the digits, so the division and remainder work on a positive
  // number: -12600 gives 210 minutes, written -0330.
  const int32_t offsetMinutes = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", DAYS[parts.tm_wday % 7],
                parts.tm_mday, MONTHS[parts.tm_mon % 12], parts.tm_year + 1900, parts.tm_hour, parts.tm_min,
                parts.tm_sec, offsetSeconds < 0 ? '-' : '+', offsetMinutes / 60, offsetMinutes % 60);
  return text;
}

// A header value on one line: CR, LF and NUL become spaces, so that no text
// can end the header and start another.
std::string OneLine(const std::string& value) {
  std::string line = value;
  for (char& c : line) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return line;
}

// The texts go in unaltered. On the way through PrepareSend each has already passed
// IsAcceptableRecipient, which keeps line breaks out of the header.
std::string JoinRecipients(const std::vector<std::string>& recipients) {
  std::string joined;
  for (const std::string& r : recipients) {
    if (!joined.empty()) joined += ", ";
    joined += r;
  }
  return joined;
}

// Body lines for the sendmail interface: CR LF and a lone CR become LF, and
// the last line is ended.
std::string BodyWithLfLines(const std::string& body) {
  std::string out;
  // The result is at most one byte longer than the body, for the LF that may be added at the end.
  out.reserve(body.size() + 1);
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r') {
      out += '\n';
      // Skips the LF of a CR LF pair so that it counts as one line end: "a\r\nb\rc" becomes
      // "a\nb\nc\n".
      if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
    } else {
      out += body[i];
    }
  }
  // An empty body stays empty; no blank line is made for it.
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

}  // namespace

MailProgramChoice CheckMailProgram(const std::string& path) {
  MailProgramChoice choice;
  choice.strPath = path;
  struct stat st {};
  if (path.empty()) {
    choice.state = MailProgramState::none;
  } else if (stat(path.c_str(), &st) != 0) {
    // Any failure of stat counts as missing, also one caused by a folder on the way that may not
    // be searched.
    choice.state = MailProgramState::missing;
  } else {
    choice.state = IsExecutableFile(path) ? MailProgramState::available : MailProgramState::notExecutable;
  }
  return choice;
}

MailProgramChoice ChooseMailProgram(const std::string& setting, const std::string& defaultProgram,
                                    const char* searchPath) {
  return CheckMailProgram(MailProgramPath(setting, defaultProgram, searchPath));
}

std::string MailProgramProblem(const MailProgramChoice& choice) {
  switch (choice.state) {
    case MailProgramState::available: return "";
    case MailProgramState::none: return "No mail program is installed.";
    case MailProgramState::missing: return "The mail program " + choice.strPath + " does not exist.";
    case MailProgramState::notExecutable:
      return "The mail program " + choice.strPath + " is not an executable file.";
  }
  return "";
}

std::string MailProgramPath(const std::string& setting, const std::string& defaultProgram,
                            const char* searchPath) {
  // Returned unchecked, so that CheckMailProgram can report a wrong setting instead of another
  // program quietly taking its place.
  if (!setting.empty()) return setting;
  if (IsExecutableFile(defaultProgram)) return defaultProgram;
  if (searchPath == nullptr) searchPath = std::getenv("PATH");
  const std::string folders = searchPath != nullptr ? searchPath : "/usr/bin:/bin";
  size_t start = 0;
  // "/usr/bin:/bin" has 13 characters: the pieces start at 0 and 9, then start becomes 14 and the
  // loop ends. Empty pieces, as from "::", are passed over below.
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    // Only absolute folders: the current folder is where the working
    // folders live, not a place to take a program from.
    if (!folder.empty() && folder[0] == '/') {
      std::string candidate = folder + "/sendmail";
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return "";
}

CMapiMail::CMapiMail(std::string mailProgram, int sendTimeoutMs)
    : m_strProgram(std::move(mailProgram)), m_nSendTimeoutMs(sendTimeoutMs) {
  Load();
}

CMapiMail::~CMapiMail() {
  Logoff();
  Unload();
}

// The answer is kept, not renewed: a program installed or removed later is noticed only by a new
// CMapiMail.
void CMapiMail::Load() { m_bLoaded = IsExecutableFile(m_strProgram); }

bool CMapiMail::Logon() {
  Logoff();
  m_bSession = m_bLoaded;
  return m_bSession;
}

// Reads and clears the flag in one step, so a second call in a row answers false.
bool CMapiMail::Logoff() { return std::exchange(m_bSession, false); }

bool CMapiMail::ResolveName(const std::string&, std::string&) const { return false; }

// The length 3 is given because a string built from the literal alone would stop at the NUL and
// leave it out of the search.
bool CMapiMail::IsAcceptableRecipient(const std::string& recipient) {
  // The text lands on the mail program's command line and in a header: a
  // leading '-' could be taken for an option, a line break or NUL could end
  // the header.
  return !recipient.empty() && recipient[0] != '-' &&
         recipient.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::string CMapiMail::FormatMessage(const CMapiMessage& message, int64_t wallSeconds,
                                     int32_t offsetSeconds) {
  std::string text = "Date: " + FormatDate(wallSeconds, offsetSeconds) + "\n";
  if (!message.m_To.empty()) text += "To: " + JoinRecipients(message.m_To) + "\n";
  if (!message.m_CC.empty()) text += "Cc: " + JoinRecipients(message.m_CC) + "\n";
  text += "Subject: " + OneLine(message.m_strSubject) + "\n";
  text += "MIME-Version: 1.0\n";
  text += "Content-Type: text/plain; charset=UTF-8\n";
  text += "Content-Transfer-Encoding: 8bit\n";
  // The empty line ends the headers; whatever follows it is body.
  text += "\n";
  text += BodyWithLfLines(message.m_strBody);
  return text;
}

// command is written only on success, and each refusal sets whyNot. ProgramMailer::Send relies on
// this, as it tests whyNot and not the returned value.
bool CMapiMail::PrepareSend(const CMapiMessage& message, const IClock& clock, MailCommand& command,
                            std::string& whyNot) const {
  if (!m_bSession) {
    whyNot = "No mail program is available.";
    return false;
  }
  if (!message.m_Attachments.empty()) {
    whyNot = "Attachments cannot be sent through the mail program.";
    return false;
  }
  // "-i": a line holding only "." is text, not the end of the message.
  // "--": everything after it is a recipient.
  std::vector<std::string> args{m_strProgram, "-i", "--"};
  // BCC recipients join the arguments here but get no header in FormatMessage, so the other
  // recipients do not see them. To "a" and BCC "b" give {program, -i, --, a, b}.
  for (const auto* list : {&message.m_To, &message.m_CC, &message.m_BCC}) {
    for (const std::string& recipient : *list) {
      if (!IsAcceptableRecipient(recipient)) {
        // The refused text may itself hold a line break, so it is flattened before it is quoted in
        // the reason.
        whyNot = "The address \"" + OneLine(recipient) +
                 "\" is refused: an address must not be empty, hold a line break or begin with '-'.";
        return false;
      }
      args.push_back(recipient);
    }
  }
  // Three is the count of the fixed arguments above: the program's name, "-i" and "--".
  if (args.size() == 3) {
    whyNot = "The message has no recipient.";
    return false;
  }
  const int32_t now = clock.WallSeconds();
  command.strProgram = m_strProgram;
  command.args = std::move(args);
  // The offset is asked for the same instant as the Date, so the two agree across a
  // daylight-saving change.
  command.strInput = FormatMessage(message, now, clock.LocalOffsetSeconds(now));
  return true;
}

// The reason for a refusal is dropped here; callers that need it use PrepareSend.
bool CMapiMail::Send(const CMapiMessage& message, const IClock& clock) {
  MailCommand command;
  std::string whyNot;
  if (!PrepareSend(message, clock, command, whyNot)) return false;
  MailProcess process(command.strProgram, command.args, command.strInput, m_nSendTimeoutMs);
  return process.Run().Accepted();
}
