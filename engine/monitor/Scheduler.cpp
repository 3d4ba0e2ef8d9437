#include "engine/monitor/Scheduler.h"

#include "engine/alerts/FailureEmail.h"

CScheduler::CScheduler(TargetList& targets, CPinger& pinger, IClock& clock, ISoundPlayer& sound,
                       IFailureMailer& mailer, IAlertNotices& notices, IMonitorHost& host)
    : m_targets(targets),
      m_pinger(pinger),
      m_clock(clock),
      m_sound(sound),
      m_mailer(mailer),
      m_notices(notices),
      m_host(host) {}

CScheduler::~CScheduler() { CancelAllPings(); }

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
      t.m_tFailModeSince = 0;
      t.RecordEvent(EVENT_RUN, 0);
      if (t.m_pGraphDlg) t.m_pGraphDlg->SetGroupRunning(true);
    }
    m_host.MonitoringChanged(true);
  } else {
    m_host.MonitoringChanged(false);
    CancelAllPings();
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
  // A timer event already queued when monitoring stopped finds nothing to do.
  if (!m_bRunning) return;
  const uint32_t now = m_clock.TickCount();
  for (int i = 0; i < m_targets.m_nTargets; ++i) {
    CTarget& t = m_targets[i];
    if (!t.m_bEnabled || t.m_nPingInFlight != 0) continue;
    // Unsigned difference: harmless across the wrap of the tick count.
    const uint32_t elapsedSeconds = (now - t.m_dwLastPingTick) / 1000;
    if (elapsedSeconds < static_cast<uint32_t>(IntervalSeconds(t))) continue;
    StartPing(t);
  }
}

void CScheduler::StartPing(CTarget& t) {
  const PingRequest request{t.m_strIpAddress, t.m_nTtl, t.m_nMaxReplyTime * 1000, t.m_nPingSize};
  // The outcome finds its target by id: the target may be gone by then.
  t.m_nPingInFlight = m_pinger.StartPing(
      request, [this, id = t.m_nId](const PingOutcome& outcome) { OnPingDone(id, outcome); });
}

void CScheduler::CancelPing(CTarget& t) {
  if (t.m_nPingInFlight == 0) return;
  m_pinger.CancelPing(t.m_nPingInFlight);
  t.m_nPingInFlight = 0;
}

void CScheduler::CancelAllPings() {
  for (int i = 0; i < m_targets.m_nTargets; ++i) {
    if (m_targets.IsValidIndex(i)) CancelPing(m_targets[i]);
  }
}

int CScheduler::IndexOf(uint64_t nTargetId) const {
  for (int i = 0; i < m_targets.m_nTargets; ++i) {
    if (m_targets.IsValidIndex(i) && m_targets[i].m_nId == nTargetId) return i;
  }
  return -1;
}

void CScheduler::OnPingDone(uint64_t nTargetId, const PingOutcome& outcome) {
  const int i = IndexOf(nTargetId);
  if (i < 0) return;
  CTarget& t = m_targets[i];
  t.m_nPingInFlight = 0;
  ApplyOutcome(t, outcome);
  if (i == m_nDialogTarget) t.RefreshStatistics();
  // One refresh of the list for all the outcomes that come in together.
  if (!m_bRefreshQueued) {
    m_bRefreshQueued = true;
    m_pinger.AfterBatch([this] {
      m_bRefreshQueued = false;
      m_host.RefreshList();
    });
  }
}

void CScheduler::ApplyOutcome(CTarget& t, const PingOutcome& outcome) {
  const bool bGood = outcome.eResult == PING_SUCCESSFUL;
  if (bGood) {
    const int64_t us = outcome.reply.nRoundTripUs;
    t.RecordEvent(EVENT_GOOD_PING, outcome.reply.nRoundTripMs,
                  us >= 0 && us < RTT_US_UNKNOWN ? static_cast<uint32_t>(us) : RTT_US_UNKNOWN);
  } else {
    t.m_nBadPings += 1;
    t.RecordEvent(EVENT_BAD_PING, outcome.eResult);
  }
  t.m_nTotalPings += 1;
  // The interval runs from the end of one ping to the start of the next.
  t.m_dwLastPingTick = m_clock.TickCount();
  if (bGood) {
    const bool bWasFailing = t.m_bFailMode;
    CountGoodPing(t, outcome.reply.nRoundTripMs);
    t.m_nLastRttUs = outcome.reply.nRoundTripUs;
    if (bWasFailing && !t.m_bFailMode) {
      t.m_tFailModeSince = 0;
      m_notices.OnFailureModeLeft(t);
    }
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
      t.m_tFailModeSince = m_clock.WallSeconds();
      RaiseAlerts(t);
      m_notices.OnFailureModeEntered(t);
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
    m_notices.OnMailOutcome(t, outcome);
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
}
