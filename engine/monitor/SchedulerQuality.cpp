// The scheduler's part in link quality: the confirm burst that a time-out
// sends, the microsecond statistics and packet counters of each ping, the
// quality window and what a change of its level raises.

#include <algorithm>

#include "engine/alerts/FailureEmail.h"
#include "engine/monitor/Scheduler.h"

namespace {

// Each echo of a burst waits at most this long: the burst is there to tell a
// lost packet from a dead link, not to wait out a slow one again.
constexpr int BURST_TIMEOUT_MS = 1000;

}  // namespace

CScheduler::PingPackets CScheduler::PacketsOf(const PingOutcome& outcome) {
  switch (outcome.eResult) {
    case PING_SUCCESSFUL: return {1, 0};
    case PING_NOT_INITIALIZED:
    case PING_INVALID_SIZE:
    case PING_HOST_NOT_FOUND:
    case PING_NO_SOCKET:
    case PING_SEND_FAILURE: return {0, 0};
    default: return {1, 1};
  }
}

bool CScheduler::StartConfirmBurst(CTarget& t, const PingOutcome& outcome) {
  const int retries = RETRIES_LIMITS.Clamp(t.m_side.nRetries);
  if (outcome.eResult != PING_TIMEOUT || retries <= 0) return false;
  ConfirmBurst& burst = t.m_burst;
  burst = {};
  burst.outcome = outcome;
  burst.nSent = 1;  // the echo that timed out
  const PingRequest request{t.m_strIpAddress, t.m_nTtl, std::min(t.m_nMaxReplyTime * 1000, BURST_TIMEOUT_MS),
                            t.m_nPingSize};
  for (int k = 0; k < retries; ++k) {
    burst.ids[static_cast<size_t>(k)] = m_pinger.StartPing(
        request, [this, id = t.m_nId](const PingOutcome& echo) { OnBurstEchoDone(id, echo); });
    ++burst.nInFlight;
  }
  // Not due again while the burst is out.
  t.m_nPingInFlight = burst.ids[0];
  return true;
}

void CScheduler::OnBurstEchoDone(uint64_t nTargetId, const PingOutcome& outcome) {
  const int i = IndexOf(nTargetId);
  if (i < 0) return;
  CTarget& t = m_targets[i];
  ConfirmBurst& burst = t.m_burst;
  if (burst.nInFlight == 0) return;
  --burst.nInFlight;
  const PingPackets echo = PacketsOf(outcome);
  burst.nSent += echo.nSent;
  if (echo.nSent > echo.nLost) {
    // The first answer is the ping's round trip.
    if (burst.nAnswered++ == 0) burst.outcome = outcome;
  }
  if (burst.nInFlight > 0) return;
  t.m_nPingInFlight = 0;
  const PingOutcome ended = burst.outcome;
  const PingPackets packets{static_cast<uint8_t>(burst.nSent),
                            static_cast<uint8_t>(burst.nSent - burst.nAnswered)};
  burst = {};
  EndPing(i, t, ended, packets);
}

void CScheduler::CancelBurst(CTarget& t) {
  if (t.m_burst.nInFlight == 0) return;
  for (const CPinger::PingId id : t.m_burst.ids) {
    if (id != 0) m_pinger.CancelPing(id);
  }
  t.m_burst = {};
  t.m_nPingInFlight = 0;
}

void CScheduler::ApplyQuality(CTarget& t, const PingOutcome& outcome, PingPackets packets) {
  const int64_t nowMs = m_clock.MonotonicNanoseconds() / 1000000;
  // The ping was recorded just now; the window is seeded from the ones before it.
  if (!t.m_quality.IsBuilt()) t.SeedQualityFromHistory(nowMs, true);
  TargetSide& side = t.m_side;
  side.nPacketsSent += packets.nSent;
  side.nPacketsLost += packets.nLost;
  const bool bGood = outcome.eResult == PING_SUCCESSFUL;
  const int64_t us = outcome.reply.nRoundTripUs;
  const bool bHasUs = bGood && us >= 0 && us < RTT_US_UNKNOWN;
  if (bHasUs) {
    const auto rttUs = static_cast<uint32_t>(us);
    if (side.nMinRttUs == TargetSide::RTT_NONE_US || rttUs < side.nMinRttUs) side.nMinRttUs = rttUs;
    if (rttUs > side.nMaxRttUs) side.nMaxRttUs = rttUs;
    side.nRttUsSum += rttUs;
    side.nRttUsCount += 1;
    t.m_rttHistogram.Add(rttUs);
  }
  const QualityLevel before = t.m_quality.Level();
  const CLinkQuality::Ping ping{nowMs, bHasUs ? static_cast<uint32_t>(us) : CLinkQuality::NO_RTT, bGood,
                                packets.nSent, packets.nLost};
  if (t.m_quality.Add(ping, side) != before) OnQualityChanged(t, before);
}

void CScheduler::OnQualityChanged(CTarget& t, QualityLevel before) {
  const QualityLevel now = t.m_quality.Level();
  m_notices.OnQualityChanged(t, before, now);
  // The failure e-mail's latch is its own: this one goes at every entry
  // into critical, which the level's hold keeps to once per half window.
  if (now != QualityLevel::critical || !t.m_side.bEmailOnCritical || t.m_strEmail.empty() ||
      t.m_bQualityMailPending)
    return;
  t.m_bQualityMailPending = true;
  m_mailer.Send(ComposeQualityEmail(t),
                [this, id = t.m_nId](const MailOutcome& outcome) { OnQualityMailOutcome(id, outcome); });
}

void CScheduler::OnQualityMailOutcome(uint64_t nTargetId, const MailOutcome& outcome) {
  const int i = IndexOf(nTargetId);
  if (i < 0) return;
  CTarget& t = m_targets[i];
  t.m_bQualityMailPending = false;
  t.m_lastQualityMail = outcome;
}
