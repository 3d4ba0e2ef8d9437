#include "storage/CsvExport.h"

#include "engine/Clock.h"
#include "engine/export/GroupCsv.h"
#include "storage/FileIo.h"
#include "storage/SideFiles.h"

// The user chose the export's path, so a link there is followed as any
// editor would: the file it leads to is replaced.

bool WriteHistoryCsvFile(const std::string& path, const CTarget& target, const HistorySpan& span,
                         const IClock& clock, std::string& error) {
  std::string text;
  AppendHistoryCsv(text, target, span, clock);
  return SaveFileAtomically(path, std::string_view(text), error, LinkPolicy::follow);
}

bool WriteGroupStatisticsCsvFile(const std::string& path, const TargetList& targets, std::string& error) {
  std::string text;
  AppendGroupStatisticsCsv(text, targets);
  return SaveFileAtomically(path, std::string_view(text), error, LinkPolicy::follow);
}

std::string ExportReplacesItsSource(const std::string& out, const std::string& targetPath) {
  if (IsSameFile(out, targetPath)) return "It is the target file the history is read from.";
  // The side files lie beside the file the target path leads to.
  for (const std::string& base : {targetPath, FileBehind(targetPath, LinkPolicy::follow)}) {
    if (base.empty()) continue;
    for (SideFileKind kind : {SideFileKind::text, SideFileKind::microseconds, SideFileKind::aggregates}) {
      if (IsSameFile(out, SideFilePath(base, kind))) {
        return "It is a side file of the target file the history is read from.";
      }
    }
  }
  return "";
}
