#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "engine/alerts/MailOutcome.h"
#include "engine/alerts/MapiMail.h"

class IClock;
class IUserPrompts;
class ProgramMailer;
class QLabel;
class QLineEdit;
class QPushButton;

// Subject and body of the test e-mail.
constexpr const char* TEST_EMAIL_SUBJECT = "Quillmere Test Message";
constexpr const char* TEST_EMAIL_BODY =
    "This is a test email message sent by Quillmere ... please ignore.\r\n";

// Asks for the address that one harmless test e-mail goes to, so that the
// user can see whether the mail program sends at once, and sends it.  While
// the mail program works the dialog stays open and answering, shows that it
// is busy, and closing it (Cancel, Escape, the close box) cancels the send.
// It ends with Accepted when the outcome has come (m_bFinished) or when
// "Send test email" found the address empty.
class CEmailTestDlg : public QDialog {
  Q_OBJECT

 public:
  // lookUp answers the mail program when the message goes out; the program
  // has sendTimeoutMs to take it.  clock dates the message and its outcome.
  CEmailTestDlg(IUserPrompts& prompts, std::function<MailProgramChoice()> lookUp, IClock& clock,
                int sendTimeoutMs = MAIL_SEND_TIMEOUT_MS, QWidget* parent = nullptr);
  ~CEmailTestDlg() override;

  // The message is with the mail program.
  bool IsSending() const;

  // The destination address: empty when the dialog opens, the edit's text
  // after "Send test email".
  std::string m_strAddress;
  bool m_bFinished = false;  // the send has ended, with m_outcome
  MailOutcome m_outcome;     // how it ended

 public slots:
  // Ends the dialog; a send still under way is cancelled (its program killed).
  void done(int result) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnSend();
  void OnMoreInfo();
  void OnOutcome(const MailOutcome& outcome);

  IUserPrompts& m_prompts;
  std::function<MailProgramChoice()> m_lookUp;
  IClock& m_clock;
  int m_nSendTimeoutMs;
  std::unique_ptr<ProgramMailer> m_pMailer;  // the send under way, or null
  QLineEdit* m_editAddress;
  QPushButton* m_btnSend;
  QLabel* m_labelStatus;  // "Sending the test email..." while the program works
};

// The "Test Email" button of the properties dialog.  When lookUp finds no
// usable mail program it says why ("CAN'T COMPLY"); otherwise it asks for an
// address with CEmailTestDlg, sends the test e-mail to it and shows the
// outcome ("Email Test").  No target is read or changed.
void RunEmailTest(const std::function<MailProgramChoice()>& lookUp, IUserPrompts& prompts, IClock& clock,
                  QWidget* parent = nullptr, int sendTimeoutMs = MAIL_SEND_TIMEOUT_MS);

// The text of the "CAN'T COMPLY" box for a mail program that cannot be used.
std::string MailUnavailableText(const MailProgramChoice& choice);
