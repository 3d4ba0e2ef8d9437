#pragma once

#include <string>
#include <string_view>

struct TargetList;

// The two text forms a scraper may ask for.  Both carry the same samples;
// OpenMetrics names counter families without "_total", declares units and
// the build's info family, and ends with "# EOF".
enum class MetricsFormat {
  prometheus,   // the Prometheus text exposition format 0.0.4
  openMetrics,  // OpenMetrics 1.0.0
};

constexpr const char* PROMETHEUS_CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* OPENMETRICS_CONTENT_TYPE = "application/openmetrics-text; version=1.0.0; charset=utf-8";

// The format for a request's Accept header: OpenMetrics when the header
// names application/openmetrics-text, else the Prometheus text format.
MetricsFormat MetricsFormatForAccept(std::string_view accept);
const char* MetricsContentType(MetricsFormat format);

// The value of a label as the exposition formats write it between double
// quotes: backslash, double quote and line feed escaped.
std::string EscapeLabelValue(std::string_view value);

// What the endpoint shows about the program as a whole.
struct MetricsProgramState {
  std::string strVersion;  // "1.21"
  bool bRunning = false;   // the group is being monitored
  std::string strGroup;    // bare name of the group file ("roof.qgf"); "" before one is loaded or saved
};

// The metrics of the program and of every target of the group, in list
// order.  Each target's samples carry the labels address, description,
// file (stored texts decoded to UTF-8) and group.  Per target: up (1 when
// its last ping of this run answered), enabled, failure mode, the last
// round trip, the total and bad ping counters, the minimum, average and
// maximum round trip; then the echo requests sent and lost (counters, since
// the history was last cleared), the share of packets lost over the quality
// window (NaN while it is empty), the quality level (0 ok, 1 warning, 2
// critical) and a histogram of the good round trips since the program
// started or the history was last cleared.  Times are in seconds; a round
// trip that is not known yet is NaN.
std::string RenderMetrics(const TargetList& targets, const MetricsProgramState& program,
                          MetricsFormat format);
