/*
 * Builds the HTML page of an availability report by appending to one string from top to bottom.
 * AppendReportHtml writes the frame and the figures table, then the legends and heatmaps. Both
 * kinds of map are always written, and the style sheet hides one kind according to the checked
 * radio button, so the class names and ids in the markup must match the selectors in STYLE. Names
 * and other text from the caller or the report go through Text, which escapes them; fixed markup
 * is appended as it is.
 */
#include "engine/report/ReportHtml.h"

#include <cmath>
#include <cstdio>

#include "engine/report/AvailabilityReport.h"
#include "engine/report/ReportText.h"

namespace {

// Heatmap colours: availability from full to poor, round trips from quick
// to slow, and cells without a figure.
constexpr const char* STYLE = R"(
body { font-family: "DejaVu Sans", Arial, sans-serif; font-size: 14px; color: #1d232b; background: #ffffff; margin: 24px; }
h1 { font-size: 22px; margin: 0 0 4px 0; }
h2 { font-size: 16px; margin: 18px 0 6px 0; }
p.period { color: #4a5563; margin: 0 0 16px 0; }
table.figures { border-collapse: collapse; margin-bottom: 16px; }
table.figures th, table.figures td { border: 1px solid #c9d0d8; padding: 4px 8px; text-align: right; white-space: nowrap; }
table.figures th { background: #eef1f5; }
table.figures td.name, table.figures th.name { text-align: left; }
table.figures tfoot td { font-weight: bold; background: #f6f7f9; }
label { margin: 0 16px 0 4px; cursor: pointer; }
table.heat { border-collapse: separate; border-spacing: 2px; }
table.heat th { font-weight: normal; font-size: 11px; color: #4a5563; padding: 0 4px; text-align: right; }
table.heat thead th { text-align: center; }
table.heat td { width: 26px; height: 16px; padding: 0; border-radius: 2px; }
.none { background: #edf0f3; }
.a0 { background: #1a9850; }
.a1 { background: #91cf60; }
.a2 { background: #fee08b; }
.a3 { background: #fc8d59; }
.a4 { background: #d73027; }
.p0 { background: #2166ac; }
.p1 { background: #67a9cf; }
.p2 { background: #d1e5f0; }
.p3 { background: #fddbc7; }
.p4 { background: #ef8a62; }
.p5 { background: #b2182b; }
.legend span { display: inline-block; width: 14px; height: 12px; margin: 0 4px 0 12px; vertical-align: middle; border-radius: 2px; }
#show-p95:checked ~ div.maps .availability { display: none; }
#show-availability:checked ~ div.maps .p95 { display: none; }
details { margin: 8px 0; }
summary { cursor: pointer; font-weight: bold; }
)";

// One step of a colour scale. The lookup functions use dFrom and cssClass, the legend uses
// cssClass and label, so a changed limit needs its label changed too.
struct Band {
  double dFrom;  // availability in percent, or p95 in ms, at which the band begins
  const char* cssClass;
  const char* label;
};
// Ordered from the highest limit down, because AvailabilityClass takes the first limit that the
// value reaches.
constexpr Band AVAILABILITY_BANDS[] = {
    {99.9, "a0", "99.9 % and more"}, {99.0, "a1", "99 to 99.9 %"}, {95.0, "a2", "95 to 99 %"},
    {90.0, "a3", "90 to 95 %"},      {0.0, "a4", "below 90 %"},
};
// Ordered from the lowest limit up, the reverse of the availability bands, because P95Class keeps
// the last limit that the value reaches.
constexpr Band P95_BANDS[] = {
    {0.0, "p0", "below 5 ms"},    {5.0, "p1", "5 to 20 ms"},      {20.0, "p2", "20 to 50 ms"},
    {50.0, "p3", "50 to 100 ms"}, {100.0, "p4", "100 to 250 ms"}, {250.0, "p5", "250 ms and more"},
};

// 99.5 misses 99.9 but reaches 99.0, so it gets a1. The return after the loop is for a value that
// reaches no limit, not even 0.
const char* AvailabilityClass(double percent) {
  for (const Band& band : AVAILABILITY_BANDS) {
    if (percent >= band.dFrom) return band.cssClass;
  }
  return "a4";
}

// 60 ms reaches 0, 5, 20 and 50 but not 100, so it ends as p3. A value exactly on a limit belongs
// to the slower band.
const char* P95Class(double ms) {
  const char* cssClass = P95_BANDS[0].cssClass;
  for (const Band& band : P95_BANDS) {
    if (ms >= band.dFrom) cssClass = band.cssClass;
  }
  return cssClass;
}

void Text(std::string& out, std::string_view text) { AppendHtmlEscaped(out, text); }

// Writes one row for a target or, with bGroup, for the group. The cells follow the order of the
// column heads in AppendReportHtml, after name and address.
void FigureRow(std::string& out, const TargetReport& t, bool bGroup) {
  const ReportFigures& f = t.figures;
  const std::string availability = AvailabilityPercentText(f.dAvailability, f.nFailureMs);
  const std::string loss = LossPercentText(f.dLoss);
  const std::string p50 = RoundTripMsText(f.dP50Us);
  const std::string p95 = RoundTripMsText(f.dP95Us);
  // A unit is added only to a text that is not empty, so that an undefined figure leaves a blank
  // cell and not a lone "%" or "ms". The longest outage is blank without outages, where it would
  // otherwise read as a duration.
  const std::string cells[] = {
      availability.empty() ? "" : availability + " %",
      std::to_string(f.nOutages),
      f.nOutages > 0 ? DurationText(static_cast<double>(f.nLongestOutageMs) / 1000.0) : "",
      DurationText(f.dMttrSeconds),
      loss.empty() ? "" : loss + " %",
      p50.empty() ? "" : p50 + " ms",
      p95.empty() ? "" : p95 + " ms",
      DurationText(static_cast<double>(f.nMonitoredMs) / 1000.0),
      DurationText(static_cast<double>(f.nMaintenanceMs) / 1000.0),
  };
  out += "<tr><td class=\"name\">";
  Text(out, bGroup ? "Group" : t.strName);
  out += "</td><td class=\"name\">";
  Text(out, t.strAddress);
  out += "</td>";
  for (const std::string& cell : cells) {
    out += "<td>";
    Text(out, cell);
    out += "</td>";
  }
  out += "</tr>\n";
}

// The empty first head stands over the column of dates, so that the hours line up with the cells
// of Heatmap.
void HourHeader(std::string& out) {
  out += "<thead><tr><th></th>";
  for (int h = 0; h < REPORT_HOURS; ++h) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", h);
    out += "<th>";
    out += text;
    out += "</th>";
  }
  out += "</tr></thead>\n";
}

// One heatmap: a row per day, a cell per local hour.
void Heatmap(std::string& out, const AvailabilityReport& report, const TargetReport& t, bool bP95) {
  // The second class is what the style's selectors hide when the other map is chosen.
  out += bP95 ? "<table class=\"heat p95\">" : "<table class=\"heat availability\">";
  HourHeader(out);
  out += "<tbody>\n";
  for (size_t d = 0; d < t.days.size(); ++d) {
    // Row d is the d-th day after the period's first. Adding calendar days, not seconds, keeps the
    // dates right over days of 23 or 25 hours.
    const std::string date = FormatLocalDate(AddDays(report.period.first, static_cast<int64_t>(d)));
    out += "<tr><th>" + date + "</th>";
    for (int h = 0; h < REPORT_HOURS; ++h) {
      const ReportCell& cell = t.days[d][static_cast<size_t>(h)];
      // Brings the stored figures to the units of the bands: a fraction of 0.975 becomes 97.5
      // percent, 2500 microseconds become 2.5 ms. NaN passes through either sum, so one test below
      // serves both maps.
      const double value = bP95 ? cell.fP95Us / 1000.0 : cell.fAvailability * 100.0;
      char hour[8];
      std::snprintf(hour, sizeof hour, "%02d:00", h);
      // NaN fails every comparison, so without this branch an empty cell would be coloured a4, the
      // worst availability, or p0, the quickest round trip.
      if (std::isnan(value)) {
        out += R"(<td class="none" title=")" + date + " " + hour + R"(: nothing monitored"></td>)";
        continue;
      }
      char figure[32];
      // Both formats take exactly one double, the value; a format with other arguments would not
      // fit this shared call.
      std::snprintf(figure, sizeof figure, bP95 ? "p95 %.3f ms" : "%.2f %%", value);
      out += "<td class=\"";
      out += bP95 ? P95Class(value) : AvailabilityClass(value);
      out += "\" title=\"" + date + " " + hour + ": " + figure + "\"></td>";
    }
    out += "</tr>\n";
  }
  out += "</tbody></table>\n";
}

// cssClass is the same class that the maps carry, so a legend is shown and hidden together with
// its maps.
void Legend(std::string& out, const char* cssClass, const Band* bands, size_t nBands) {
  out += "<p class=\"legend ";
  out += cssClass;
  out += "\">";
  for (size_t i = 0; i < nBands; ++i) {
    out += "<span class=\"";
    out += bands[i].cssClass;
    out += "\"></span>";
    out += bands[i].label;
  }
  out += "</p>\n";
}

void Maps(std::string& out, const AvailabilityReport& report, const TargetReport& t) {
  Heatmap(out, report, t, false);
  Heatmap(out, report, t, true);
}

}  // namespace

// Works byte by byte. The cast matters where char is signed: the bytes of a UTF-8 sequence from
// 0x80 up would be negative there and count as control characters. As it is they pass unchanged,
// and tab, line feed and carriage return do too. The replacement is U+FFFD written as three UTF-8
// bytes.
void AppendHtmlEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
          out += "\xEF\xBF\xBD";
        } else {
          out += c;
        }
        break;
    }
  }
}

void AppendReportHtml(std::string& out, const AvailabilityReport& report, const std::string& strGroup,
                      const std::string& strMade) {
  const std::string from = FormatLocalDate(report.period.first);
  const std::string to = FormatLocalDate(report.period.last);
  const size_t nDays = report.period.DayCount();
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\" />\n<title>";
  Text(out, "Availability of " + strGroup + ", " + from + " to " + to);
  out += "</title>\n<style>";
  // Goes out unescaped: the content of a style element is not decoded in HTML, so the quotes
  // around the font name would break as references.
  out += STYLE;
  out += "</style>\n</head>\n<body>\n<h1>";
  Text(out, "Availability of " + strGroup);
  out += "</h1>\n<p class=\"period\">";
  Text(out, from + " to " + to + " (" + std::to_string(nDays) + (nDays == 1 ? " day" : " days") +
                ", local time), made " + strMade);
  out += "</p>\n";

  out +=
      "<table class=\"figures\">\n<thead><tr><th class=\"name\">Target</th><th class=\"name\">Address</th>"
      "<th>Availability</th><th>Outages</th><th>Longest outage</th><th>MTTR</th><th>Loss</th>"
      "<th>p50</th><th>p95</th><th>Monitored</th><th>Maintenance</th></tr></thead>\n<tbody>\n";
  for (const TargetReport& t : report.targets) FigureRow(out, t, false);
  out += "</tbody>\n<tfoot>\n";
  // The group uses the same row function as the targets, so its figures stay under the same heads.
  FigureRow(out, report.group, true);
  out += "</tfoot>\n</table>\n";
  out +=
      "<p>Availability = 1 &#8722; failure time / (monitored time &#8722; maintenance time); the group&#39;s "
      "is the mean of its targets&#39;. MTTR = failure time / outages. Round trips are the good pings&#39; "
      "percentiles.</p>\n";

  // The two switches come before the maps they choose between, as the
  // style's sibling selectors need.
  out +=
      "<input type=\"radio\" name=\"map\" id=\"show-availability\" checked=\"checked\" />"
      "<label for=\"show-availability\">Availability</label>\n"
      "<input type=\"radio\" name=\"map\" id=\"show-p95\" /><label for=\"show-p95\">p95 round trip</label>\n";
  out += "<div class=\"maps\">\n";
  Legend(out, "availability", AVAILABILITY_BANDS, std::size(AVAILABILITY_BANDS));
  Legend(out, "p95", P95_BANDS, std::size(P95_BANDS));
  out += "<h2>Group, by local hour</h2>\n";
  Maps(out, report, report.group);
  // Own maps are written for short periods only, since they add two tables of nDays rows for a
  // target.
  if (nDays <= REPORT_TARGET_MAPS_MAX_DAYS) {
    for (const TargetReport& t : report.targets) {
      // A target whose rows do not cover the whole period gets no map; its figures are still in
      // the table.
      if (t.days.size() != nDays) continue;
      out += "<details><summary>";
      Text(out, t.strName + (t.strAddress.empty() ? "" : " (" + t.strAddress + ")"));
      out += "</summary>\n";
      Maps(out, report, t);
      out += "</details>\n";
    }
  } else {
    out += "<p>Each target&#39;s own map is shown for periods of up to " +
           std::to_string(REPORT_TARGET_MAPS_MAX_DAYS) + " days.</p>\n";
  }
  out += "</div>\n</body>\n</html>\n";
}
