#include "ui/dialogs/PreferencesDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "engine/alerts/MapiMail.h"
#include "session/MetricsEndpoint.h"
#include "storage/Profile.h"
#include "storage/UserPrompts.h"
#include "ui/platform/FileChooser.h"
#include "ui/platform/WebPage.h"

namespace {

const char* const SECTION = "Settings";
const char* const CAPTION = "Preferences";

bool ReadFlag(const char* name) {
  int value = 1;
  CProfile().GetOrCreateInt(SECTION, name, 1, value);
  return value != 0;
}

}  // namespace

Preferences ReadPreferences() {
  Preferences values;
  CProfile().GetOrCreateString(SECTION, "Mail Program", "", values.strMailProgram);
  values.bNotifications = ReadFlag(NOTIFICATIONS_SETTING);
  values.bTrayIcon = ReadFlag(TRAY_ICON_SETTING);
  values.strWebPage = WebPageAddress();
  CProfile().GetOrCreateString(SECTION, METRICS_LISTEN_SETTING, "", values.strMetricsListen);
  return values;
}

void WritePreferences(const Preferences& values) {
  const CProfile profile;
  profile.WriteString(SECTION, "Mail Program", values.strMailProgram);
  profile.WriteInt(SECTION, NOTIFICATIONS_SETTING, values.bNotifications ? 1 : 0);
  profile.WriteInt(SECTION, TRAY_ICON_SETTING, values.bTrayIcon ? 1 : 0);
  profile.WriteString(SECTION, "Web Page", values.strWebPage);
  profile.WriteString(SECTION, METRICS_LISTEN_SETTING, values.strMetricsListen);
}

std::string PreferencesProblem(const Preferences& values) {
  const std::string& mail = values.strMailProgram;
  if (!mail.empty()) {
    if (mail[0] != '/') {
      return "The mail program must be given by its full path, beginning with \"/\" (or left empty for "
             "the machine's sendmail).";
    }
    const MailProgramChoice choice = CheckMailProgram(mail);
    if (choice.state != MailProgramState::available) return MailProgramProblem(choice);
  }
  const QUrl url(QString::fromStdString(values.strWebPage), QUrl::StrictMode);
  if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") || url.host().isEmpty()) {
    return "The web page address must be an http:// or https:// address, such as "
           "https://www.example.com/.";
  }
  if (!values.strMetricsListen.empty()) {
    ListenAddress address;
    QString error;
    if (!ParseListenAddress(QString::fromStdString(values.strMetricsListen), address, error)) {
      return "The metrics address is not usable: " + error.toStdString();
    }
  }
  return "";
}

std::string MailProgramStatusText(const std::string& setting) {
  const MailProgramChoice choice = setting.empty() || setting[0] == '/'
                                       ? ChooseMailProgram(setting)
                                       : MailProgramChoice{setting, MailProgramState::missing};
  if (choice.state == MailProgramState::available) return "Found and executable: " + choice.strPath + ".";
  if (!setting.empty() && setting[0] != '/') return "Not a full path.";
  return MailProgramProblem(choice) + " E-mail alerts are not available.";
}

CPreferencesDlg::CPreferencesDlg(const Preferences& initial, IUserPrompts& prompts, IFileChooser& files,
                                 QWidget* parent)
    : QDialog(parent), m_prompts(prompts), m_files(files) {
  setWindowTitle("Preferences");
  setObjectName("preferencesDialog");
  auto* form = new QFormLayout;

  m_editMailProgram = new QLineEdit(QString::fromStdString(initial.strMailProgram), this);
  m_editMailProgram->setObjectName("mailProgramEdit");
  m_editMailProgram->setPlaceholderText("/usr/sbin/sendmail, or the first sendmail on the PATH");
  m_editMailProgram->setMinimumWidth(m_editMailProgram->fontMetrics().horizontalAdvance('x') * 44);
  auto* browse = new QPushButton("&Browse...", this);
  browse->setObjectName("browseMailProgramButton");
  browse->setAutoDefault(false);
  connect(browse, &QPushButton::clicked, this, &CPreferencesDlg::OnBrowse);
  auto* mailRow = new QHBoxLayout;
  mailRow->addWidget(m_editMailProgram, 1);
  mailRow->addWidget(browse);
  form->addRow("&Mail program:", mailRow);
  qobject_cast<QLabel*>(form->labelForField(mailRow))->setBuddy(m_editMailProgram);
  m_labelMailStatus = new QLabel(this);
  m_labelMailStatus->setObjectName("mailProgramStatusLabel");
  m_labelMailStatus->setWordWrap(true);
  form->addRow("", m_labelMailStatus);
  connect(m_editMailProgram, &QLineEdit::textChanged, this, &CPreferencesDlg::ShowMailStatus);

  m_chkNotifications = new QCheckBox("Show desktop &notifications when targets fail and recover", this);
  m_chkNotifications->setObjectName("notificationsCheckBox");
  m_chkNotifications->setChecked(initial.bNotifications);
  form->addRow("", m_chkNotifications);
  m_chkTrayIcon = new QCheckBox("Show an icon in the system &tray", this);
  m_chkTrayIcon->setObjectName("trayIconCheckBox");
  m_chkTrayIcon->setChecked(initial.bTrayIcon);
  form->addRow("", m_chkTrayIcon);

  m_editWebPage = new QLineEdit(QString::fromStdString(initial.strWebPage), this);
  m_editWebPage->setObjectName("webPageEdit");
  form->addRow("&Web page:", m_editWebPage);
  m_editMetricsListen = new QLineEdit(QString::fromStdString(initial.strMetricsListen), this);
  m_editMetricsListen->setObjectName("metricsListenEdit");
  m_editMetricsListen->setPlaceholderText("off; 127.0.0.1:9464 serves /metrics");
  form->addRow("M&etrics address:", m_editMetricsListen);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("okButton");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("cancelButton");
  connect(buttons, &QDialogButtonBox::accepted, this, &CPreferencesDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CPreferencesDlg::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  ShowMailStatus();
}

Preferences CPreferencesDlg::Values() const {
  Preferences values;
  values.strMailProgram = m_editMailProgram->text().trimmed().toStdString();
  values.bNotifications = m_chkNotifications->isChecked();
  values.bTrayIcon = m_chkTrayIcon->isChecked();
  values.strWebPage = m_editWebPage->text().trimmed().toStdString();
  values.strMetricsListen = m_editMetricsListen->text().trimmed().toStdString();
  return values;
}

void CPreferencesDlg::accept() {
  const Preferences values = Values();
  const std::string problem = PreferencesProblem(values);
  if (!problem.empty()) {
    m_prompts.Show(problem, CAPTION, PromptIcon::warning, PromptButtons::ok);
    return;
  }
  WritePreferences(values);
  QDialog::accept();
}

void CPreferencesDlg::OnBrowse() {
  const std::string current = m_editMailProgram->text().trimmed().toStdString();
  const std::string initial = current.empty() || current[0] != '/' ? "/usr/sbin/*" : current;
  const std::string path = m_files.OpenFile(initial, "");
  if (!path.empty()) m_editMailProgram->setText(QString::fromStdString(path));
}

void CPreferencesDlg::ShowMailStatus() {
  m_labelMailStatus->setText(
      QString::fromStdString(MailProgramStatusText(m_editMailProgram->text().trimmed().toStdString())));
}
