/*
 * Renders the state of a program and its target list as one text in Prometheus or OpenMetrics
 * form. RenderMetrics writes two families about the program, then walks a table of per-target
 * families, each pairing a name and type with a function that reads the value from a target, and
 * ends with the round-trip histogram. The labels of each target are built once before the walk and
 * reused for its samples. Sample lines are the same in both formats; only the head lines and the
 * closing marker differ. Nothing is kept between calls.
 */
#include "engine/export/MetricsText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>

#include "engine/target/StoredText.h"
#include "engine/target/TargetList.h"

namespace {

enum class Kind { gauge, counter, info, histogram };

// One metric family of the target's samples.
struct TargetFamily {
  const char* name;  // without "_total" for counters
  Kind kind;
  const char* unit;  // "" for none
  const char* help;
  // Answers the finished sample text rather than a number, so that whole counts, exact decimal
  // seconds and NaN can share one table.
  std::function<std::string(const CTarget&)> value;
};

// Seconds from microseconds, written exactly.
std::string SecondsFromMicros(int64_t us) {
  // A negative time means that there is no measurement. Leaving here also keeps the quotient and
  // remainder below from being negative.
  if (us < 0) return "NaN";
  char text[32];
  // The fraction is padded to six digits: 1500 us has quotient 0 and remainder 1500 and gives
  // 0.001500, where an unpadded remainder would read as 0.1500.
  std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(us / 1000000),
                static_cast<long long>(us % 1000000));
  return text;
}

// The shortest text that reads back as the same double.
std::string Ratio(double ratio) {
  // Spelled as the other values here spell it; to_chars would write it in lower case.
  if (std::isnan(ratio)) return "NaN";
  char text[32];
  // The shortest form of a double takes at most 24 characters, so the buffer is large enough and
  // the error code can be ignored. to_chars writes no terminator, hence the string is built from
  // both ends.
  char* const end = std::to_chars(text, text + sizeof text, ratio).ptr;
  return std::string(text, end);
}

// The counts tell that at least one ping succeeded, and the minimum must also have left its
// starting value. With 5 pings of which 5 were bad the counts alone answer false.
bool HasGoodPing(const CTarget& t) { return t.m_nTotalPings > t.m_nBadPings && t.m_nMinPing != NO_MIN_PING; }

std::string MsStatistic(const CTarget& t, int32_t ms) {
  // Widened before the multiplication, since from 2147484 ms on the product no longer fits 32
  // bits.
  return HasGoodPing(t) ? SecondsFromMicros(static_cast<int64_t>(ms) * 1000) : "NaN";
}

// The order here is the order of output. Counter names are written bare because SampleName adds
// the suffix; a name that already had it would get it twice. OpenMetrics expects a family with a
// unit to carry that unit at the end of its name, so entries with "seconds" end in _seconds.
const TargetFamily TARGET_FAMILIES[] = {
    {"quillmere_target_up", Kind::gauge, "",
     "Whether the target answered its last ping of this run (1) or not (0).",
     [](const CTarget& t) { return std::string(t.m_nLastRttUs >= 0 ? "1" : "0"); }},
    {"quillmere_target_enabled", Kind::gauge, "",
     "Whether the target is pinged while the group runs (1) or not (0).",
     [](const CTarget& t) { return std::string(t.m_bEnabled ? "1" : "0"); }},
    {"quillmere_target_failure_mode", Kind::gauge, "",
     "Whether the target is in failure mode (1) or not (0).",
     [](const CTarget& t) { return std::string(t.m_bFailMode ? "1" : "0"); }},
    {"quillmere_target_last_rtt_seconds", Kind::gauge, "seconds",
     "Round-trip time of the target's last ping; NaN after a bad ping and before the first good one.",
     [](const CTarget& t) { return SecondsFromMicros(t.m_nLastRttUs); }},
    {"quillmere_target_pings", Kind::counter, "",
     "Pings sent to the target since its history was last cleared.",
     [](const CTarget& t) { return std::to_string(t.m_nTotalPings); }},
    {"quillmere_target_bad_pings", Kind::counter, "",
     "Pings to the target that failed since its history was last cleared.",
     [](const CTarget& t) { return std::to_string(t.m_nBadPings); }},
    {"quillmere_target_min_rtt_seconds", Kind::gauge, "seconds",
     "Smallest round-trip time of the target's good pings (whole ms); NaN without one.",
     [](const CTarget& t) { return MsStatistic(t, t.m_nMinPing); }},
    {"quillmere_target_avg_rtt_seconds", Kind::gauge, "seconds",
     "Average round-trip time of the target's good pings (whole ms); NaN without one.",
     [](const CTarget& t) { return MsStatistic(t, t.m_nAvgPing); }},
    {"quillmere_target_max_rtt_seconds", Kind::gauge, "seconds",
     "Largest round-trip time of the target's good pings (whole ms); NaN without one.",
     [](const CTarget& t) { return MsStatistic(t, t.m_nMaxPing); }},
    {"quillmere_target_packets_sent", Kind::counter, "",
     "Echo requests sent to the target since its history was last cleared, confirm bursts included.",
     [](const CTarget& t) { return std::to_string(t.m_side.nPacketsSent); }},
    {"quillmere_target_packets_lost", Kind::counter, "",
     "Echo requests to the target that got no answer since its history was last cleared.",
     [](const CTarget& t) { return std::to_string(t.m_side.nPacketsLost); }},
    {"quillmere_target_loss_ratio", Kind::gauge, "",
     "Share of the echo requests of the target's quality window that got no answer; NaN while it is empty.",
     [](const CTarget& t) { return Ratio(t.m_quality.LossRatio()); }},
    {"quillmere_target_quality_level", Kind::gauge, "",
     "Link quality of the target over its window: 0 ok, 1 warning, 2 critical.",
     [](const CTarget& t) { return std::to_string(static_cast<int>(t.m_quality.Level())); }},
};

// The text of each bucket bound of RTT_BUCKET_BOUNDS_US in seconds.
constexpr const char* RTT_BUCKET_LABELS[] = {"0.0001", "0.00025", "0.0005", "0.001", "0.0025",
                                             "0.005",  "0.01",    "0.025",  "0.05",  "0.1",
                                             "0.25",   "0.5",     "1",      "2.5",   "5"};
// Labels and bounds are paired by index. This check catches a differing count only, so a changed
// bound needs its label changed at the same position.
static_assert(std::size(RTT_BUCKET_LABELS) == RTT_BUCKET_BOUNDS_US.size());
constexpr const char* RTT_HISTOGRAM = "quillmere_target_rtt_seconds";
constexpr const char* RTT_HISTOGRAM_HELP =
    "Round-trip times of the target's good pings since the program started or its history was last "
    "cleared.";

const char* TypeName(Kind kind, MetricsFormat format) {
  switch (kind) {
    case Kind::counter: return "counter";
    case Kind::histogram: return "histogram";
    // The Prometheus text format has no info type; there the family is a gauge whose sample is the
    // constant 1.
    case Kind::info: return format == MetricsFormat::openMetrics ? "info" : "gauge";
    default: return "gauge";
  }
}

// Writes the HELP, TYPE and UNIT lines of a family.  name is the family's
// name in OpenMetrics; the Prometheus text names a family after its samples.
void AppendFamilyHead(std::string& out, const std::string& name, Kind kind, const char* unit,
                      const char* help, MetricsFormat format) {
  std::string family = name;
  // These suffixes must match the ones SampleName adds, or the head would describe a family
  // without samples. quillmere_target_pings is headed quillmere_target_pings_total here, and keeps
  // its bare name in OpenMetrics.
  if (format == MetricsFormat::prometheus) {
    if (kind == Kind::counter) family += "_total";
    if (kind == Kind::info) family += "_info";
  }
  out += "# HELP " + family + " " + help + "\n";
  out += "# TYPE " + family + " " + TypeName(kind, format) + "\n";
  // The Prometheus text format knows no UNIT line, and a family without a unit gets none in either
  // format.
  if (format == MetricsFormat::openMetrics && *unit != '\0') out += "# UNIT " + family + " " + unit + "\n";
}

// Takes no format, because samples are named alike in both. Histograms do not come through here:
// AppendRttHistogram adds _bucket, _sum and _count itself.
std::string SampleName(const char* name, Kind kind) {
  switch (kind) {
    case Kind::counter: return std::string(name) + "_total";
    case Kind::info: return std::string(name) + "_info";
    default: return name;
  }
}

// The labels of a target's samples, without the braces.
std::string TargetLabels(const CTarget& t, const std::string& group) {
  // Stored texts are decoded first and escaped afterwards, so that escaping works on the text that
  // is really written. group comes already escaped from RenderMetrics and is inserted as it is; a
  // second escape would double its backslashes.
  return "address=\"" + EscapeLabelValue(StoredTextToUtf8(t.m_strIpAddress)) + "\",description=\"" +
         EscapeLabelValue(StoredTextToUtf8(t.m_strDescription)) + "\",file=\"" +
         EscapeLabelValue(StoredTextToUtf8(t.m_strFileName)) + "\",group=\"" + group + "\"";
}

// The buckets, sum and count of one target's round-trip histogram.
void AppendRttHistogram(std::string& out, const std::string& labels, const RttHistogram& histogram) {
  // Both formats want cumulative buckets, each counting the values up to its bound, so the lines
  // must not carry the count of a single bucket.
  for (size_t i = 0; i < RTT_BUCKET_BOUNDS_US.size(); ++i) {
    out += std::string(RTT_HISTOGRAM) + "_bucket{" + labels + ",le=\"" + RTT_BUCKET_LABELS[i] + "\"} " +
           std::to_string(histogram.AtOrBelow(i)) + "\n";
  }
  // This bucket has to equal the _count line, so both take nCount. A round trip of 6 s, above the
  // largest bound of 5, shows in no other bucket.
  out += std::string(RTT_HISTOGRAM) + "_bucket{" + labels + ",le=\"+Inf\"} " +
         std::to_string(histogram.nCount) + "\n";
  // The sum is kept in whole microseconds and converted only here, so no rounding error builds up
  // from ping to ping.
  out += std::string(RTT_HISTOGRAM) + "_sum{" + labels + "} " +
         SecondsFromMicros(static_cast<int64_t>(histogram.nSumUs)) + "\n";
  out += std::string(RTT_HISTOGRAM) + "_count{" + labels + "} " + std::to_string(histogram.nCount) + "\n";
}

}  // namespace

MetricsFormat MetricsFormatForAccept(std::string_view accept) {
  // A plain, case-sensitive search: order and quality weights in the header play no part.
  // "text/plain;q=0.9,application/openmetrics-text;q=0.1" gives OpenMetrics, and an empty header
  // gives the Prometheus text.
  return accept.find("application/openmetrics-text") != std::string_view::npos ? MetricsFormat::openMetrics
                                                                               : MetricsFormat::prometheus;
}

// Needs the same format that RenderMetrics is given, or the response would announce a different
// syntax than its body has.
const char* MetricsContentType(MetricsFormat format) {
  return format == MetricsFormat::openMetrics ? OPENMETRICS_CONTENT_TYPE : PROMETHEUS_CONTENT_TYPE;
}

std::string EscapeLabelValue(std::string_view value) {
  std::string escaped;
  escaped.reserve(value.size());
  // A single pass, so a backslash added here is not escaped again, as could happen with one
  // replacement after another. A backslash followed by a quote, two characters, becomes four. The
  // bytes of multi-byte UTF-8 characters never equal the three escaped ones and pass through
  // unchanged.
  for (const char c : value) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '"': escaped += "\\\""; break;
      case '\n': escaped += "\\n"; break;
      default: escaped += c; break;
    }
  }
  return escaped;
}

std::string RenderMetrics(const TargetList& targets, const MetricsProgramState& program,
                          MetricsFormat format) {
  std::string out;
  AppendFamilyHead(out, "quillmere_build", Kind::info, "",
                   "The version of Quillmere that serves these metrics.", format);
  // The information sits in the label; the value 1 is only there because a sample must have one.
  out += SampleName("quillmere_build", Kind::info) + "{version=\"" + EscapeLabelValue(program.strVersion) +
         "\"} 1\n";
  AppendFamilyHead(out, "quillmere_monitoring_running", Kind::gauge, "",
                   "Whether the group is being monitored (1) or stopped (0).", format);
  out += std::string("quillmere_monitoring_running ") + (program.bRunning ? "1" : "0") + "\n";

  const std::string group = EscapeLabelValue(program.strGroup);
  // Indexed by position in the list, which relies on m_nTargets being at most MAX_TARGETS.
  std::string labels[MAX_TARGETS];
  for (int i = 0; i < targets.m_nTargets; ++i) labels[i] = TargetLabels(targets[i], group);
  // Families form the outer loop because the formats want all samples of a family together under
  // its head. For targets A and B this gives the pings of A and B, then the bad pings of A and B.
  // An empty list still gets the heads.
  for (const TargetFamily& family : TARGET_FAMILIES) {
    AppendFamilyHead(out, family.name, family.kind, family.unit, family.help, format);
    const std::string sample = SampleName(family.name, family.kind);
    for (int i = 0; i < targets.m_nTargets; ++i)
      out += sample + "{" + labels[i] + "} " + family.value(targets[i]) + "\n";
  }
  AppendFamilyHead(out, RTT_HISTOGRAM, Kind::histogram, "seconds", RTT_HISTOGRAM_HELP, format);
  for (int i = 0; i < targets.m_nTargets; ++i) AppendRttHistogram(out, labels[i], targets[i].m_rttHistogram);
  // Must stay the last thing written: OpenMetrics allows nothing after this marker, and a text
  // without it counts as cut off.
  if (format == MetricsFormat::openMetrics) out += "# EOF\n";
  return out;
}
