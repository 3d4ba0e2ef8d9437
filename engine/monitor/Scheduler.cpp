#include "engine/monitor/Scheduler.h"

#include "engine/alerts/FailureEmail.h"

CScheduler::CScheduler(TargetList& targets, CPinger& pinger, IClock& clock, ISoundPlayer& sound,
                       IFailureMailer& mailer, IMonitorHost& host)
    : m_targets(targets), m_pinger(pinger), m_clock(clock), m_sound(sound), m_mailer(mailer), m_host(host) {}

void CScheduler::OnRunStop() {
  m_bRunning = !m_bRunning;
  if (m_bRunning) {
    // Every target, enabled or not, starts its interval now, so the first
    // ping of each comes one interval after Run.
    for (int i = 0; i < m_targets.m_nTargets; ++i) {
      CTarget& t = m_targets[i];
      t.m_dwLastPingTick = m_clock.TickCount();
      t.m_nBadRun = 0;
      t.m_nGoodRun = 0;
      t.m_bFailMode = false;
      t.RecordEvent(EVENT_RUN, 0);
      if (t.m_pGraphDlg) t.m_pGraphDlg->SetGroupRunning(true);
    }
    m_host.MonitoringChanged(true);
  } else {
    m_host.MonitoringChanged(false);
    for (int i = 0; i < m_targets.m_nTargets; ++i) {
      CTarget& t = m_targets[i];
      t.RecordEvent(EVENT_STOP, 0);
      if (t.m_pGraphDlg) t.m_pGraphDlg->SetGroupRunning(false);
    }
  }
  m_host.UpdateButtons();
  m_host.RefreshList();
}

int CScheduler::IntervalSeconds(const CTarget& t) {
  // In failure mode the slower rate applies until the first good ping.
  if (t.m_bFailMode && t.m_nGoodRun <= 0) return t.m_nFailPingRate;
  return t.m_nPingRate;
}

void CScheduler::MonitorTick() {
  bool bPinged = false;
  // Time moves on only while a ping waits, so the tick count is read once
  // for the pass and again after each ping.
  uint32_t now = m_clock.TickCount();
  for (int i = 0; i < m_targets.m_nTargets; ++i) {
    CTarget& t = m_targets[i];
    if (!t.m_bEnabled) continue;
    // Unsigned difference: harmless across the wrap of the tick count.
    const uint32_t elapsedSeconds = (now - t.m_dwLastPingTick) / 1000;
    if (elapsedSeconds < static_cast<uint32_t>(IntervalSeconds(t))) continue;
    bPinged = true;
    PingTarget(t);
    now = t.m_dwLastPingTick;
    if (i == m_nDialogTarget) t.RefreshStatistics();
  }
  if (bPinged) m_host.RefreshList();
}

void CScheduler::PingTarget(CTarget& t) {
  PingReply reply;
  const ePING_RESULTS result =
      m_pinger.Ping(t.m_strIpAddress, reply, t.m_nTtl, t.m_nMaxReplyTime * 1000, t.m_nPingSize);
  if (result == PING_SUCCESSFUL) {
    t.RecordEvent(EVENT_GOOD_PING, reply.nRoundTripMs);
  } else {
    t.m_nBadPings += 1;
    t.RecordEvent(EVENT_BAD_PING, result);
  }
  t.m_nTotalPings += 1;
  // The interval runs from the end of one ping to the start of the next.
  t.m_dwLastPingTick = m_clock.TickCount();
  if (result == PING_SUCCESSFUL) {
    CountGoodPing(t, reply.nRoundTripMs);
  } else {
    CountBadPing(t);
  }
}

void CScheduler::CountBadPing(CTarget& t) {
  t.m_nGoodRun = 0;
  t.m_nLastResult = -1;
  t.m_nLastRttUs = -1;
  if (!t.m_bFailMode) {
    t.m_nBadRun += 1;
    if (t.m_nBadRun >= t.m_nBadPingsForFail) {
      // The state is complete before the alerts run, so nothing they cause
      // can ping this target again or raise its alerts twice.
      t.m_bFailMode = true;
      RaiseAlerts(t);
    }
  }
}

void CScheduler::RaiseAlerts(CTarget& t) {
  if (t.m_bPlayWav && !t.m_strWavFile.empty()) m_sound.PlayAsync(t.m_strWavFile);
  // One e-mail per failure until it has been sent and then reset.
  if (!t.m_bSendEmail || t.m_bEmailSent || t.m_bEmailPending || t.m_strEmail.empty()) return;
  t.m_bEmailPending = true;
  m_mailer.Send(ComposeFailureEmail(t),
                [this, id = t.m_nId](const MailOutcome& outcome) { OnMailOutcome(id, outcome); });
}

void CScheduler::OnMailOutcome(uint64_t nTargetId, const MailOutcome& outcome) {
  for (int i = 0; i < m_targets.m_nTargets; ++i) {
    CTarget& t = m_targets[i];
    if (t.m_nId != nTargetId) continue;
    t.m_bEmailPending = false;
    t.m_lastMail = outcome;
    // The latch holds only an e-mail that the mail program took: after a
    // failed one the next entry into failure mode tries again.
    if (outcome.bSent) t.m_bEmailSent = true;
    if (i == m_nDialogTarget) t.RefreshStatistics();
    m_host.RefreshList();
    return;
  }
}

void CScheduler::CountGoodPing(CTarget& t, int32_t rtt) {
  t.m_nBadRun = 0;
  if (t.m_bFailMode) {
    t.m_nGoodRun += 1;
    // m_nGoodRun keeps its count on leaving failure mode.
    if (t.m_nGoodRun >= t.m_nGoodPingsToResume) t.m_bFailMode = false;
  }
  if (rtt < t.m_nMinPing) t.m_nMinPing = rtt;
  if (rtt > t.m_nMaxPing) t.m_nMaxPing = rtt;
  // The average of the good pings alone, from their exact sum: a running
  // update of the truncated average would drift down towards the minimum.
  const int64_t good = static_cast<int64_t>(t.m_nTotalPings) - static_cast<int64_t>(t.m_nBadPings);
  t.m_nGoodRttSumMs += static_cast<uint64_t>(rtt);
  if (good > 0) {
    t.m_nAvgAccum = static_cast<int32_t>(t.m_nGoodRttSumMs / static_cast<uint64_t>(good));
    t.m_nAvgPing = t.m_nAvgAccum;
  }
  t.m_nLastResult = rtt;
  t.m_nLastRttUs = static_cast<int64_t>(rtt) * 1000;
}
