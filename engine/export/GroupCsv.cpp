#include "engine/export/GroupCsv.h"

#include <cstdio>

#include "engine/export/CsvText.h"
#include "engine/export/TimeText.h"
#include "engine/target/StoredText.h"
#include "engine/target/TargetList.h"

namespace {

std::string StabilityPercent(const CTarget& t) {
  if (t.m_nTotalPings == 0) return "";
  const double good = static_cast<double>(t.m_nTotalPings) - static_cast<double>(t.m_nBadPings);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", good / static_cast<double>(t.m_nTotalPings) * 100.0);
  return text;
}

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
    const bool bFailedMail = !t.m_bEmailPending && t.m_lastMail.tTime != 0 && !t.m_lastMail.bSent;
    AppendCsvRecord(
        out, {StoredTextToUtf8(t.GetDisplayName()), StoredTextToUtf8(t.m_strIpAddress),
              StoredTextToUtf8(t.m_strUrl), std::to_string(t.m_nTotalPings), std::to_string(t.m_nBadPings),
              StabilityPercent(t), bAnyGood ? std::to_string(t.m_nMinPing) : "",
              bAnyGood ? std::to_string(t.m_nAvgPing) : "", bAnyGood ? std::to_string(t.m_nMaxPing) : "",
              t.m_bFailMode ? "yes" : "no", MailState(t), mailTime,
              bFailedMail ? StoredTextToUtf8(t.m_lastMail.strError) : ""});
  }
}
