#pragma once

#include <string>

#include "engine/export/HistoryCsv.h"

class CTarget;
class IClock;
class IFileChooser;
class IUserPrompts;
struct TargetList;

// The export commands of the main window and of the graph's popup menu:
// a save dialog offers a name in folder, and the file is written atomically;
// a file that cannot be written gets the program's file error message
// (caption "FILE ERROR", "Could not write file:  <path>\n\n<reason>") and
// nothing half-written.  True when a file was written, false after Cancel or
// the message.

// "<target file title>_<local date>.csv", or "..._visible.csv" for a span
// that is not the whole history; the date is today's by clock.
std::string DefaultHistoryExportName(const CTarget& target, const HistorySpan& span, const IClock& clock);
// "<group file title>_statistics_<local date>.csv"; "group_statistics_..." for
// a group that has no file yet.
std::string DefaultStatisticsExportName(const std::string& groupPath, const IClock& clock);

// clock gives the date in the offered name and the local times of the history.
bool ExportHistoryAsCsv(const CTarget& target, const HistorySpan& span, const std::string& folder,
                        const IClock& clock, IFileChooser& files, IUserPrompts& prompts);
bool ExportStatisticsAsCsv(const TargetList& targets, const std::string& groupPath, const std::string& folder,
                           const IClock& clock, IFileChooser& files, IUserPrompts& prompts);
