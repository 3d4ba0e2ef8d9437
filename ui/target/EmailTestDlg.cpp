#include "ui/target/EmailTestDlg.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "storage/UserPrompts.h"
#include "ui/platform/DialogUnits.h"

namespace {

constexpr const char* CANT_COMPLY = "CAN'T COMPLY";

}  // namespace

CEmailTestDlg::CEmailTestDlg(IUserPrompts& prompts, QWidget* parent) : QDialog(parent), m_prompts(prompts) {
  const DialogUnits du = FittingDialogUnits(*this, 217, 231);
  setWindowTitle("Email Test");
  setFixedSize(du.Size(217, 231));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  struct Line {
    int y;
    const char* text;
  };
  const Line explanation[] = {
      {10, "Some outgoing mail settings will simply queue the Quillmere"},
      {20, "email alert in its out box, while other settings may detect"},
      {30, "an external application (Quillmere in this case) requesting"},
      {40, "use of the mail system and will then prompt the user for"},
      {50, "course of action.  Settings of this nature will hamper"},
      {60, "Quillmere's ability to issue immediate failure alerts via"},
      {70, "email."},
      {85, "In order to realize full benefit of email alerts, the mail"},
      {95, "program on this computer must be configured to send emails"},
      {105, "immediately upon being queued.  This dialog provides"},
      {115, "the means to send a \"test\" email message for the sake"},
      {125, "of verifying proper settings of your email client."},
  };
  for (const Line& line : explanation) {
    auto* label = new QLabel(line.text, this);
    label->setGeometry(du.Rect(15, line.y, 188, 8));
  }

  // Template order, which is also the tab order.
  auto* send = new QPushButton("Send test email", this);
  send->setObjectName("sendButton");
  send->setGeometry(du.Rect(130, 185, 75, 14));
  send->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("cancelButton");
  cancel->setGeometry(du.Rect(130, 205, 75, 14));
  auto* moreInfo = new QPushButton("More info...", this);
  moreInfo->setObjectName("moreInfoButton");
  moreInfo->setGeometry(du.Rect(130, 145, 74, 14));
  m_editAddress = new QLineEdit(this);
  m_editAddress->setObjectName("addressEdit");
  m_editAddress->setGeometry(du.Rect(15, 185, 100, 14));
  auto* caption = new QLabel("Destination email address", this);
  caption->setGeometry(du.Rect(15, 175, 80, 8));
  m_editAddress->setFocus();
  WidenToFitTexts(*this);
  ScrollIfLargerThanScreen(*this);

  connect(send, &QPushButton::clicked, this, &CEmailTestDlg::OnSend);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(moreInfo, &QPushButton::clicked, this, &CEmailTestDlg::OnMoreInfo);
}

void CEmailTestDlg::OnSend() {
  m_strAddress = m_editAddress->text().toStdString();
  accept();
}

void CEmailTestDlg::OnMoreInfo() {
  m_prompts.Show(
      "If, for example, you use msmtp for your mail program\n"
      "and it is configured correctly, pressing the \"Send test email\"\n"
      "button should immediatel hand the message to msmtp, which \n"
      "sends it to your mail server at once ... even if no mail client is\n"
      "running.\n"
      "\n"
      "If this does not happen, check the \"send\" options, etc. of the\n"
      "mail program named in the \"Mail Program\" setting on this computer.",
      "Email Test, (more info)", PromptIcon::none, PromptButtons::ok);
}

void CEmailTestDlg::keyPressEvent(QKeyEvent* event) {
  // F1 opens no help here.
  if (event->key() == Qt::Key_F1) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void RunEmailTest(bool bMailAvailable, const std::string& mailProgram, IUserPrompts& prompts, QWidget* parent,
                  int sendTimeoutMs) {
  if (!bMailAvailable) {
    prompts.Show(
        "Quillmere email alerts are not available\n"
        "because no mail program is installed on\n"
        "this computer.\n"
        "\n"
        "Suggest installing a sendmail-compatible mail program\n"
        "(such as msmtp, postfix or nullmailer) and naming it in the\n"
        "\"Mail Program\" setting, or using Quillmere on a computer\n"
        "that has one.",
        CANT_COMPLY, PromptIcon::warning, PromptButtons::ok);
    return;
  }
  CEmailTestDlg dlg(prompts, parent);
  if (dlg.exec() != QDialog::Accepted) return;
  if (dlg.m_strAddress.empty()) {
    prompts.Show("No email address specified.", CANT_COMPLY, PromptIcon::warning, PromptButtons::ok);
    return;
  }
  CMapiMessage message;
  message.m_To.push_back(dlg.m_strAddress);
  message.m_strSubject = TEST_EMAIL_SUBJECT;
  message.m_strBody = TEST_EMAIL_BODY;
  // The mail program may take a while; the window does not answer meanwhile.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  {
    CMapiMail mail(mailProgram, sendTimeoutMs);
    if (mail.Logon()) mail.Send(message);
  }
  QApplication::restoreOverrideCursor();
}
