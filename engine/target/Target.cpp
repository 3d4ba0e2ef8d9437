#include "engine/target/Target.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <type_traits>

#include "engine/Clock.h"

namespace {
std::atomic<uint64_t> g_nextTargetId{1};
}  // namespace

// What a target keeps beyond its ring for link quality stays within 420 KB.
static_assert(sizeof(CTarget::m_historyUs) + sizeof(CTarget::m_quality) <= 420000);

CTarget::CTarget(const IClock& clock)
    : m_nId(g_nextTargetId.fetch_add(1)),
      m_clock(clock),
      m_history{},
      m_timeLogCleared(OleDateTime::Now(clock)) {
  m_historyUs.fill(RTT_US_UNKNOWN);
}

// m_history is left out of the initializers: it gets no initial value.
CTarget::CTarget(const IClock& clock, UnfilledHistory)
    : m_nId(g_nextTargetId.fetch_add(1)), m_clock(clock), m_timeLogCleared(OleDateTime::Now(clock)) {
  m_historyUs.fill(RTT_US_UNKNOWN);
}

CTarget::~CTarget() = default;

void CTarget::RecordEvent(int32_t nEvent, int32_t nValue, uint32_t nRttUs) {
  RecordEventAt(nEvent, nValue, m_clock.WallSeconds(), nRttUs);
}

void CTarget::RecordEventAt(int32_t nEvent, int32_t nValue, int32_t tTime, uint32_t nRttUs) {
  const int32_t nPos = m_nHistoryPos;
  const bool bWrappedBefore = m_bHistoryWrapped;
  HistoryEntry& entry = m_history[static_cast<size_t>(nPos)];
  const int32_t tOverwritten = entry.tTime;
  entry.wEvent = static_cast<uint16_t>(nEvent);
  entry.tTime = tTime;
  entry.wValue = static_cast<uint16_t>(nValue);
  m_historyUs[static_cast<size_t>(nPos)] = nRttUs;
  if (++m_nHistoryPos == HISTORY_SIZE) {
    m_nHistoryPos = 0;
    m_bHistoryWrapped = true;
  }
  m_times.Recorded(m_history, nPos, bWrappedBefore, tOverwritten);
  if (m_pGraphDlg && m_pGraphDlg->IsTracking()) m_pGraphDlg->FollowNewest();
}

int32_t CTarget::GetOldestTime() const {
  return m_times.Earliest(m_history, m_nHistoryPos, m_bHistoryWrapped);
}

int32_t CTarget::GetNewestTime() const { return m_times.Latest(m_history, m_nHistoryPos, m_bHistoryWrapped); }

const SettingLimits* CTarget::LimitsOf(int32_t CTarget::*pMember) {
  const SettingLimits* pLimits = nullptr;
  VisitStoredFields([&](const auto& field) {
    if constexpr (std::is_same_v<typename std::decay_t<decltype(field)>::Type, int32_t>) {
      if (field.pMember == pMember) pLimits = field.pLimits;
    }
  });
  return pLimits;
}

std::string CTarget::GetStabilityText() const {
  if (m_nTotalPings == 0) return "---";
  if (m_nBadPings == 0) return "100 %";
  const double good = static_cast<double>(m_nTotalPings) - static_cast<double>(m_nBadPings);
  char text[32];
  std::snprintf(text, sizeof text, "%2.1f %%", good / static_cast<double>(m_nTotalPings) * 100.0);
  return text;
}

void CTarget::RefreshStatistics() {
  m_strStability = GetStabilityText();
  if (m_pStatisticsView != nullptr) m_pStatisticsView->ShowStatistics(*this);
}

void CTarget::ClearHistory() {
  CloseGraph();
  m_nGoodRun = 0;
  m_nBadRun = 0;
  m_bFailMode = false;
  m_tFailModeSince = 0;
  ResetStatistics();
  m_savedViews = {};
}

void CTarget::ResetStatistics() {
  m_timeLogCleared = OleDateTime::Now(m_clock);
  m_nTotalPings = 0;
  m_nBadPings = 0;
  m_nMinPing = NO_MIN_PING;
  m_nAvgPing = 0;
  m_nMaxPing = 0;
  m_nAvgAccum = 0;
  m_nGoodRttSumMs = 0;
  m_quality.Clear();
  m_rttHistogram = {};
  const TargetSide fresh;
  VisitSideFields([&](const auto& field) {
    if (field.role == FieldRole::record) m_side.*field.pMember = fresh.*field.pMember;
  });
  // The entries themselves stay; they merely fall outside the valid range.
  m_nHistoryPos = 0;
  m_bHistoryWrapped = false;
}

std::string CTarget::GetDisplayName() const {
  if (!m_strDescription.empty()) return m_strDescription;
  if (!m_strUrl.empty()) return m_strUrl;
  return m_strIpAddress;
}

void CTarget::SeedQualityFromHistory(int64_t nowMs, bool bSkipNewest) {
  if (m_quality.IsBuilt()) return;
  m_quality.MarkBuilt();
  if (IsHistoryEmpty()) return;
  const int32_t nowWall = m_clock.WallSeconds();
  const int64_t windowS = QUALITY_WINDOW_LIMITS.Clamp(m_side.nQualityWindowS);
  // Newest first, back to the first entry before the window.
  std::array<int32_t, CLinkQuality::CAPACITY> pings;
  int nPings = 0;
  const int32_t count = m_bHistoryWrapped ? HISTORY_SIZE : m_nHistoryPos;
  auto before = [](int32_t index) { return index == 0 ? HISTORY_SIZE - 1 : index - 1; };
  int32_t n = bSkipNewest ? 1 : 0;
  for (int32_t i = bSkipNewest ? before(NewestIndex()) : NewestIndex();
       n < count && nPings < CLinkQuality::CAPACITY; ++n, i = before(i)) {
    const HistoryEntry& entry = m_history[static_cast<size_t>(i)];
    const int64_t age = static_cast<int64_t>(nowWall) - entry.tTime;
    // An entry from the future: the clock was set back, the times say nothing.
    if (age < 0) return;
    if (age >= windowS) break;
    if (entry.wEvent != EVENT_GOOD_PING && entry.wEvent != EVENT_BAD_PING) continue;
    // Round trips in whole ms only would show a LAN as 0: start empty instead.
    if (entry.wEvent == EVENT_GOOD_PING && m_historyUs[static_cast<size_t>(i)] == RTT_US_UNKNOWN) return;
    pings[static_cast<size_t>(nPings++)] = i;
  }
  while (nPings > 0) {
    const int32_t k = pings[static_cast<size_t>(--nPings)];
    const HistoryEntry& entry = m_history[static_cast<size_t>(k)];
    const bool bGood = entry.wEvent == EVENT_GOOD_PING;
    const CLinkQuality::Ping ping{nowMs - (static_cast<int64_t>(nowWall) - entry.tTime) * 1000,
                                  bGood ? m_historyUs[static_cast<size_t>(k)] : CLinkQuality::NO_RTT, bGood,
                                  1, static_cast<uint8_t>(bGood ? 0 : 1)};
    m_quality.Add(ping, m_side, false);
  }
}

int32_t CTarget::AggregateSlice(SliceStats& slice, bool bContinue) {
  // The counts are kept in locals while scanning, so that the loop does not
  // store through the slice at every entry.
  int32_t nGood = slice.nGood;
  int32_t nBad = slice.nBad;
  int32_t nTopEvent = slice.nTopEvent;
  // 64 bits: a slice may hold up to 100000 pings of up to 65535 ms each.
  uint64_t sumMs = 0;
  if (m_times.IsInTimeOrder(m_history, m_nHistoryPos, m_bHistoryWrapped)) {
    // One run in time order: stop at the first entry past the slice.
    const int32_t newest = NewestIndex();
    const int32_t tStart = slice.tStart;
    const int32_t tEnd = slice.tEnd;
    int32_t i = bContinue ? m_nScanCursor : OldestIndex();
    for (;;) {
      const HistoryEntry& entry = m_history[static_cast<size_t>(i)];
      if (entry.tTime > tEnd) break;
      if (entry.tTime >= tStart) CountHistoryEntry(entry, nGood, sumMs, nBad, nTopEvent);
      if (i == newest) break;
      i = i + 1 == HISTORY_SIZE ? 0 : i + 1;
    }
    m_nScanCursor = i;
  } else {
    m_times.ScanSlice(m_history, m_nHistoryPos, m_bHistoryWrapped, slice.tStart, slice.tEnd, bContinue,
                      m_nScanCursor, nGood, sumMs, nBad, nTopEvent);
  }
  slice.nGood = nGood;
  slice.nBad = nBad;
  slice.nTopEvent = nTopEvent;
  if (nGood == 0) return 0;
  uint64_t average = sumMs / static_cast<uint64_t>(nGood);
  if (average < 2) average = 2;
  if (average > 32767) average = 32767;
  slice.nAvgMs = static_cast<int32_t>(average);
  return slice.nAvgMs;
}

std::string DefaultTargetFileName(const IpAddress& address) {
  std::string name = address.ToString();
  if (name.empty()) return name;
  for (char& c : name) {
    if (c == ':') c = '-';
    if (c == '.') c = '_';
    // An interface name cannot hold '/', but the name must stay bare
    // whatever the system answers.
    if (c == '/' || c == '\\') c = '_';
  }
  return name + ".qtf";
}
