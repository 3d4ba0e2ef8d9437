/*
 * Writes an availability report as CSV records, target rows and group row alike going through one
 * function so that their columns cannot drift apart. The period's dates are formatted once and
 * repeated in every row.
 */
#include "engine/report/ReportCsv.h"

#include "engine/export/CsvText.h"
#include "engine/report/AvailabilityReport.h"
#include "engine/report/ReportText.h"

namespace {

// The fields must stay in the order of REPORT_CSV_HEADER, 18 in both; a column added to one has to
// be added to the other at the same place.
void AppendRow(std::string& out, const TargetReport& target, const std::string& from, const std::string& to) {
  const ReportFigures& f = target.figures;
  AppendCsvRecord(
      out, {target.strName, target.strAddress, from, to,
            AvailabilityPercentText(f.dAvailability, f.nFailureMs), SecondsText(f.nMonitoredMs),
            SecondsText(f.nFailureMs), SecondsText(f.nMaintenanceMs), SecondsText(f.nDegradedMs),
            SecondsText(f.nUnreachableMs), std::to_string(f.nOutages), SecondsText(f.nLongestOutageMs),
            SecondsText(f.dMttrSeconds), std::to_string(f.nPacketsSent), std::to_string(f.nPacketsLost),
            LossPercentText(f.dLoss), RoundTripMsText(f.dP50Us), RoundTripMsText(f.dP95Us)});
}

}  // namespace

void AppendReportCsv(std::string& out, const AvailabilityReport& report) {
  const std::string from = FormatLocalDate(report.period.first);
  const std::string to = FormatLocalDate(report.period.last);
  out += REPORT_CSV_HEADER;
  for (const TargetReport& target : report.targets) AppendRow(out, target, from, to);
  AppendRow(out, report.group, from, to);
}
