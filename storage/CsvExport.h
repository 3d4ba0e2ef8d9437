#pragma once

#include <string>

#include "engine/export/HistoryCsv.h"

class CTarget;
class IClock;
struct TargetList;

// Exports written the way target files are: the whole text is formatted
// first, then written with SaveFileAtomically, so that a failure leaves no
// half-written file and an older file at path as it was.  False with the
// reason in error.

// A target's history (AppendHistoryCsv), local times by clock.
bool WriteHistoryCsvFile(const std::string& path, const CTarget& target, const HistorySpan& span,
                         const IClock& clock, std::string& error);
// The statistics of every target of a group (AppendGroupStatisticsCsv).
bool WriteGroupStatisticsCsvFile(const std::string& path, const TargetList& targets, std::string& error);

// Why an export to out must not be written when it is made from the target
// file at targetPath: out is that file, or one of its side files, under any
// name (a link, a hard link, another spelling of its folder), so that the
// export would replace what it is read from.  "" when out is another file.
std::string ExportReplacesItsSource(const std::string& out, const std::string& targetPath);
