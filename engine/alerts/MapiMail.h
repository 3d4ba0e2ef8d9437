#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IClock;

// One e-mail as the program composes it.  Recipients are texts as the user
// typed them; the body's lines end as composed (CR LF).
struct CMapiMessage {
  std::vector<std::string> m_To;                // To recipients
  std::vector<std::string> m_CC;                // CC recipients
  std::vector<std::string> m_BCC;               // BCC recipients: on the envelope, never in a header
  std::string m_strSubject;                     // subject, one line
  std::string m_strBody;                        // plain text, UTF-8
  std::vector<std::string> m_Attachments;       // paths of files to attach
  std::vector<std::string> m_AttachmentTitles;  // their display names: empty or one per attachment
};

// The mail program used when the "Mail Program" setting is empty and it exists.
constexpr const char* DEFAULT_MAIL_PROGRAM = "/usr/sbin/sendmail";

// How long Send waits for the mail program, in milliseconds.
constexpr int MAIL_SEND_TIMEOUT_MS = 30000;

// Turns the "Mail Program" setting into the path of a program.  A non-empty
// setting is a path and is used as it stands.  An empty one means
// defaultProgram when it is an executable file, else the first executable
// "sendmail" in the absolute folders of searchPath (nullptr: $PATH); "" when
// there is none.
std::string MailProgramPath(const std::string& setting,
                            const std::string& defaultProgram = DEFAULT_MAIL_PROGRAM,
                            const char* searchPath = nullptr);

// Whether a mail program can be run, and if not, why.
enum class MailProgramState {
  available,      // strPath is an executable file
  none,           // no program: the setting is empty and no sendmail was found
  missing,        // strPath (named by the setting) does not exist
  notExecutable,  // strPath exists but is not an executable file
};

// The mail program that a message would go to now.
struct MailProgramChoice {
  std::string strPath;  // the program; "" for none
  MailProgramState state = MailProgramState::none;
};

// How the program at path stands ("" is none).
MailProgramChoice CheckMailProgram(const std::string& path);
// The program that the "Mail Program" setting leads to (MailProgramPath),
// and how it stands.
MailProgramChoice ChooseMailProgram(const std::string& setting,
                                    const std::string& defaultProgram = DEFAULT_MAIL_PROGRAM,
                                    const char* searchPath = nullptr);
// Why no e-mail can go to choice, in one sentence; "" when it is available.
std::string MailProgramProblem(const MailProgramChoice& choice);

// What is run to hand one message to the mail program.
struct MailCommand {
  std::string strProgram;         // path of the mail program
  std::vector<std::string> args;  // its arguments, args[0] its name
  std::string strInput;           // the message text for its standard input
};

// Sends e-mail through the machine's sendmail-compatible mail program
// (sendmail, postfix, exim, msmtp, nullmailer all provide one).  One instance
// serves one use: construct (which checks the program), Logon, Send, destroy.
//
// There is no mail session on this platform: Logon succeeds whenever the
// program is available, and ResolveName never resolves, so recipients go
// out as typed and the mail program decides what to do with them.
class CMapiMail {
 public:
  // Runs Load for the program at mailProgram.  Send gives the program
  // sendTimeoutMs to take the message and finish before it is killed.
  explicit CMapiMail(std::string mailProgram, int sendTimeoutMs = MAIL_SEND_TIMEOUT_MS);
  // Logoff, then Unload.
  ~CMapiMail();

  CMapiMail(const CMapiMail&) = delete;
  CMapiMail& operator=(const CMapiMail&) = delete;

  // The mail program exists and may be executed.
  bool IsAvailable() const { return m_bLoaded; }
  // Opens the (notional) session: true when the mail program is available.
  // A session left open is closed first.
  bool Logon();
  // True when there was a session to close.
  bool Logoff();
  // The mail program keeps no address book: always false, resolved untouched.
  bool ResolveName(const std::string& text, std::string& resolved) const;
  // The command that hands message to the mail program, its Date now by
  // clock.  False, with the reason in whyNot, when nothing may be
  // run: without an open session, when a recipient is refused (empty,
  // holding CR, LF or NUL, or beginning with '-'), when there is no
  // recipient, or when the message has attachments (not supported over this
  // interface).
  bool PrepareSend(const CMapiMessage& message, const IClock& clock, MailCommand& command,
                   std::string& whyNot) const;
  // Hands one message to the mail program on this thread (see MailProcess),
  // waiting for it: true when it ran, took the whole message and exited with
  // status 0 within the time bound.  Nothing is run when PrepareSend refuses.
  bool Send(const CMapiMessage& message, const IClock& clock);

  // The message text that Send writes to the mail program: RFC 5322 headers
  // and the body, lines ended by LF as the sendmail interface expects (the
  // program turns them into CR LF on the wire).  wallSeconds is the Date,
  // offsetSeconds the local offset from UTC that it is written in.
  static std::string FormatMessage(const CMapiMessage& message, int64_t wallSeconds, int32_t offsetSeconds);
  // A recipient that may go on the command line and into a header.
  static bool IsAcceptableRecipient(const std::string& recipient);

 private:
  // Checks that the mail program is an executable file.
  void Load();
  void Unload() { m_bLoaded = false; }

  std::string m_strProgram;  // path of the mail program
  int m_nSendTimeoutMs;      // bound on one run of the program, ms
  bool m_bLoaded = false;    // the program was found executable
  bool m_bSession = false;   // Logon succeeded and Logoff has not run
};
