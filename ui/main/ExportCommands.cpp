/*
 * Offers a dated name in a save dialog and writes a target's history or a group's statistics as
 * CSV to the path chosen. Both exports go through ChooseAndWrite and differ only in the name and
 * the writer they hand it. A successful write stores its folder in the settings, where
 * ExportFolder finds it for the next dialog; Cancel or a failed write leaves the stored folder
 * alone.
 */
#include "ui/main/ExportCommands.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <vector>

#include "engine/Clock.h"
#include "engine/export/TimeText.h"
#include "engine/target/Target.h"
#include "storage/CsvExport.h"
#include "storage/Profile.h"
#include "storage/UserPrompts.h"
#include "ui/platform/FileChooser.h"

namespace {

// "YYYY-MM-DD", today's local date.
std::string LocalDateToday(const IClock& clock) {
  // The offset is taken for this same instant, so the date follows the daylight-saving time in
  // force then.
  const int64_t now = clock.WallSeconds();
  std::string text;
  AppendIsoLocal(text, now, clock.LocalOffsetSeconds(now));
  return text.substr(0, 10);
}

// The file name without its folder and its last extension.
std::string FileTitle(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  // "office.qgf" gives "office"; a name whose only dot comes first, such as ".office", stays
  // whole.
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string WithSlash(const QString& folder) {
  // cleanPath drops a trailing slash except from the root, so "/" must not get a second one.
  const std::string path = QDir::cleanPath(folder).toStdString();
  return path.ends_with('/') ? path : path + "/";
}

// Asks for the file, writes it with write, and shows the file error when
// that fails; the folder of a file written is where the next export starts.
template <typename Write>
bool ChooseAndWrite(const std::string& fileName, IFileChooser& files, IUserPrompts& prompts, Write write) {
  static const std::vector<std::string> filters = {"CSV files (*.csv)", "All files (*)"};
  const std::string path = files.SaveFile(ExportFolder() + fileName, "csv", filters);
  // An empty path means Cancel: no message appears.
  if (path.empty()) return false;
  std::string error;
  if (write(path, error)) {
    // Stored as an absolute path, since ExportFolder passes over a relative one.
    CProfile().WriteString("Settings", EXPORT_FOLDER_SETTING,
                           QFileInfo(QString::fromStdString(path)).absolutePath().toStdString());
    return true;
  }
  prompts.Show("Could not write file:  " + path + "\n\n" + error, "FILE ERROR", PromptIcon::none,
               PromptButtons::ok);
  return false;
}

}  // namespace

std::string ExportFolder() {
  const CProfile profile;
  if (profile.Contains("Settings", EXPORT_FOLDER_SETTING)) {
    std::string last;
    profile.GetOrCreateString("Settings", EXPORT_FOLDER_SETTING, "", last);
    const QString folder = QString::fromStdString(last);
    // A folder deleted or unmounted since the last export fails isDir, and the documents folder is
    // tried instead.
    if (!folder.isEmpty() && QDir::isAbsolutePath(folder) && QFileInfo(folder).isDir())
      return WithSlash(folder);
  }
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!documents.isEmpty() && QFileInfo(documents).isDir()) return WithSlash(documents);
  return WithSlash(QDir::homePath());
}

std::string DefaultHistoryExportName(const CTarget& target, const HistorySpan& span, const IClock& clock) {
  const std::string title = target.m_strFileName.empty() ? "target" : FileTitle(target.m_strFileName);
  return title + "_" + LocalDateToday(clock) + (span.bAll ? "" : "_visible") + ".csv";
}

std::string DefaultStatisticsExportName(const std::string& groupPath, const IClock& clock) {
  // "/groups/office.qgf" gives "office_statistics_2024-05-01.csv" on that day.
  const std::string title = groupPath.empty() ? "group" : FileTitle(groupPath);
  return title + "_statistics_" + LocalDateToday(clock) + ".csv";
}

bool ExportHistoryAsCsv(const CTarget& target, const HistorySpan& span, const IClock& clock,
                        IFileChooser& files, IUserPrompts& prompts) {
  // The lambda may capture by reference because ChooseAndWrite calls it before returning and does
  // not keep it.
  return ChooseAndWrite(DefaultHistoryExportName(target, span, clock), files, prompts,
                        [&](const std::string& path, std::string& error) {
                          return WriteHistoryCsvFile(path, target, span, clock, error);
                        });
}

bool ExportStatisticsAsCsv(const TargetList& targets, const std::string& groupPath, const IClock& clock,
                           IFileChooser& files, IUserPrompts& prompts) {
  // Here the clock serves only the offered name; the writer does not get it.
  return ChooseAndWrite(DefaultStatisticsExportName(groupPath, clock), files, prompts,
                        [&](const std::string& path, std::string& error) {
                          return WriteGroupStatisticsCsvFile(path, targets, error);
                        });
}
