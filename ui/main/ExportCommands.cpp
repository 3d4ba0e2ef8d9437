#include "ui/main/ExportCommands.h"

#include "engine/Clock.h"
#include "engine/export/TimeText.h"
#include "engine/target/Target.h"
#include "storage/CsvExport.h"
#include "storage/UserPrompts.h"
#include "ui/platform/FileChooser.h"

namespace {

// "YYYY-MM-DD", today's local date.
std::string LocalDateToday(const IClock& clock) {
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
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Asks for the file, writes it with write, and shows the file error when that fails.
template <typename Write>
bool ChooseAndWrite(const std::string& initialName, IFileChooser& files, IUserPrompts& prompts, Write write) {
  const std::string path = files.SaveFile(initialName, "csv");
  if (path.empty()) return false;
  std::string error;
  if (write(path, error)) return true;
  prompts.Show("Could not write file:  " + path + "\n\n" + error, "FILE ERROR", PromptIcon::none,
               PromptButtons::ok);
  return false;
}

}  // namespace

std::string DefaultHistoryExportName(const CTarget& target, const HistorySpan& span, const IClock& clock) {
  const std::string title = target.m_strFileName.empty() ? "target" : FileTitle(target.m_strFileName);
  return title + "_" + LocalDateToday(clock) + (span.bAll ? "" : "_visible") + ".csv";
}

std::string DefaultStatisticsExportName(const std::string& groupPath, const IClock& clock) {
  const std::string title = groupPath.empty() ? "group" : FileTitle(groupPath);
  return title + "_statistics_" + LocalDateToday(clock) + ".csv";
}

bool ExportHistoryAsCsv(const CTarget& target, const HistorySpan& span, const std::string& folder,
                        const IClock& clock, IFileChooser& files, IUserPrompts& prompts) {
  return ChooseAndWrite(folder + DefaultHistoryExportName(target, span, clock), files, prompts,
                        [&](const std::string& path, std::string& error) {
                          return WriteHistoryCsvFile(path, target, span, clock, error);
                        });
}

bool ExportStatisticsAsCsv(const TargetList& targets, const std::string& groupPath, const std::string& folder,
                           const IClock& clock, IFileChooser& files, IUserPrompts& prompts) {
  return ChooseAndWrite(folder + DefaultStatisticsExportName(groupPath, clock), files, prompts,
                        [&](const std::string& path, std::string& error) {
                          return WriteGroupStatisticsCsvFile(path, targets, error);
                        });
}
