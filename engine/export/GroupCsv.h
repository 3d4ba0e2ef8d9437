#pragma once

#include <string>

struct TargetList;

// The header of a group statistics export.
constexpr const char* GROUP_CSV_HEADER =
    "Name,IP Address,URL,Total Pings,Bad Pings,Stability (%),Min (ms),Avg (ms),Max (ms),Failure Mode,"
    "Last E-mail,Last E-mail Time (UTC),Last E-mail Error\r\n";

// Appends the statistics of every target of the group as CSV (see
// CsvText.h), the header row first, then one row per target in list order:
// its display name, IP address and URL (stored texts decoded to UTF-8), the
// ping counts, the stability in percent with one decimal, the minimum,
// average and maximum round trip in ms (empty while there is no good ping),
// "yes" or "no" for failure mode, and the last e-mail: "pending", "sent",
// "failed" or empty, when its outcome was known (ISO 8601 UTC) and why it
// failed.
void AppendGroupStatisticsCsv(std::string& out, const TargetList& targets);
