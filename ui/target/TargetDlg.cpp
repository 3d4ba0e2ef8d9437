#include "ui/target/TargetDlg.h"

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStringList>
#include <cerrno>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/alerts/SoundPlayer.h"
#include "engine/ping/Pinger.h"
#include "engine/target/StoredText.h"
#include "engine/target/TargetList.h"
#include "engine/target/TargetStatus.h"
#include "session/QtMailer.h"
#include "storage/TargetFile.h"
#include "storage/UserPrompts.h"
#include "ui/dialogs/QuickTips.h"
#include "ui/main/TargetStatusLook.h"
#include "ui/platform/DateTimeText.h"
#include "ui/platform/DialogUnits.h"
#include "ui/platform/FileChooser.h"
#include "ui/target/EmailTestDlg.h"

namespace {

// The dialog's size in dialog units: as first drawn (467 x 286) and the rows
// of the link quality below.
constexpr int DIALOG_WIDTH = 467;
constexpr int DIALOG_HEIGHT = 401;

QString QualityLevelWord(QualityLevel level) {
  switch (level) {
    case QualityLevel::critical: return "Critical";
    case QualityLevel::warning: return "Warning";
    default: return "OK";
  }
}

// Caption of the messages that ask for a valid number.
constexpr const char* VALIDATION_CAPTION = "Quillmere";

// Reads a whole number as the numeric edits accept it: blanks, an optional
// sign, digits, blanks.  Values too large for any range saturate, so they
// meet the range message rather than the integer one.
bool ParseWholeNumber(const QString& text, int64_t& value) {
  const QString s = text.trimmed();
  int i = 0;
  bool bNegative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) bNegative = s[i++] == '-';
  if (i == s.size()) return false;
  int64_t n = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    if (n < 10000000000LL) n = n * 10 + (s[i].unicode() - '0');
  }
  value = bNegative ? -n : n;
  return true;
}

// The local date and time of an OLE date, with seconds and a four-digit
// year in the locale's order.  The whole part counts days from 1899-12-30;
// the fraction is the time of day, taken without its sign, as OLE dates
// before 1899-12-30 hold it.
QString OleDateText(const OleDateTime& date) {
  if (date.m_status != OleDateTime::valid || !std::isfinite(date.m_dt) || std::fabs(date.m_dt) > 3e6)
    return {};
  const double days = std::trunc(date.m_dt);
  const auto seconds = static_cast<int>(std::lround(std::fabs(date.m_dt - days) * 86400.0));
  // The value is local wall time already: keep it from any zone conversion.
  const QDateTime dt(QDate(1899, 12, 30).addDays(static_cast<qint64>(days)), QTime(0, 0), Qt::UTC);
  return DateTimeText(dt.addSecs(seconds));
}

// The most characters the text edits hold: more than any text a person
// types, so that a long stored text is shown whole (Qt's default is 32767).
constexpr int TEXT_EDIT_MAX_LENGTH = std::numeric_limits<int>::max() / 2;

// What the Ping Test adds to "Could not create socket" when the system
// refused this user the sockets that ping: the two ways to allow it.
std::string HowToAllowPings() {
  return "\n\nThis user may not send pings.  Either allow ICMP datagram sockets to\n"
         "your group (this one is " +
         std::to_string(getgid()) +
         "):\n\n"
         "    sudo sysctl -w net.ipv4.ping_group_range=\"" +
         std::to_string(getgid()) + " " + std::to_string(getgid()) +
         "\"\n\n"
         "or give the program the raw-socket capability:\n\n"
         "    sudo setcap cap_net_raw+ep " +
         QCoreApplication::applicationFilePath().toStdString();
}

}  // namespace

bool RunTargetDialog(CTarget& target, const TargetDlgContext& context) {
  CTargetDlg dlg(target, context);
  return dlg.exec() == QDialog::Accepted;
}

void CTargetDlg::StoredTextEdit::Show(const std::string& stored) {
  strStored = stored;
  pEdit->setText(QString::fromStdString(StoredTextToUtf8(stored)));
  strShown = pEdit->text();
}

std::string CTargetDlg::StoredTextEdit::Take() const {
  return pEdit->text() == strShown ? strStored : pEdit->text().toStdString();
}

CTargetDlg::CTargetDlg(CTarget& target, const TargetDlgContext& context)
    : QDialog(context.pParent),
      m_target(target),
      m_context(context),
      m_opened{StoredFieldCopy(target, {FieldRole::setting}), target.m_bSpecsFromFile, target.m_testReply} {
  CreateControls();
  m_target.m_pStatisticsView = this;
  OnInitDialog();
}

CTargetDlg::~CTargetDlg() {
  CancelPingTest();
  if (m_target.m_pStatisticsView == this) m_target.m_pStatisticsView = nullptr;
}

void CTargetDlg::CancelPingTest() {
  if (m_nPingTestId == 0) return;
  m_context.pPinger->CancelPing(m_nPingTestId);
  m_nPingTestId = 0;
  unsetCursor();
  m_btnPingTest->setEnabled(true);
}

void CTargetDlg::CreateControls() {
  // In a smaller font when the dialog would not fit the screen otherwise.
  const DialogUnits du = FittingDialogUnits(*this, DIALOG_WIDTH, DIALOG_HEIGHT);
  setFixedSize(du.Size(DIALOG_WIDTH, DIALOG_HEIGHT));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  // Group boxes first and lowered, so that they never cover their controls.
  auto group = [&](const char* title, int x, int y, int w, int h) {
    auto* box = new QGroupBox(title, this);
    box->setGeometry(du.Rect(x, y, w, h));
    box->lower();
  };
  group(" Monitor Settings ", 210, 15, 180, 105);
  // Both boxes reach 15 units lower than they were drawn first: the
  // round-trip readouts to the microsecond and the e-mail on critical
  // quality have their rows there.
  group(" Failure Settings and Alerts ", 210, 130, 180, 155);
  group(" Statistics ", 15, 130, 180, 155);
  group(" Alerts ", 225, 200, 150, 80);
  group(" Link Quality ", 15, 290, 180, 95);
  group(" Link Quality Settings ", 210, 290, 245, 95);

  auto label = [&](const char* text, int x, int y, int w, int h) {
    auto* l = new QLabel(text, this);
    l->setGeometry(du.Rect(x, y, w, h));
  };
  auto edit = [&](const char* name, const char* tip, int x, int y, int w, int h) {
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    e->setGeometry(du.Rect(x, y, w, h));
    if (tip != nullptr) e->setToolTip(tip);
    return e;
  };
  // Read-only fields look it (the window's colour behind the text) and are
  // left out of the Tab order; a click still selects their text for copying.
  auto readout = [&](const char* name, int x, int y, int w, int h) {
    QLineEdit* e = edit(name, nullptr, x, y, w, h);
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::ClickFocus);
    QPalette palette = e->palette();
    for (QPalette::ColorGroup colorGroup : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
      palette.setColor(colorGroup, QPalette::Base, palette.color(colorGroup, QPalette::Window));
    e->setPalette(palette);
    return e;
  };
  auto button = [&](const char* name, const char* text, const char* tip, int x, int y, int w, int h) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    b->setGeometry(du.Rect(x, y, w, h));
    if (tip != nullptr) b->setToolTip(tip);
    return b;
  };
  auto check = [&](const char* name, const char* text, const char* tip, int x, int y, int w, int h) {
    auto* c = new QCheckBox(text, this);
    c->setObjectName(name);
    c->setGeometry(du.Rect(x, y, w, h));
    c->setToolTip(tip);
    return c;
  };

  // Controls in template order, which is also the tab order.
  m_editDescription = edit("descriptionEdit", "Meaningful description for this target.", 15, 20, 180, 12);
  m_editIpAddress = edit("ipAddressEdit", "Target's IP address.  URL can resolve.", 15, 50, 60, 12);
  m_editUrl = edit("urlEdit", "Target's URL.  IP address can resolve.", 91, 50, 105, 12);
  m_btnPingTest = button("pingTestButton", "Ping Test",
                         "Ping test the current IP/URL.  Necessary for new targets.", 405, 80, 50, 14);
  m_btnOk = button("okButton", "OK", nullptr, 405, 20, 50, 14);
  m_btnOk->setEnabled(false);
  m_btnOk->setDefault(true);
  m_editPingRate = edit("pingRateEdit", "How often to ping this target.", 310, 35, 25, 12);
  m_editPingSize = edit("pingSizeEdit", "Ping the target with this many bytes.", 310, 54, 25, 12);
  m_editTtl = edit("ttlEdit", "Maximum allowable hops to target.", 310, 75, 25, 12);
  m_editMaxReplyTime = edit("maxReplyTimeEdit", "Maximum allowable response time.", 310, 94, 25, 12);
  m_editBadPingsForFail =
      edit("badPingsForFailEdit", "Number of consecutive ping timeouts that constitutes an error.", 350, 150,
           25, 12);
  m_editGoodPingsToResume =
      edit("goodPingsToResumeEdit", "Number of consecutive good pings to resume to normal pinging.", 350, 165,
           25, 12);
  m_editFailPingRate =
      edit("failPingRateEdit", "When the target detects ping error, relax to this polling rate.", 350, 180,
           25, 12);
  m_chkPlayWav =
      check("playWavCheckBox", "Play WAV", "When ping fail is detected, play a WAV file.", 240, 220, 45, 8);
  m_btnSelectWav = button("selectWavButton", "Select WAV File",
                          "Choose a WAV file to play when failure is detected.", 290, 215, 75, 15);
  m_chkSendEmail =
      check("sendEmailCheckBox", "Send Email", "When ping fail is detected, send an email.", 240, 235, 50, 8);
  m_btnCancel = button("cancelButton", "Cancel", nullptr, 405, 40, 50, 15);
  label("Description", 15, 10, 36, 8);
  label("IP Address", 15, 40, 35, 8);
  label("URL", 91, 40, 16, 8);
  label("Ping size :", 230, 59, 65, 8);
  label("Ping rate :", 230, 40, 65, 8);
  label("TTL :", 230, 81, 18, 8);
  label("Max Reply Time :", 230, 99, 56, 8);
  label("Seconds", 340, 40, 29, 8);
  label("Bytes", 340, 59, 18, 8);
  label("Hops", 340, 80, 18, 8);
  label("Seconds", 340, 99, 29, 8);
  label("Consecutive bad pings for fail mode :", 230, 155, 117, 8);
  label("Failure mode ping rate :", 230, 185, 74, 8);
  label("Consecutive good pings to resume :", 230, 170, 114, 8);
  m_editFileName = readout("fileNameEdit", 15, 90, 85, 12);
  m_editFileName->setToolTip("File that stores this targets properties.");
  label("Target Properties Filename", 15, 80, 85, 8);
  label("Log last cleared", 30, 150, 51, 8);
  m_editLogCleared = readout("logClearedEdit", 30, 160, 100, 12);
  label("Total pings", 30, 195, 36, 8);
  label("Bad pings", 80, 195, 32, 8);
  m_editTotalPings = readout("totalPingsEdit", 30, 205, 35, 12);
  m_editBadPings = readout("badPingsEdit", 81, 205, 34, 12);
  m_editStability = readout("stabilityEdit", 130, 205, 35, 12);
  label("Stability", 130, 195, 25, 8);
  label("Min ping", 30, 235, 28, 8);
  label("Avg. ping", 80, 235, 31, 8);
  label("Max ping", 130, 235, 30, 8);
  m_editMinPing = readout("minPingEdit", 30, 246, 35, 12);
  m_editAvgPing = readout("avgPingEdit", 81, 246, 34, 12);
  m_editMaxPing = readout("maxPingEdit", 130, 246, 35, 12);
  m_btnLoadTarget = button("loadTargetButton", "Load Target", "Load properties from a pre-specified target.",
                           405, 100, 50, 14);
  m_editEmail =
      edit("emailEdit", "Specify the email address to receive failure notifications.", 240, 245, 105, 15);
  m_btnRst =
      button("rstButton", "Rst", "Email sent only once per failure.  Must then be reset.", 345, 245, 20, 14);
  m_btnRst->setEnabled(false);
  m_btnTestEmail = button("testEmailButton", "Test Email", nullptr, 405, 245, 50, 14);
  // The good round trips to the microsecond, under the readouts in whole ms.
  auto usReadout = [&](const char* name, const char* tip, int x, int w) {
    QLineEdit* e = readout(name, x, 260, w, 12);
    e->setToolTip(tip);
    return e;
  };
  m_editMinRttUs = usReadout("minRttUsEdit", "Smallest good round trip, to the microsecond.", 30, 35);
  m_editAvgRttUs = usReadout("avgRttUsEdit", "Average good round trip, to the microsecond.", 81, 34);
  m_editMaxRttUs = usReadout("maxRttUsEdit", "Largest good round trip, to the microsecond.", 130, 35);
  label("ms", 168, 262, 15, 8);
  m_chkEmailOnCritical =
      check("emailOnCriticalCheckBox", "Email on critical quality",
            "When the link quality becomes critical, send an email to the address above.", 240, 266, 120, 8);

  // The quality window's figures.
  struct Figure {
    QLineEdit** ppEdit;
    const char* name;
    const char* title;
    const char* tip;
  };
  const Figure figures[3][3] = {
      {{&m_editQualityLevel, "qualityLevelEdit", "Level", "The link quality over the window."},
       {&m_editLoss, "lossEdit", "Loss", "Share of the window's echo requests that got no answer."},
       {&m_editPacketsLost, "packetsLostEdit", "Echoes lost",
        "Echo requests of the window lost, of those sent."}},
      {{&m_editMeanRtt, "meanRttEdit", "Mean", "Mean round trip of the window's good pings."},
       {&m_editMedianRtt, "medianRttEdit", "Median", "Median round trip of the window's good pings."},
       {&m_editP95Rtt, "p95RttEdit", "95th percentile",
        "95 % of the window's good pings came back within this time."}},
      {{&m_editJitter, "jitterEdit", "Jitter",
        "Mean change of the round trip from one good ping to the next."},
       {&m_editMdev, "mdevEdit", "Std. deviation",
        "Population standard deviation of the window's round trips (mdev)."},
       {nullptr, nullptr, nullptr, nullptr}},
  };
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      const Figure& f = figures[row][column];
      if (f.ppEdit == nullptr) continue;
      const int x = 30 + 55 * column;
      label(f.title, x, 310 + 23 * row, 50, 8);
      *f.ppEdit = readout(f.name, x, 319 + 23 * row, 45, 12);
      (*f.ppEdit)->setToolTip(f.tip);
    }
  }

  // The thresholds, the window and the confirm burst.
  label("Quality window :", 220, 310, 60, 8);
  m_editQualityWindow =
      edit("qualityWindowEdit", "The link quality is judged over the pings of this many last seconds.", 285,
           308, 25, 12);
  label("Seconds", 315, 310, 30, 8);
  label("Round trip", 285, 325, 40, 8);
  label("Loss", 330, 325, 30, 8);
  label("Jitter", 375, 325, 30, 8);
  struct Threshold {
    QLineEdit** ppEdit;
    const char* name;
    const char* tip;
    int x;
    const char* unit;
  };
  const Threshold thresholds[2][3] = {
      {{&m_editWarnRtt, "warnRttEdit", "Mean round trip at which the link quality is a warning; 0 is off.",
        285, "ms"},
       {&m_editWarnLoss, "warnLossEdit", "Loss at which the link quality is a warning; 0 is off.", 330, "%"},
       {&m_editWarnJitter, "warnJitterEdit", "Jitter at which the link quality is a warning; 0 is off.", 375,
        "ms"}},
      {{&m_editCritRtt, "critRttEdit", "Mean round trip at which the link quality is critical; 0 is off.",
        285, "ms"},
       {&m_editCritLoss, "critLossEdit", "Loss at which the link quality is critical; 0 is off.", 330, "%"},
       {&m_editCritJitter, "critJitterEdit", "Jitter at which the link quality is critical; 0 is off.", 375,
        "ms"}},
  };
  const char* const levels[2] = {"Warning at :", "Critical at :"};
  for (int row = 0; row < 2; ++row) {
    const int y = 334 + 15 * row;
    label(levels[row], 220, y + 2, 60, 8);
    for (const Threshold& t : thresholds[row]) {
      *t.ppEdit = edit(t.name, t.tip, t.x, y, 30, 12);
      label(t.unit, t.x + 32, y + 2, 10, 8);
    }
  }
  label("Retries before a bad ping :", 220, 368, 90, 8);
  m_editRetries = edit("retriesEdit",
                       "After a time-out, send this many more echo requests at once; the ping is bad only "
                       "when none of them is answered.",
                       315, 366, 20, 12);
  label("2 is a good choice", 340, 368, 70, 8);

  // Empty until there is an outcome to show, so that it does not widen the dialog.
  m_labelLastMail = new QLabel(this);
  m_labelLastMail->setObjectName("lastMailLabel");
  m_labelLastMail->setGeometry(du.Rect(15, 389, 440, 10));

  connect(m_btnOk, &QPushButton::clicked, this, &CTargetDlg::OnOkButton);
  connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_btnPingTest, &QPushButton::clicked, this, &CTargetDlg::OnPingTest);
  connect(m_btnLoadTarget, &QPushButton::clicked, this, &CTargetDlg::OnLoadTarget);
  connect(m_btnSelectWav, &QPushButton::clicked, this, &CTargetDlg::OnSelectWav);
  connect(m_btnRst, &QPushButton::clicked, this, &CTargetDlg::OnResetEmailSent);
  connect(m_chkPlayWav, &QCheckBox::clicked, this, &CTargetDlg::OnPlayWav);
  connect(m_chkSendEmail, &QCheckBox::clicked, this, &CTargetDlg::OnSendEmail);
  connect(m_chkEmailOnCritical, &QCheckBox::clicked, this, &CTargetDlg::OnEmailOnCritical);
  connect(m_btnTestEmail, &QPushButton::clicked, this, &CTargetDlg::OnTestEmail);
  for (QLineEdit* e : {m_editIpAddress, m_editUrl, m_editTtl, m_editMaxReplyTime})
    connect(e, &QLineEdit::textChanged, this, &CTargetDlg::OnIdentityChanged);
  m_description.pEdit = m_editDescription;
  m_ipAddress.pEdit = m_editIpAddress;
  m_url.pEdit = m_editUrl;
  m_email.pEdit = m_editEmail;
  for (QLineEdit* e : {m_editDescription, m_editIpAddress, m_editUrl, m_editEmail})
    e->setMaxLength(TEXT_EDIT_MAX_LENGTH);
  WidenToFitTexts(*this);
  ScrollIfLargerThanScreen(*this);
}

void CTargetDlg::OnInitDialog() {
  ShowFields();
  m_target.RefreshStatistics();
  const bool bEdit = !m_target.m_strFileName.empty();
  setWindowTitle(bEdit ? "Target Properties" : "Add Target");
  m_target.m_bEditMode = bEdit;
  m_target.m_bAddMode = !bEdit;
  m_editIpAddress->setEnabled(!bEdit);
  m_editUrl->setEnabled(!bEdit);
  AllowOk(bEdit);
  m_btnLoadTarget->setVisible(!bEdit);
  m_btnSelectWav->setEnabled(m_target.m_bPlayWav);
  m_chkSendEmail->setEnabled(m_context.bMapiAvailable);
  // A greyed box says why, and where to mend it.
  if (!m_context.bMapiAvailable && !m_context.strMailProblem.empty()) {
    m_chkSendEmail->setToolTip(QString::fromStdString(m_context.strMailProblem) +
                               " Choose the mail program in Settings > Preferences.");
  }
  m_chkEmailOnCritical->setEnabled(m_context.bMapiAvailable);
  if (!m_context.bMapiAvailable) m_chkEmailOnCritical->setToolTip(m_chkSendEmail->toolTip());
  UpdateEmailEdit();
  m_btnRst->setEnabled(m_target.m_bEmailSent);
  m_editDescription->setFocus();
}

void CTargetDlg::ShowFields() {
  const CTarget& t = m_target;
  m_bShowingFields = true;
  m_description.Show(t.m_strDescription);
  m_ipAddress.Show(t.m_strIpAddress);
  m_url.Show(t.m_strUrl);
  m_editPingSize->setText(QString::number(t.m_nPingSize));
  m_editPingRate->setText(QString::number(t.m_nPingRate));
  m_editTtl->setText(QString::number(t.m_nTtl));
  m_editMaxReplyTime->setText(QString::number(t.m_nMaxReplyTime));
  m_editFailPingRate->setText(QString::number(t.m_nFailPingRate));
  m_editBadPingsForFail->setText(QString::number(t.m_nBadPingsForFail));
  m_editGoodPingsToResume->setText(QString::number(t.m_nGoodPingsToResume));
  m_chkPlayWav->setChecked(t.m_bPlayWav);
  m_chkSendEmail->setChecked(t.m_bSendEmail);
  const TargetSide& side = t.m_side;
  for (const auto& [edit, value] : {std::pair{m_editQualityWindow, side.nQualityWindowS},
                                    {m_editWarnRtt, side.nWarnRttMs},
                                    {m_editCritRtt, side.nCritRttMs},
                                    {m_editWarnLoss, side.nWarnLossPercent},
                                    {m_editCritLoss, side.nCritLossPercent},
                                    {m_editWarnJitter, side.nWarnJitterMs},
                                    {m_editCritJitter, side.nCritJitterMs},
                                    {m_editRetries, side.nRetries}}) {
    edit->setText(QString::number(value));
  }
  m_chkEmailOnCritical->setChecked(side.bEmailOnCritical);
  m_editFileName->setText(QString::fromStdString(t.m_strFileName));
  m_editLogCleared->setText(OleDateText(t.m_timeLogCleared));
  ShowStatistics(t);
  m_email.Show(t.m_strEmail);
  m_bShowingFields = false;
  UpdateOkButton();
}

void CTargetDlg::AllowOk(bool bAllowed) {
  // What the identity edits hold now is what OK stands for: the values of
  // the dialog's opening, of the last successful Ping Test or of Load Target.
  const CTarget& t = m_target;
  m_bOkAllowed = bAllowed;
  m_bSpecsFromFileForOk = t.m_bSpecsFromFile;
  m_okIdentity = {QString::fromStdString(StoredTextToUtf8(t.m_strIpAddress)),
                  QString::fromStdString(StoredTextToUtf8(t.m_strUrl)), t.m_nTtl, t.m_nMaxReplyTime};
  UpdateOkButton();
}

bool CTargetDlg::IsIdentityChanged() const {
  auto numberChanged = [](const QLineEdit* edit, int32_t value) {
    int64_t typed = 0;
    return !ParseWholeNumber(edit->text(), typed) || typed != value;
  };
  return m_editIpAddress->text() != m_okIdentity.strIpAddress || m_editUrl->text() != m_okIdentity.strUrl ||
         numberChanged(m_editTtl, m_okIdentity.nTtl) ||
         numberChanged(m_editMaxReplyTime, m_okIdentity.nMaxReplyTime);
}

void CTargetDlg::UpdateOkButton() { m_btnOk->setEnabled(m_bOkAllowed && !IsIdentityChanged()); }

void CTargetDlg::ShowStatistics(const CTarget& t) {
  m_btnRst->setEnabled(t.m_bEmailSent);
  // One line here, the whole text in its tooltip.
  QStringList mails;
  for (const QString& mail : {LastMailText(t), QualityMailText(t)}) {
    if (!mail.isEmpty()) mails << mail;
  }
  const QString lastMail = mails.join('\n');
  QStringList lines;
  for (const QString& mail : mails) lines << QString(mail).replace('\n', ": ");
  const QString line = lines.join("; ");
  m_labelLastMail->setText(
      m_labelLastMail->fontMetrics().elidedText(line, Qt::ElideRight, m_labelLastMail->width()));
  m_labelLastMail->setToolTip(lastMail);
  m_editTotalPings->setText(QString::number(t.m_nTotalPings));
  m_editBadPings->setText(QString::number(t.m_nBadPings));
  m_editStability->setText(QString::fromStdString(t.m_strStability));
  m_editMinPing->setText(QString::number(t.m_nMinPing));
  m_editAvgPing->setText(QString::number(t.m_nAvgPing));
  m_editMaxPing->setText(QString::number(t.m_nMaxPing));
  // The same round trips to the microsecond, in ms.
  const TargetSide& side = t.m_side;
  auto us = [](double value) { return value < 0 ? QString("---") : QString::number(value / 1000, 'f', 3); };
  const bool bAnyUs = side.nRttUsCount > 0 && side.nMinRttUs != TargetSide::RTT_NONE_US;
  m_editMinRttUs->setText(us(bAnyUs ? side.nMinRttUs : -1.0));
  m_editAvgRttUs->setText(us(bAnyUs ? double(side.nRttUsSum) / double(side.nRttUsCount) : -1.0));
  m_editMaxRttUs->setText(us(bAnyUs ? side.nMaxRttUs : -1.0));
  // The quality window as it stands.
  const CLinkQuality& q = t.m_quality;
  auto text = [](const std::string& figure) {
    return figure.empty() ? QString("---") : QString::fromStdString(figure);
  };
  m_editQualityLevel->setText(q.PingCount() == 0                        ? QString("---")
                              : q.PingCount() < CLinkQuality::MIN_PINGS ? QString("Not yet")
                                                                        : QualityLevelWord(q.Level()));
  m_editLoss->setText(text(PercentText(q.LossRatio())));
  m_editPacketsLost->setText(
      q.PacketsSent() == 0 ? QString("---") : QString("%1 of %2").arg(q.PacketsLost()).arg(q.PacketsSent()));
  m_editMeanRtt->setText(text(MillisecondsText(q.MeanRttUs())));
  m_editMedianRtt->setText(text(MillisecondsText(double(q.PercentileUs(50)))));
  m_editP95Rtt->setText(text(MillisecondsText(double(q.PercentileUs(95)))));
  m_editJitter->setText(text(MillisecondsText(q.JitterUs())));
  m_editMdev->setText(text(MillisecondsText(q.MdevUs())));
}

bool CTargetDlg::TakeFields() {
  CTarget& t = m_target;
  t.m_strDescription = m_description.Take();
  t.m_strIpAddress = m_ipAddress.Take();
  t.m_strUrl = m_url.Take();
  struct Number {
    QLineEdit* edit;
    int32_t* pField;
    const SettingLimits& limits;
  };
  auto stored = [&](QLineEdit* e, int32_t CTarget::*field) {
    return Number{e, &(t.*field), *CTarget::LimitsOf(field)};
  };
  TargetSide& side = t.m_side;
  const Number numbers[] = {
      stored(m_editPingSize, &CTarget::m_nPingSize),
      stored(m_editPingRate, &CTarget::m_nPingRate),
      stored(m_editTtl, &CTarget::m_nTtl),
      stored(m_editMaxReplyTime, &CTarget::m_nMaxReplyTime),
      stored(m_editFailPingRate, &CTarget::m_nFailPingRate),
      stored(m_editBadPingsForFail, &CTarget::m_nBadPingsForFail),
      stored(m_editGoodPingsToResume, &CTarget::m_nGoodPingsToResume),
      // The settings beside the target file, in the order of their controls.
      {m_editQualityWindow, &side.nQualityWindowS, QUALITY_WINDOW_LIMITS},
      {m_editWarnRtt, &side.nWarnRttMs, QUALITY_MS_LIMITS},
      {m_editWarnLoss, &side.nWarnLossPercent, QUALITY_LOSS_LIMITS},
      {m_editWarnJitter, &side.nWarnJitterMs, QUALITY_MS_LIMITS},
      {m_editCritRtt, &side.nCritRttMs, QUALITY_MS_LIMITS},
      {m_editCritLoss, &side.nCritLossPercent, QUALITY_LOSS_LIMITS},
      {m_editCritJitter, &side.nCritJitterMs, QUALITY_MS_LIMITS},
      {m_editRetries, &side.nRetries, RETRIES_LIMITS},
  };
  for (const Number& n : numbers) {
    const SettingLimits& limits = n.limits;
    int64_t value = 0;
    std::string problem;
    if (!ParseWholeNumber(n.edit->text(), value)) {
      problem = "Please enter an integer.";
    } else if (!limits.Contains(value)) {
      problem = QString::asprintf("Please enter an integer between %d and %d.", limits.nMin, limits.nMax)
                    .toStdString();
    }
    if (!problem.empty()) {
      m_context.pPrompts->Show(problem, VALIDATION_CAPTION, PromptIcon::warning, PromptButtons::ok);
      n.edit->setFocus(Qt::OtherFocusReason);
      n.edit->selectAll();
      return false;
    }
    *n.pField = static_cast<int32_t>(value);
  }
  t.m_bPlayWav = m_chkPlayWav->isChecked();
  t.m_bSendEmail = m_chkSendEmail->isChecked();
  side.bEmailOnCritical = m_chkEmailOnCritical->isChecked();
  // The file name and the statistics are shown only: the file name changes
  // through Ping Test and Load Target, the statistics through the scheduler.
  t.m_strEmail = m_email.Take();
  return true;
}

bool CTargetDlg::IsDuplicate(const std::string& ip) const {
  const TargetList* targets = m_context.pTargets;
  if (targets == nullptr) return false;
  for (int i = 0; i < targets->m_nTargets; ++i) {
    if (!targets->IsValidIndex(i)) continue;
    const CTarget& other = (*targets)[i];
    if (&other != &m_target && other.m_strIpAddress == ip) return true;
  }
  return false;
}

void CTargetDlg::OnPingTest() {
  if (m_nPingTestId != 0 || !TakeFields()) return;
  CTarget& t = m_target;
  if (t.m_strIpAddress.empty() && t.m_strUrl.empty()) {
    m_context.pPrompts->Show("Please specify an IP address and/or a URL", "Incomplete Data", PromptIcon::none,
                             PromptButtons::ok);
    m_editIpAddress->setFocus(Qt::OtherFocusReason);
    return;
  }
  // The ping runs while the dialog goes on painting; closing it drops the
  // ping.  The busy cursor and the disabled button say that it runs.
  const std::string& host = t.m_strUrl.empty() ? t.m_strIpAddress : t.m_strUrl;
  m_btnPingTest->setEnabled(false);
  setCursor(Qt::BusyCursor);
  // The result is shown once the ping engine has handed over the whole
  // batch: a message box opened inside the hand-over would hold back every
  // other outcome of it while the box is open.
  m_nPingTestId = m_context.pPinger->StartPing({host, t.m_nTtl, t.m_nMaxReplyTime * 1000, t.m_nPingSize},
                                               [this](const PingOutcome& outcome) {
                                                 QMetaObject::invokeMethod(
                                                     this,
                                                     [this, outcome] {
                                                       // Closed meanwhile: the test was dropped.
                                                       if (m_nPingTestId != 0) OnPingTestDone(outcome);
                                                     },
                                                     Qt::QueuedConnection);
                                               });
}

void CTargetDlg::OnPingTestDone(const PingOutcome& outcome) {
  m_nPingTestId = 0;
  unsetCursor();
  m_btnPingTest->setEnabled(true);
  CTarget& t = m_target;
  IUserPrompts& prompts = *m_context.pPrompts;
  const ePING_RESULTS result = outcome.eResult;
  if (result == PING_SUCCESSFUL) t.m_testReply = outcome.reply;
  std::string text = CPinger::GetResultText(result);
  if (result == PING_NO_SOCKET && (outcome.nSystemError == EPERM || outcome.nSystemError == EACCES))
    text += HowToAllowPings();
  prompts.Show(text, "Ping Results", PromptIcon::none, PromptButtons::ok);
  if (result != PING_SUCCESSFUL) {
    AllowOk(false);
    return;
  }
  // The target takes the answering address only when no other target of
  // the group has it, so that it can never take over another's file.
  const std::string ip = t.m_testReply.replyAddr.ToString();
  if (IsDuplicate(ip)) {
    prompts.Show(ip + " is already in the list", "Duplicate Target", PromptIcon::none, PromptButtons::ok);
    AllowOk(false);
    return;
  }
  t.m_strIpAddress = ip;
  t.m_strFileName = DefaultTargetFileName(t.m_testReply.replyAddr);
  AllowOk(true);
  ShowFields();
  m_btnOk->setFocus(Qt::OtherFocusReason);
}

void CTargetDlg::OnLoadTarget() {
  const std::string path = m_context.pFiles->OpenFile(m_context.strTargetsDir + "*.qtf", "qtf");
  if (path.empty()) return;
  // What the load replaces beyond the edited fields, kept once per opening
  // so that Cancel can put it back.
  std::unique_ptr<BeforeLoad> before;
  if (!m_pBeforeLoad) {
    before = std::make_unique<BeforeLoad>(
        BeforeLoad{StoredFieldCopy(m_target, {FieldRole::tag, FieldRole::record}), m_target.m_nGoodRttSumMs});
  }
  if (!LoadTargetFile(path, m_target, *m_context.pPrompts)) return;
  if (before) m_pBeforeLoad = std::move(before);
  m_target.m_bSpecsFromFile = true;
  AllowOk(true);
  ShowFields();
  m_btnOk->setFocus(Qt::OtherFocusReason);
  // The loaded alert choices decide what can be edited, as the check boxes do.
  m_btnSelectWav->setEnabled(m_target.m_bPlayWav);
  UpdateEmailEdit();
}

void CTargetDlg::OnSelectWav() {
  const std::string initial =
      m_target.m_strWavFile.empty() ? m_context.strWavDir + "*.wav" : m_target.m_strWavFile;
  const std::string path = m_context.pFiles->OpenFile(initial, "wav");
  if (path.empty()) return;
  m_target.m_strWavFile = path;
  m_context.pSound->PlayAsync(path);
}

void CTargetDlg::OnResetEmailSent() {
  m_target.m_bEmailSent = false;
  m_btnRst->setEnabled(false);
}

void CTargetDlg::OnIdentityChanged() {
  if (m_bShowingFields) return;
  // Only a changed value needs a new Ping Test: passing through an edit, or
  // typing the value it had back, leaves OK as it was.
  // The settings come from the loaded file only while its identity stands.
  m_target.m_bSpecsFromFile = !IsIdentityChanged() && m_bSpecsFromFileForOk;
  UpdateOkButton();
}

void CTargetDlg::OnPlayWav() {
  // Every value is taken with its check; the clicked box is taken even when
  // another field fails its check, so that box and setting agree.
  TakeFields();
  m_target.m_bPlayWav = m_chkPlayWav->isChecked();
  m_btnSelectWav->setEnabled(m_target.m_bPlayWav);
}

void CTargetDlg::OnSendEmail() {
  TakeFields();
  m_target.m_bSendEmail = m_chkSendEmail->isChecked();
  UpdateEmailEdit();
}

void CTargetDlg::OnEmailOnCritical() {
  TakeFields();
  m_target.m_side.bEmailOnCritical = m_chkEmailOnCritical->isChecked();
  UpdateEmailEdit();
}

void CTargetDlg::UpdateEmailEdit() {
  // Both e-mails go to the one address.
  m_editEmail->setEnabled(m_context.bMapiAvailable &&
                          (m_target.m_bSendEmail || m_target.m_side.bEmailOnCritical));
}

void CTargetDlg::OnOkButton() {
  if (m_btnOk->isEnabled() && TakeFields()) accept();
}

void CTargetDlg::OnTestEmail() {
  // Looked up now: the setting or the machine may have changed since the dialog opened.
  RunEmailTest(m_context.lookUpMailProgram ? m_context.lookUpMailProgram : LookUpMailProgram,
               *m_context.pPrompts, *m_context.pClock, this);
}

void CTargetDlg::OnHelpInfo() { ShowQuickTips(*m_context.pPrompts, TargetDialogQuickTips()); }

void CTargetDlg::Restore() {
  CTarget& t = m_target;
  if (m_pBeforeLoad) {
    m_pBeforeLoad->records.ApplyTo(t);
    t.m_nGoodRttSumMs = m_pBeforeLoad->nGoodRttSumMs;
    m_pBeforeLoad.reset();
  }
  // The settings beside the target file with them; its records are the scheduler's.
  m_opened.settings.ApplyTo(t);
  t.m_bSpecsFromFile = m_opened.bSpecsFromFile;
  t.m_testReply = m_opened.testReply;
  t.m_strStability = t.GetStabilityText();
}

void CTargetDlg::done(int result) {
  CancelPingTest();
  if (result != QDialog::Accepted) Restore();
  if (m_target.m_pStatisticsView == this) m_target.m_pStatisticsView = nullptr;
  QDialog::done(result);
}

void CTargetDlg::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_F1:
      OnHelpInfo();
      event->accept();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Reaches the dialog when no push button has the focus (a focused one
      // takes Enter itself): it is the OK command, which does nothing while
      // OK is disabled.
      OnOkButton();
      event->accept();
      return;
    default: QDialog::keyPressEvent(event);  // Escape cancels
  }
}
