#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct AvailabilityReport;

// Appends text with the five characters that mean something in HTML
// written as references (& < > " '), and control characters, which no HTML
// or XML page may hold, as U+FFFD.
void AppendHtmlEscaped(std::string& out, std::string_view text);

// Appends the report as one self-contained HTML page: no script, no
// outside resource, its style inline.  It shows the figures of every target
// and of the group in a table, then a days x 24 hours heatmap of the
// group's availability and one of its p95 round trip, with two switches
// (plain radio buttons and CSS) to choose between them, and the same for
// each target when the report holds its own (REPORT_TARGET_MAPS_MAX_DAYS).  The page is also
// well-formed XML.  strGroup names the group in the title; strMade says
// when the page was made.
void AppendReportHtml(std::string& out, const AvailabilityReport& report, const std::string& strGroup,
                      const std::string& strMade);
