/*
 * Sends one test e-mail through the configured mail program and reports how it went.
 * RunEmailTest() checks that a program is available, runs the dialog modally and then reads its
 * public members to choose the closing message. Inside the dialog a send goes from OnSend() to the
 * mailer and comes back through OnOutcome(), which ends the dialog. Every ending passes through
 * done(), where a pending send is dropped and the controls are put back.
 */
#include "ui/target/EmailTestDlg.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <utility>

#include "engine/alerts/ProgramMailer.h"
#include "session/QtMailer.h"
#include "storage/UserPrompts.h"
#include "ui/platform/DialogUnits.h"

namespace {

constexpr const char* CANT_COMPLY = "CAN'T COMPLY";
constexpr const char* EMAIL_TEST = "Email Test";

}  // namespace

CEmailTestDlg::CEmailTestDlg(IUserPrompts& prompts, std::function<MailProgramChoice()> lookUp, IClock& clock,
                             int sendTimeoutMs, QWidget* parent)
    : QDialog(parent),
      m_prompts(prompts),
      m_lookUp(std::move(lookUp)),
      m_clock(clock),
      m_nSendTimeoutMs(sendTimeoutMs) {
  // The units come first because fitting them to the screen may change the dialog's font, and
  // every position below is computed from them.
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
  m_btnSend = new QPushButton("Send test email", this);
  m_btnSend->setObjectName("sendButton");
  m_btnSend->setGeometry(du.Rect(130, 185, 75, 14));
  // As the default button, it is also triggered by Enter in the address edit.
  m_btnSend->setDefault(true);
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
  // Empty until a send is under way, so that it does not widen the dialog.
  m_labelStatus = new QLabel(this);
  m_labelStatus->setObjectName("statusLabel");
  m_labelStatus->setGeometry(du.Rect(15, 207, 110, 10));
  m_editAddress->setFocus();
  // These two calls come after all controls have their texts and positions, since they adjust the
  // finished layout.
  WidenToFitTexts(*this);
  ScrollIfLargerThanScreen(*this);

  connect(m_btnSend, &QPushButton::clicked, this, &CEmailTestDlg::OnSend);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(moreInfo, &QPushButton::clicked, this, &CEmailTestDlg::OnMoreInfo);
}

// Defined here, where ProgramMailer is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
CEmailTestDlg::~CEmailTestDlg() = default;

// False before the first send, when there is no mailer, and again once the mailer has nothing
// pending.
bool CEmailTestDlg::IsSending() const { return m_pMailer && m_pMailer->Pending() > 0; }

void CEmailTestDlg::OnSend() {
  // A second send would replace m_pMailer and with it the send still under way.
  if (IsSending()) return;
  // Stored before the empty check, because RunEmailTest() reads it after the dialog has closed,
  // for the refusal as well as for the outcome texts.
  m_strAddress = m_editAddress->text().toStdString();
  // An empty address is refused once the dialog has closed.
  if (m_strAddress.empty()) {
    accept();
    return;
  }
  CMapiMessage message;
  message.m_To.push_back(m_strAddress);
  message.m_strSubject = TEST_EMAIL_SUBJECT;
  message.m_strBody = TEST_EMAIL_BODY;
  // The mail program runs off the event loop: the dialog keeps painting
  // and can be closed meanwhile, which cancels the send.
  m_pMailer = MakeProgramMailer(this, m_lookUp, m_clock, m_nSendTimeoutMs);
  // The busy look is set before Send(), so that done() is sure to undo it after the outcome; set
  // afterwards, it could outlast an outcome delivered during the call.
  m_btnSend->setEnabled(false);
  m_editAddress->setReadOnly(true);
  m_labelStatus->setText("Sending the test email...");
  setCursor(Qt::BusyCursor);
  // The callback holds a plain pointer to the dialog. The mailer is the dialog's own member, so it
  // goes no later than the dialog does.
  m_pMailer->Send(message, [this](const MailOutcome& outcome) { OnOutcome(outcome); });
}

// A failed send also ends with Accepted; the caller tells the two apart by bSent. The outcome is
// stored before accept() because it is read once exec() returns.
void CEmailTestDlg::OnOutcome(const MailOutcome& outcome) {
  m_outcome = outcome;
  m_bFinished = true;
  accept();
}

// accept() and reject() both end here, and Escape and the close box arrive through reject(), so
// this one place covers each way out.
void CEmailTestDlg::done(int result) {
  // Killing the program drops its outcome; after the outcome nothing runs.
  if (IsSending()) m_pMailer.reset();
  unsetCursor();
  m_labelStatus->clear();
  m_btnSend->setEnabled(true);
  m_editAddress->setReadOnly(false);
  QDialog::done(result);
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
  // QDialog's handler gives Escape and Enter their usual meaning; without this call neither key
  // would work.
  QDialog::keyPressEvent(event);
}

std::string MailUnavailableText(const MailProgramChoice& choice) {
  // The wording matters for the two states tested below; for any other state it is computed but
  // not used.
  const std::string problem =
      choice.state == MailProgramState::missing ? "does not exist." : "is not an executable program.";
  // These two states have a configured path to name. All others fall through to the advice to
  // install a mail program.
  if (choice.state == MailProgramState::missing || choice.state == MailProgramState::notExecutable) {
    return "Quillmere email alerts are not available\n"
           "because the mail program named in the\n"
           "\"Mail Program\" setting,\n" +
           choice.strPath + ",\n" + problem +
           "\n"
           "\n"
           "Suggest correcting the \"Mail Program\" setting\n"
           "(Settings > Preferences), or clearing it to use this\n"
           "computer's sendmail program.";
  }
  return "Quillmere email alerts are not available\n"
         "because no mail program is installed on\n"
         "this computer.\n"
         "\n"
         "Suggest installing a sendmail-compatible mail program\n"
         "(such as msmtp, postfix or nullmailer) and naming it in the\n"
         "\"Mail Program\" setting (Settings > Preferences), or using\n"
         "Quillmere on a computer that has one.";
}

void RunEmailTest(const std::function<MailProgramChoice()>& lookUp, IUserPrompts& prompts, IClock& clock,
                  QWidget* parent, int sendTimeoutMs) {
  // This answer only decides whether the dialog opens. The dialog gets lookUp itself and passes it
  // to the mailer, so a setting changed in the meantime counts for the send.
  const MailProgramChoice choice = lookUp();
  if (choice.state != MailProgramState::available) {
    prompts.Show(MailUnavailableText(choice), CANT_COMPLY, PromptIcon::warning, PromptButtons::ok);
    return;
  }
  CEmailTestDlg dlg(prompts, lookUp, clock, sendTimeoutMs, parent);
  // Accepted has two meanings, separated by the checks that follow: an empty address means that
  // nothing was sent, otherwise m_bFinished confirms that m_outcome holds a result.
  if (dlg.exec() != QDialog::Accepted) return;
  if (dlg.m_strAddress.empty()) {
    prompts.Show("No email address specified.", CANT_COMPLY, PromptIcon::warning, PromptButtons::ok);
    return;
  }
  if (!dlg.m_bFinished) return;
  // bSent says that the mail program took the message, not that it was delivered, hence the
  // careful wording.
  if (dlg.m_outcome.bSent) {
    prompts.Show("The mail program accepted the test email to\n" + dlg.m_strAddress +
                     ".\n\nIf it does not arrive, check the settings of the mail program.",
                 EMAIL_TEST, PromptIcon::information, PromptButtons::ok);
  } else {
    prompts.Show("The test email to\n" + dlg.m_strAddress + "\ncould not be sent.\n\n" +
                     MailFailureReason(dlg.m_outcome),
                 EMAIL_TEST, PromptIcon::warning, PromptButtons::ok);
  }
}
