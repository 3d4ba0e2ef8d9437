#pragma once

#include <string>

struct TargetList;

// The header of a group statistics export.
constexpr const char* GROUP_CSV_HEADER =
    "Name,IP Address,URL,Total Pings,Bad Pings,Stability (%),Min (ms),Avg (ms),Max (ms),Failure Mode,"
    "Last E-mail,Last E-mail Time (UTC),Last E-mail Error,Min (us),Avg (us),Max (us),Loss (%),Jitter (ms),"
    "Quality\r\n";

// Appends the statistics of every target of the group as CSV (see
// CsvText.h), the header row first, then one row per target in list order:
// its display name, IP address and URL (stored texts decoded to UTF-8), the
// ping counts, the stability in percent with one decimal, the minimum,
// average and maximum round trip in ms (empty while there is no good ping),
// "yes" or "no" for failure mode, and the last e-mail: "pending", "sent",
// "failed" or empty, when its outcome was known (ISO 8601 UTC) and why it
// failed.  After these, so that scripts reading them by position read them
// as before: the minimum, average and maximum round trip in microseconds
// (empty before a good ping with one), and over the quality window the
// share of packets lost in percent and the jitter in ms, each with one
// decimal (empty without a ping or a pair of good pings), and the quality
// level ("ok", "warning", "critical").
void AppendGroupStatisticsCsv(std::string& out, const TargetList& targets);
