#pragma once

#include <string>

#include "engine/export/HistoryCsv.h"

class CTarget;
class IClock;
class IFileChooser;
class IUserPrompts;
struct TargetList;

// The export commands of the main window and of the graph's popup menu:
// a save dialog offers a name in the export folder, with the file types
// "CSV files (*.csv)" and "All files (*)", and the file is written
// atomically; a file that cannot be written gets the program's file error
// message (caption "FILE ERROR", "Could not write file:  <path>\n\n<reason>")
// and nothing half-written.  True when a file was written, false after
// Cancel or the message.

// Where the folder of the last file exported is remembered, in "Settings".
constexpr const char* EXPORT_FOLDER_SETTING = "Export Folder";

// The folder the save dialog opens in, ending in "/": the folder of the last
// file exported while it still is one, else the user's documents folder
// where it exists, else the home folder.  Never the working folders, which
// may be hidden (~/.local/share/Quillmere when started from the desktop).
std::string ExportFolder();

// "<target file title>_<local date>.csv", or "..._visible.csv" for a span
// that is not the whole history; the date is today's by clock.
std::string DefaultHistoryExportName(const CTarget& target, const HistorySpan& span, const IClock& clock);
// "<group file title>_statistics_<local date>.csv"; "group_statistics_..." for
// a group that has no file yet.
std::string DefaultStatisticsExportName(const std::string& groupPath, const IClock& clock);

// clock gives the date in the offered name and the local times of the history.
bool ExportHistoryAsCsv(const CTarget& target, const HistorySpan& span, const IClock& clock,
                        IFileChooser& files, IUserPrompts& prompts);
bool ExportStatisticsAsCsv(const TargetList& targets, const std::string& groupPath, const IClock& clock,
                           IFileChooser& files, IUserPrompts& prompts);
