#include "storage/CsvExport.h"

#include "engine/Clock.h"
#include "engine/export/GroupCsv.h"
#include "storage/FileIo.h"

bool WriteHistoryCsvFile(const std::string& path, const CTarget& target, const HistorySpan& span,
                         std::string& error) {
  std::string text;
  AppendHistoryCsv(text, target, span, CurrentClock());
  return SaveFileAtomically(path, std::string_view(text), error);
}

bool WriteGroupStatisticsCsvFile(const std::string& path, const TargetList& targets, std::string& error) {
  std::string text;
  AppendGroupStatisticsCsv(text, targets);
  return SaveFileAtomically(path, std::string_view(text), error);
}
