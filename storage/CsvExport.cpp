#include "storage/CsvExport.h"

#include "engine/Clock.h"
#include "engine/export/GroupCsv.h"
#include "storage/FileIo.h"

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
