#pragma once

#include <QDialog>
#include <string>

#include "engine/report/LocalDays.h"

class IFileChooser;
class IUserPrompts;
class MonitorSession;
class QAction;
class QDateEdit;
class QLabel;
class QMenu;
class QRadioButton;
class QWidget;

// The periods an availability report covers.
enum class ReportPeriodKind {
  day,    // the day chosen
  week,   // the week that holds it, Monday to Sunday
  month,  // the month that holds it
  range,  // from the day chosen to a second one, both included
};

// The first and last day of the period of kind around day (for a range,
// day..to, in whichever order they were given).
void ReportPeriodDays(ReportPeriodKind kind, const LocalDate& day, const LocalDate& to, LocalDate& first,
                      LocalDate& last);

// Export > Availability Report...: the period (a day, a week, a month or a
// range of days, around the day chosen) and the format (CSV or an HTML
// page).  The days it covers are shown as they are chosen.
class CReportDlg final : public QDialog {
  Q_OBJECT

 public:
  // today: the day offered first.
  explicit CReportDlg(const LocalDate& today, QWidget* parent = nullptr);

  ReportPeriodKind Kind() const;
  // The period's first and last day, as chosen now.
  void Days(LocalDate& first, LocalDate& last) const;
  bool IsHtml() const;

 private:
  void ShowPeriod();

  QRadioButton* m_radioDay = nullptr;
  QRadioButton* m_radioWeek = nullptr;
  QRadioButton* m_radioMonth = nullptr;
  QRadioButton* m_radioRange = nullptr;
  QDateEdit* m_editDay = nullptr;
  QDateEdit* m_editTo = nullptr;
  QLabel* m_labelPeriod = nullptr;
  QRadioButton* m_radioCsv = nullptr;
  QRadioButton* m_radioHtml = nullptr;
};

// Adds "Availability Report..." to the Export menu; triggered runs the command.
QAction* AddAvailabilityReportAction(QMenu& exportMenu);

// "<group file title>_availability_<first>_<last>.csv" (or ".html"); "group_..."
// for a group that has no file yet.
std::string DefaultReportName(const std::string& groupPath, const LocalDate& first, const LocalDate& last,
                              bool bHtml);

// The command: shows the dialog, then the save dialog with the default
// name in the export folder (ExportFolder), which then follows the file
// written; writes the session's hourly files so that
// they hold everything gathered so far, and writes the report of the
// group's targets to the chosen file atomically.  A file that cannot be
// written gets the file error message (caption "FILE ERROR", "Could not
// write file:  <path>\n\n<reason>") and nothing half-written.  True when a
// file was written.
bool ExportAvailabilityReport(MonitorSession& session, IFileChooser& files, IUserPrompts& prompts,
                              QWidget* parent);
