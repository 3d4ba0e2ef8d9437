#pragma once

#include <string>

struct AvailabilityReport;

// The header of an availability report's CSV.
constexpr const char* REPORT_CSV_HEADER =
    "Target,Address,From,To,Availability (%),Monitored (s),Failure (s),Maintenance (s),Degraded (s),"
    "Unreachable (s),Outages,Longest outage (s),MTTR (s),Packets sent,Packets lost,Loss (%),p50 (ms),p95 "
    "(ms)\r\n";

// Appends the report as CSV (see CsvText.h): the header, one row per
// target in the group's order, then the group's row, named "Group" with no
// address.  From and To are the first and the last day of the period (both
// included); an undefined figure is an empty field.
void AppendReportCsv(std::string& out, const AvailabilityReport& report);
