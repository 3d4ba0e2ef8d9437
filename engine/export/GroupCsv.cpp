/*
 * Writes a header and then one CSV record for each target, with its ping counts, round-trip times,
 * mail state and quality figures. A figure without data becomes an empty field rather than a zero,
 * so a reader can tell "none" from "0". Texts are converted to UTF-8 on the way out.
 */
#include "engine/export/GroupCsv.h"

#include <cstdio>

#include "engine/export/CsvText.h"
#include "engine/export/TimeText.h"
#include "engine/target/StoredText.h"
#include "engine/target/TargetList.h"

namespace {

// 200 pings with 3 bad give "98.5". Without pings the field is empty, which also avoids dividing
// by zero.
std::string StabilityPercent(const CTarget& t) {
  if (t.m_nTotalPings == 0) return "";
  const double good = static_cast<double>(t.m_nTotalPings) - static_cast<double>(t.m_nBadPings);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", good / static_cast<double>(t.m_nTotalPings) * 100.0);
  return text;
}

// A figure of the quality window with one decimal; "" without one.
std::string OneDecimal(double value) {
  // Written as a negation so that NaN, which fails every comparison, is caught along with negative
  // values.
  if (!(value >= 0)) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// A pending mail hides the outcome of the one before it, though the time column still shows that
// earlier mail.
const char* MailState(const CTarget& t) {
  if (t.m_bEmailPending) return "pending";
  if (t.m_lastMail.tTime == 0) return "";
  return t.m_lastMail.bSent ? "sent" : "failed";
}

}  // namespace

void AppendGroupStatisticsCsv(std::string& out, const TargetList& targets) {
  out += GROUP_CSV_HEADER;
  for (int i = 0; i < targets.m_nTargets; ++i) {
    const CTarget& t = targets[i];
    const bool bAnyGood = t.m_nTotalPings > t.m_nBadPings && t.m_nMinPing != NO_MIN_PING;
    std::string mailTime;
    if (t.m_lastMail.tTime != 0) AppendIsoUtc(mailTime, t.m_lastMail.tTime);
    // Matches the case in which MailState answers "failed", so the error column is filled for that
    // state alone.
    const bool bFailedMail = !t.m_bEmailPending && t.m_lastMail.tTime != 0 && !t.m_lastMail.bSent;
    const TargetSide& side = t.m_side;
    // The count test also guards the average below, whose division is reached only when this is
    // true.
    const bool bAnyUs = side.nRttUsCount > 0 && side.nMinRttUs != TargetSide::RTT_NONE_US;
    const double jitterUs = t.m_quality.JitterUs();
    // The order of the fields must follow GROUP_CSV_HEADER. The temporary strings live until the
    // call ends, so the views in the list stay valid. A negative jitter is passed on undivided and
    // comes out empty; 2500 microseconds come out as "2.5".
    AppendCsvRecord(
        out, {StoredTextToUtf8(t.GetDisplayName()), StoredTextToUtf8(t.m_strIpAddress),
              StoredTextToUtf8(t.m_strUrl), std::to_string(t.m_nTotalPings), std::to_string(t.m_nBadPings),
              StabilityPercent(t), bAnyGood ? std::to_string(t.m_nMinPing) : "",
              bAnyGood ? std::to_string(t.m_nAvgPing) : "", bAnyGood ? std::to_string(t.m_nMaxPing) : "",
              t.m_bFailMode ? "yes" : "no", MailState(t), mailTime,
              bFailedMail ? StoredTextToUtf8(t.m_lastMail.strError) : "",
              bAnyUs ? std::to_string(side.nMinRttUs) : "",
              bAnyUs ? std::to_string(side.nRttUsSum / side.nRttUsCount) : "",
              bAnyUs ? std::to_string(side.nMaxRttUs) : "", OneDecimal(t.m_quality.LossRatio() * 100),
              OneDecimal(jitterUs < 0 ? jitterUs : jitterUs / 1000), QualityLevelName(t.m_quality.Level())});
  }
}
