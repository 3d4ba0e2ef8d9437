/*
 * Asks the user for a period and a format, then writes the group's availability report to a file
 * the user picks. The dialog only collects choices: its radio buttons and date fields are the sole
 * state, and the period's first and last day are worked out afresh from them whenever needed. The
 * export runs the dialog, asks for a path, brings the stored hourly data up to date, gathers one
 * source per target, builds the report and renders it as HTML or CSV. That order matters, because
 * the report is built from sources gathered after the write.
 */
#include "ui/main/ReportDlg.h"

#include <QAction>
#include <QButtonGroup>
#include <QDate>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QVBoxLayout>
#include <vector>

#include "engine/Clock.h"
#include "engine/export/TimeText.h"
#include "engine/report/AvailabilityReport.h"
#include "engine/report/ReportCsv.h"
#include "engine/report/ReportHtml.h"
#include "session/MonitorSession.h"
#include "storage/AggregateFile.h"
#include "storage/FileIo.h"
#include "storage/Profile.h"
#include "storage/UserPrompts.h"
#include "ui/main/ExportCommands.h"
#include "ui/platform/FileChooser.h"

namespace {

QDate ToQDate(const LocalDate& date) { return QDate(date.nYear, date.nMonth, date.nDay); }

LocalDate FromQDate(const QDate& date) { return {date.year(), date.month(), date.day()}; }

// The file name without its folder and last extension: "/data/office.lan.grp" gives "office.lan".
// A name whose only dot comes first, such as ".office", is kept whole, so the title does not
// become empty.
std::string FileTitle(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// "YYYY-MM-DD HH:MM", local time now.
std::string LocalNowText(const IClock& clock) {
  const int64_t now = clock.WallSeconds();
  std::string text;
  AppendIsoLocal(text, now, clock.LocalOffsetSeconds(now));
  // Relies on the text starting with a ten-character date, one separator and then HH:MM. The cut
  // drops the seconds and whatever follows them.
  return text.substr(0, 10) + " " + text.substr(11, 5);
}

}  // namespace

// Both ends are inclusive, and to counts only for a range. For Wednesday 2024-05-15, week gives
// 2024-05-13 to 2024-05-19 and month gives 2024-05-01 to 2024-05-31. first and last must not refer
// to the same objects as day and to, since the range case reads both again after it has set first.
void ReportPeriodDays(ReportPeriodKind kind, const LocalDate& day, const LocalDate& to, LocalDate& first,
                      LocalDate& last) {
  switch (kind) {
    case ReportPeriodKind::day: first = last = day; return;
    case ReportPeriodKind::week:
      first = WeekStart(day);
      last = AddDays(first, 6);
      return;
    case ReportPeriodKind::month:
      first = MonthStart(day);
      last = MonthEnd(day);
      return;
    case ReportPeriodKind::range:
      // Days entered in reverse are swapped, so first never lies after last and the day count
      // stays at least 1.
      first = DayNumber(day) <= DayNumber(to) ? day : to;
      last = DayNumber(day) <= DayNumber(to) ? to : day;
      return;
  }
}

CReportDlg::CReportDlg(const LocalDate& today, QWidget* parent) : QDialog(parent) {
  setWindowTitle("Availability Report");
  setObjectName("reportDialog");
  auto* layout = new QVBoxLayout(this);

  auto* period = new QGroupBox("Period", this);
  auto* periodLayout = new QVBoxLayout(period);
  struct Choice {
    QRadioButton** ppRadio;
    const char* text;
    const char* name;
  };
  // Each row holds the address of a member pointer, so the loop below both creates the button and
  // stores it in its member.
  const Choice periods[] = {{&m_radioDay, "&Day", "dayRadio"},
                            {&m_radioWeek, "&Week (Monday to Sunday)", "weekRadio"},
                            {&m_radioMonth, "&Month", "monthRadio"},
                            {&m_radioRange, "&Range of days", "rangeRadio"}};
  auto* periodGroup = new QButtonGroup(this);
  for (const Choice& c : periods) {
    *c.ppRadio = new QRadioButton(c.text, period);
    (*c.ppRadio)->setObjectName(c.name);
    periodGroup->addButton(*c.ppRadio);
    periodLayout->addWidget(*c.ppRadio);
  }
  // Set before any signal is connected: ShowPeriod uses m_editTo and m_labelPeriod, which do not
  // exist yet here.
  m_radioDay->setChecked(true);
  auto* dates = new QFormLayout();
  m_editDay = new QDateEdit(ToQDate(today), period);
  m_editDay->setObjectName("dayEdit");
  m_editTo = new QDateEdit(ToQDate(today), period);
  m_editTo->setObjectName("toEdit");
  for (QDateEdit* edit : {m_editDay, m_editTo}) {
    edit->setDisplayFormat("yyyy-MM-dd");
    edit->setCalendarPopup(true);
    edit->setMinimumDate(QDate(1970, 1, 1));
  }
  dates->addRow("&Day:", m_editDay);
  dates->addRow("&To:", m_editTo);
  periodLayout->addLayout(dates);
  m_labelPeriod = new QLabel(period);
  m_labelPeriod->setObjectName("periodLabel");
  // Room for the longest period it shows, so that the dialog keeps its size.
  m_labelPeriod->setMinimumWidth(
      m_labelPeriod->fontMetrics().horizontalAdvance("0000-00-00 to 0000-00-00, 00000 days") + 8);
  periodLayout->addWidget(m_labelPeriod);
  layout->addWidget(period);

  auto* format = new QGroupBox("Format", this);
  auto* formatLayout = new QVBoxLayout(format);
  // These two need no button group: radio buttons with the same parent exclude each other, so
  // IsHtml has to ask only one of them.
  m_radioCsv = new QRadioButton("&CSV", format);
  m_radioCsv->setObjectName("csvRadio");
  m_radioHtml = new QRadioButton("&HTML page", format);
  m_radioHtml->setObjectName("htmlRadio");
  m_radioHtml->setChecked(true);
  formatLayout->addWidget(m_radioCsv);
  formatLayout->addWidget(m_radioHtml);
  layout->addWidget(format);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setObjectName("buttons");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  // A change of choice toggles two buttons, the one left and the one taken, so ShowPeriod runs for
  // both. That does no harm, as it recomputes everything from the controls.
  for (QRadioButton* radio : {m_radioDay, m_radioWeek, m_radioMonth, m_radioRange}) {
    connect(radio, &QRadioButton::toggled, this, [this] { ShowPeriod(); });
  }
  for (QDateEdit* edit : {m_editDay, m_editTo}) {
    connect(edit, &QDateEdit::dateChanged, this, [this] { ShowPeriod(); });
  }
  // The starting values were set before the connections, so the label and the state of the To
  // field need this first call.
  ShowPeriod();
}

// Day is the fallback when none of the other three is checked.
ReportPeriodKind CReportDlg::Kind() const {
  if (m_radioWeek->isChecked()) return ReportPeriodKind::week;
  if (m_radioMonth->isChecked()) return ReportPeriodKind::month;
  if (m_radioRange->isChecked()) return ReportPeriodKind::range;
  return ReportPeriodKind::day;
}

void CReportDlg::Days(LocalDate& first, LocalDate& last) const {
  ReportPeriodDays(Kind(), FromQDate(m_editDay->date()), FromQDate(m_editTo->date()), first, last);
}

bool CReportDlg::IsHtml() const { return m_radioHtml->isChecked(); }

void CReportDlg::ShowPeriod() {
  // The To field keeps its date while disabled, so returning to a range brings back the earlier
  // choice.
  m_editTo->setEnabled(Kind() == ReportPeriodKind::range);
  LocalDate first;
  LocalDate last;
  Days(first, last);
  // Plus one because both ends count: 2024-05-13 to 2024-05-19 is 7 days, and a single day is 1.
  const int64_t nDays = DayNumber(last) - DayNumber(first) + 1;
  m_labelPeriod->setText(QString::fromStdString(FormatLocalDate(first) + " to " + FormatLocalDate(last) +
                                                ", " + std::to_string(nDays) +
                                                (nDays == 1 ? " day" : " days")));
}

// Leaves the action unconnected; the caller gives it its effect through the returned pointer.
QAction* AddAvailabilityReportAction(QMenu& exportMenu) {
  exportMenu.addSeparator();
  QAction* action = exportMenu.addAction("&Availability Report...");
  action->setObjectName("exportReportAction");
  return action;
}

// For "/data/office.grp" and May 2024 as HTML this gives
// "office_availability_2024-05-01_2024-05-31.html". A group without a path is called "group".
std::string DefaultReportName(const std::string& groupPath, const LocalDate& first, const LocalDate& last,
                              bool bHtml) {
  const std::string title = groupPath.empty() ? "group" : FileTitle(groupPath);
  return title + "_availability_" + FormatLocalDate(first) + "_" + FormatLocalDate(last) +
         (bHtml ? ".html" : ".csv");
}

// True only when the report file was written. Cancelling either dialog returns false without a
// message, and before anything is written; a failed write is shown to the user first.
bool ExportAvailabilityReport(MonitorSession& session, IFileChooser& files, IUserPrompts& prompts,
                              QWidget* parent) {
  const IClock& clock = session.Clock();
  // Today comes from the session's clock, the same one that later sets the period's bounds and the
  // page's time.
  CReportDlg dlg(LocalDateAt(clock.WallSeconds(), clock), parent);
  if (dlg.exec() != QDialog::Accepted) return false;
  LocalDate first;
  LocalDate last;
  dlg.Days(first, last);
  const bool bHtml = dlg.IsHtml();
  const CGroup& group = session.Group();
  static const std::vector<std::string> HTML_FILTERS = {"HTML pages (*.html)", "All files (*)"};
  static const std::vector<std::string> CSV_FILTERS = {"CSV files (*.csv)", "All files (*)"};
  const std::string path =
      files.SaveFile(ExportFolder() + DefaultReportName(group.m_strGroupPath, first, last, bHtml),
                     bHtml ? "html" : "csv", bHtml ? HTML_FILTERS : CSV_FILTERS);
  if (path.empty()) return false;

  // The files hold everything up to now; a file that cannot be written
  // still holds what it had, and the report says what is known.
  session.WriteHourly();
  std::vector<ReportSource> sources;
  const TargetList& targets = session.Targets();
  sources.reserve(static_cast<size_t>(targets.m_nTargets));
  for (int i = 0; i < targets.m_nTargets; ++i) {
    sources.push_back(ReportSourceOf(targets[i], group.m_strTargetsDir));
  }
  const AvailabilityReport report =
      BuildAvailabilityReport(sources, MakeReportPeriod(first, last, clock), clock);
  std::string text;
  if (bHtml) {
    AppendReportHtml(text, report, group.m_strGroupPath.empty() ? "group" : FileTitle(group.m_strGroupPath),
                     LocalNowText(clock));
  } else {
    AppendReportCsv(text, report);
  }
  std::string error;
  // The user chose the path: a link there is followed, as for the other
  // exports; the folder is where the next export starts.
  if (SaveFileAtomically(path, std::string_view(text), error, LinkPolicy::follow)) {
    // Remembered only after a successful write, so a folder that could not be written to does not
    // become the next suggestion.
    CProfile().WriteString("Settings", EXPORT_FOLDER_SETTING,
                           QFileInfo(QString::fromStdString(path)).absolutePath().toStdString());
    return true;
  }
  prompts.Show("Could not write file:  " + path + "\n\n" + error, "FILE ERROR", PromptIcon::none,
               PromptButtons::ok);
  return false;
}
