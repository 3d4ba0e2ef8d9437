#pragma once

#include <QDialog>
#include <string>

#include "engine/alerts/MapiMail.h"

class IUserPrompts;
class QLineEdit;

// Subject and body of the test e-mail.
constexpr const char* TEST_EMAIL_SUBJECT = "Quillmere Test Message";
constexpr const char* TEST_EMAIL_BODY =
    "This is a test email message sent by Quillmere ... please ignore.\r\n";

// Asks for the address that one harmless test e-mail goes to, so that the
// user can see whether the mail program sends at once.
class CEmailTestDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CEmailTestDlg(IUserPrompts& prompts, QWidget* parent = nullptr);

  // The destination address: empty when the dialog opens, the edit's text
  // after "Send test email".
  std::string m_strAddress;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnSend();
  void OnMoreInfo();

  IUserPrompts& m_prompts;
  QLineEdit* m_editAddress;
};

// The "Test Email" button of the properties dialog.  Without a mail program
// it says so; otherwise it asks for an address with CEmailTestDlg and hands
// the test e-mail to the mail program at mailProgram.  The outcome of the
// send is not shown: the user sees it by whether the message arrives.  No
// target is read or changed.
void RunEmailTest(bool bMailAvailable, const std::string& mailProgram, IUserPrompts& prompts,
                  QWidget* parent = nullptr, int sendTimeoutMs = MAIL_SEND_TIMEOUT_MS);
