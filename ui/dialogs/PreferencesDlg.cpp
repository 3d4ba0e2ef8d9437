/*
 * Reads, checks, edits and stores the program's preferences. ReadPreferences supplies the values
 * the dialog starts from; on OK, accept collects the fields, runs them through PreferencesProblem
 * and calls WritePreferences only when no problem comes back. While the user types a mail program,
 * a status line below the field is worked out again on each change. That line has a size reserved
 * in advance, because the dialog's size follows its layout.
 */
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
#include <algorithm>
#include <initializer_list>

#include "engine/alerts/MapiMail.h"
#include "session/MetricsEndpoint.h"
#include "storage/Profile.h"
#include "storage/UserPrompts.h"
#include "ui/platform/FileChooser.h"
#include "ui/platform/WebPage.h"

namespace {

const char* const SECTION = "Settings";
const char* const CAPTION = "Preferences";

// The default 1 makes a missing flag count as on, and a stored value other than 0 also reads as
// on.
bool ReadFlag(const char* name) {
  int value = 1;
  CProfile().GetOrCreateInt(SECTION, name, 1, value);
  return value != 0;
}

// What the mail program setting leads to; a setting that is no full path
// leads nowhere.
MailProgramChoice ChoiceOf(const std::string& setting) {
  // A relative name such as "sendmail" is not looked up: it is reported as missing, with the typed
  // text kept as the path. An empty setting goes to ChooseMailProgram like a full path does.
  return setting.empty() || setting[0] == '/' ? ChooseMailProgram(setting)
                                              : MailProgramChoice{setting, MailProgramState::missing};
}

// The status line for a choice (bFullPath: the setting was empty or a full path).
std::string StatusTextOf(const MailProgramChoice& choice, bool bFullPath) {
  // The available state is tested first, so bFullPath matters only for the other states.
  if (choice.state == MailProgramState::available) return "Found and executable: " + choice.strPath + ".";
  if (!bFullPath) return "Not a full path.";
  return MailProgramProblem(choice) + " E-mail alerts are not available.";
}

bool IsFullPathSetting(const std::string& setting) { return setting.empty() || setting[0] == '/'; }

// The width a line edit needs to show text whole: its text in its font,
// and the frame and margins that its own size hint adds to the room for
// 17 'x' characters it asks for; one 'x' more keeps the text clear of the
// cursor and of the elision.
int WidthShowingWhole(const QLineEdit& edit, const QString& text) {
  const QFontMetrics metrics = edit.fontMetrics();
  // With an 'x' 7 pixels wide and a size hint of 135, the padding is 135 - 17 * 7 = 16. A text of
  // 300 pixels then needs 300 + 16 + 7 = 323.
  const int padding = edit.sizeHint().width() - 17 * metrics.horizontalAdvance(u'x');
  return metrics.horizontalAdvance(text) + padding + metrics.horizontalAdvance(u'x');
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

// Stores the values as they are, without checking them; accept calls PreferencesProblem first. The
// flags go out as 1 or 0, the form ReadFlag expects.
void WritePreferences(const Preferences& values) {
  const CProfile profile;
  profile.WriteString(SECTION, "Mail Program", values.strMailProgram);
  profile.WriteInt(SECTION, NOTIFICATIONS_SETTING, values.bNotifications ? 1 : 0);
  profile.WriteInt(SECTION, TRAY_ICON_SETTING, values.bTrayIcon ? 1 : 0);
  profile.WriteString(SECTION, "Web Page", values.strWebPage);
  profile.WriteString(SECTION, METRICS_LISTEN_SETTING, values.strMetricsListen);
}

// The checks run in the order mail program, web page, metrics address, and the first failure is
// the one reported. An empty mail program or metrics address passes, but an empty web page does
// not.
std::string PreferencesProblem(const Preferences& values) {
  const std::string& mail = values.strMailProgram;
  if (!mail.empty()) {
    if (mail[0] != '/') {
      return "The mail program must be given by its full path, beginning with \"/\" (or left empty for "
             "the machine's sendmail).";
    }
    // A full path is not enough: the program must also be available now, or the preferences are
    // refused.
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
    // Only the verdict and the error text are used here; the parsed address is dropped.
    if (!ParseListenAddress(QString::fromStdString(values.strMetricsListen), address, error)) {
      return "The metrics address is not usable: " + error.toStdString();
    }
  }
  return "";
}

// Uses the same two helpers as the dialog's status line, but never shortens the path.
std::string MailProgramStatusText(const std::string& setting) {
  return StatusTextOf(ChoiceOf(setting), IsFullPathSetting(setting));
}

// The prompts and the file chooser are kept by reference, so they must outlive the dialog. The
// widgets belong to the dialog as their parent and need no delete.
CPreferencesDlg::CPreferencesDlg(const Preferences& initial, IUserPrompts& prompts, IFileChooser& files,
                                 QWidget* parent)
    : QDialog(parent), m_prompts(prompts), m_files(files) {
  setWindowTitle("Preferences");
  setObjectName("preferencesDialog");
  auto* form = new QFormLayout;

  m_editMailProgram = new QLineEdit(QString::fromStdString(initial.strMailProgram), this);
  m_editMailProgram->setObjectName("mailProgramEdit");
  m_editMailProgram->setPlaceholderText("/usr/sbin/sendmail, or the first sendmail on the PATH");
  // Wide enough for 44 'x' characters or for the whole placeholder, whichever needs more.
  m_editMailProgram->setMinimumWidth(
      std::max(m_editMailProgram->fontMetrics().horizontalAdvance('x') * 44,
               WidthShowingWhole(*m_editMailProgram, m_editMailProgram->placeholderText())));
  auto* browse = new QPushButton("&Browse...", this);
  browse->setObjectName("browseMailProgramButton");
  // Push buttons in a dialog are auto-default unless told otherwise, which would let Enter press
  // this one.
  browse->setAutoDefault(false);
  connect(browse, &QPushButton::clicked, this, &CPreferencesDlg::OnBrowse);
  auto* mailRow = new QHBoxLayout;
  mailRow->addWidget(m_editMailProgram, 1);
  mailRow->addWidget(browse);
  form->addRow("&Mail program:", mailRow);
  // The field of this row is a layout, so the form cannot pick a buddy by itself. Without this
  // line Alt+M would not move the focus to the edit box.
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
  m_editMetricsListen->setMinimumWidth(
      WidthShowingWhole(*m_editMetricsListen, m_editMetricsListen->placeholderText()));
  form->addRow("M&etrics address:", m_editMetricsListen);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("okButton");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("cancelButton");
  // This leads to the accept below, which can refuse and keep the dialog open.
  connect(buttons, &QDialogButtonBox::accepted, this, &CPreferencesDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CPreferencesDlg::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
  // The dialog takes the size its layout asks for and cannot be resized by the user, so a status
  // line of changing height would make it jump.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // Must come before ShowMailStatus, which fits its text to the width and height fixed here.
  ReserveMailStatusRoom({mailRow->sizeHint().width(), m_chkNotifications->sizeHint().width(),
                         m_chkTrayIcon->sizeHint().width(), m_editWebPage->sizeHint().width(),
                         m_editMetricsListen->sizeHint().width()});
  // The edit box got its first text before textChanged was connected, so the first status has to
  // be shown by hand.
  ShowMailStatus();
}

void CPreferencesDlg::ReserveMailStatusRoom(std::initializer_list<int> fieldWidths) {
  // The line wraps within the width of the fields, and keeps the height of
  // its longest text, so that the dialog keeps its size while the user
  // types: a path is shown on one line at most (elided in the middle).
  const int width = std::max(fieldWidths);
  m_labelMailStatus->setFixedWidth(width);
  const QFontMetrics metrics = m_labelMailStatus->fontMetrics();
  // Builds the widest one-line path. With '/' 4 pixels, 'm' 10 and a width of 400, it stops at 39
  // letters: 394 pixels fit, 404 would not.
  std::string path = "/";
  while (metrics.horizontalAdvance(QString::fromStdString(path + "m")) <= width) path += "m";
  int height = 0;
  for (const MailProgramState state : {MailProgramState::available, MailProgramState::none,
                                       MailProgramState::missing, MailProgramState::notExecutable}) {
    // Both flag values are tried so that "Not a full path." is measured too. The label serves as
    // the ruler, and the last text stays in it until ShowMailStatus replaces it.
    for (const bool bFullPath : {true, false}) {
      m_labelMailStatus->setText(QString::fromStdString(StatusTextOf({path, state}, bFullPath)));
      height = std::max(height, m_labelMailStatus->heightForWidth(width));
    }
  }
  m_labelMailStatus->setFixedHeight(height);
  m_labelMailStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

// Texts are trimmed, so a mail program or metrics address of blanks alone counts as empty.
Preferences CPreferencesDlg::Values() const {
  Preferences values;
  values.strMailProgram = m_editMailProgram->text().trimmed().toStdString();
  values.bNotifications = m_chkNotifications->isChecked();
  values.bTrayIcon = m_chkTrayIcon->isChecked();
  values.strWebPage = m_editWebPage->text().trimmed().toStdString();
  values.strMetricsListen = m_editMetricsListen->text().trimmed().toStdString();
  return values;
}

// Nothing is written unless the whole set passes, so a refused OK leaves the stored preferences
// untouched. The base class call, which closes the dialog, comes last.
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
  // The chooser starts at the path in the field only if that is a full one; an empty or relative
  // entry starts it in /usr/sbin.
  const std::string initial = current.empty() || current[0] != '/' ? "/usr/sbin/*" : current;
  const std::string path = m_files.OpenFile(initial, "");
  // An empty result leaves the field alone. A new path fires textChanged, which refreshes the
  // status line.
  if (!path.empty()) m_editMailProgram->setText(QString::fromStdString(path));
}

// Works from the text in the field, not the stored setting, so the line shows what OK would be
// judging.
void CPreferencesDlg::ShowMailStatus() {
  const std::string setting = m_editMailProgram->text().trimmed().toStdString();
  const MailProgramChoice choice = ChoiceOf(setting);
  const QString whole = QString::fromStdString(StatusTextOf(choice, IsFullPathSetting(setting)));
  // A path too long for one line is shortened in the middle, more when its
  // blanks would still wrap it past the room of the line; the tooltip holds
  // the whole line.
  const int width = m_labelMailStatus->width();
  QString text;
  // Each round gives the path an eighth of the width less. At a width of 400 it tries 400, 350,
  // 300 and so on, and stops as soon as the text fits the reserved height, or at 100, a quarter of
  // the width, even if it does not.
  for (int pathWidth = width;; pathWidth -= width / 8) {
    MailProgramChoice shown = choice;
    shown.strPath = m_labelMailStatus->fontMetrics()
                        .elidedText(QString::fromStdString(choice.strPath), Qt::ElideMiddle, pathWidth)
                        .toStdString();
    // Only the path is shortened; the state and the full-path test still come from the real
    // setting, so eliding cannot change the verdict.
    text = QString::fromStdString(StatusTextOf(shown, IsFullPathSetting(setting)));
    m_labelMailStatus->setText(text);
    if (m_labelMailStatus->heightForWidth(width) <= m_labelMailStatus->height() || pathWidth <= width / 4)
      break;
  }
  // Clearing the tooltip matters when a long path is replaced by a short one, or the old text
  // would linger.
  m_labelMailStatus->setToolTip(text == whole ? QString() : whole);
}
