#include "engine/monitor/Scheduler.h"

#include <algorithm>
#include <vector>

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

CScheduler::~CScheduler() {
  CancelAllPings();
  m_pTriage.reset();
}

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
      m_gate.OnRun(t);
      t.RecordEvent(EVENT_RUN, 0);
      if (t.m_pGraphDlg) t.m_pGraphDlg->SetGroupRunning(true);
    }
    m_mailRetries.clear();
    m_bPassSeen = false;  // a sleep while stopped is no break in monitoring
    NotePass(m_clock.TickCount());
    m_host.MonitoringChanged(true);
  } else {
    m_host.MonitoringChanged(false);
    CancelAllPings();
    for (int i = 0; i < m_targets.m_nTargets; ++i) {
      CTarget& t = m_targets[i];
      t.RecordEvent(EVENT_STOP, 0);
      if (t.m_pGraphDlg) t.m_pGraphDlg->SetGroupRunning(false);
    }
    m_mailRetries.clear();
    m_notices.OnMonitoringStopped();
  }
  m_host.UpdateButtons();
  m_host.RefreshList();
}

int CScheduler::IntervalSeconds(const CTarget& t) {
  // In failure mode the slower rate applies until the first good ping.
  if (t.m_bFailMode && t.m_nGoodRun <= 0) return t.m_nFailPingRate;
  return t.m_nPingRate;
}

bool CScheduler::IsDue(const CTarget& t, uint32_t now) {
  // Unsigned difference: harmless across the wrap of the tick count.
  const uint32_t elapsedSeconds = (now - t.m_dwLastPingTick) / 1000;
  return elapsedSeconds >= static_cast<uint32_t>(IntervalSeconds(t));
}

void CScheduler::MonitorTick() {
  // A timer event already queued when monitoring stopped finds nothing to do.
  if (!m_bRunning) return;
  // The clock read once for the pass: every target is measured against the
  // same moment, and 32 targets cost two readings instead of 64.
  const uint32_t now = m_clock.TickCount();
  const int64_t nowWall = m_clock.WallSeconds();
  NotePass(now);
  for (int i = 0; i < m_targets.m_nTargets; ++i) {
    CTarget& t = m_targets[i];
    if (!t.m_bEnabled) continue;
    m_gate.Poll(t, now, nowWall);
    if (t.m_nPingInFlight != 0 || !IsDue(t, now)) continue;
    StartPing(t);
  }
  SendDueMailRetries(now);
}

void CScheduler::SetTargetEnabled(CTarget& target, bool bEnabled) {
  if (!bEnabled) {
    // Before the event: nothing of the ping may follow it.
    CancelPing(target);
    m_mailRetries.erase(target.m_nId);
  }
  target.m_bEnabled = bEnabled;
  target.RecordEvent(bEnabled ? EVENT_ENABLED : EVENT_DISABLED, 0);
  if (!bEnabled) m_notices.OnTargetWithdrawn(target);
}

void CScheduler::StartPing(CTarget& t) {
  t.m_alert.dwPingStartTick = m_clock.TickCount();
  const PingRequest request{t.m_strIpAddress, t.m_nTtl, t.m_nMaxReplyTime * 1000, t.m_nPingSize};
  // The outcome finds its target by id: the target may be gone by then.
  t.m_nPingInFlight = m_pinger.StartPing(
      request, [this, id = t.m_nId](const PingOutcome& outcome) { OnPingDone(id, outcome); });
}

void CScheduler::CancelPing(CTarget& t) {
  CancelBurst(t);
  if (m_pTriage) m_pTriage->Cancel(t.m_nId);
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
  // Switched off without a cancel, as a careless caller might: nothing of
  // a target that is off moves.
  if (!t.m_bEnabled) return;
  // A time-out may first be confirmed by a burst of echoes: the ping then
  // ends when the burst does.
  if (StartConfirmBurst(t, outcome)) return;
  EndPing(i, t, outcome, PacketsOf(outcome));
}

void CScheduler::EndPing(int i, CTarget& t, const PingOutcome& outcome, PingPackets packets) {
  ApplyOutcome(t, outcome);
  ApplyQuality(t, outcome, packets);
  if (i == m_nDialogTarget) t.RefreshStatistics();
  QueueRefresh();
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
  t.m_alert.bLastPingAnswered = bGood;
  t.m_alert.dwLastPingTick = t.m_dwLastPingTick;
  const bool bWasFailing = t.m_bFailMode;
  if (bGood) {
    CountGoodPing(t, outcome.reply.nRoundTripMs);
    t.m_nLastRttUs = outcome.reply.nRoundTripUs;
    if (bWasFailing && !t.m_bFailMode) {
      t.m_tFailModeSince = 0;
      OnLeftFailureMode(t);
    } else {
      m_gate.OnAnswered(t);
    }
  } else {
    CountBadPing(t);
    if (bWasFailing && t.m_alert.eStatus == AlertStatus::unreachable) RecheckUnreachable(t);
  }
}

void CScheduler::CountBadPing(CTarget& t) {
  t.m_nGoodRun = 0;
  t.m_nLastResult = -1;
  t.m_nLastRttUs = -1;
  if (!t.m_bFailMode) {
    t.m_nBadRun += 1;
    if (t.m_nBadRun == 1) t.m_alert.dwFailingSinceTick = t.m_alert.dwPingStartTick;
    if (t.m_nBadRun >= t.m_nBadPingsForFail) {
      // The state is complete before the alerts run, so nothing they cause
      // can ping this target again or raise its alerts twice.
      t.m_bFailMode = true;
      t.m_tFailModeSince = m_clock.WallSeconds();
      EnterFailureMode(t);
    }
  }
}

void CScheduler::RaiseAlerts(CTarget& t) {
  if (t.m_bPlayWav && !t.m_strWavFile.empty()) m_sound.PlayAsync(t.m_strWavFile);
  // A new failure: the retries of an earlier one's e-mail are over.
  m_mailRetries.erase(t.m_nId);
  // One e-mail per failure until it has been sent and then reset.
  if (!t.m_bSendEmail || t.m_bEmailSent || t.m_bEmailPending || t.m_strEmail.empty()) return;
  SendFailureEmail(t);
}

void CScheduler::SendFailureEmail(CTarget& t) {
  t.m_bEmailPending = true;
  std::vector<const CTarget*> behind;
  for (int i = 0; i < m_targets.m_nTargets; ++i) {
    const CTarget& c = m_targets[i];
    if (c.m_alert.eStatus == AlertStatus::unreachable && c.m_alert.nBehindTarget == t.m_nId)
      behind.push_back(&c);
  }
  m_mailer.Send(ComposeFailureEmail(t, behind),
                [this, id = t.m_nId](const MailOutcome& outcome) { OnMailOutcome(id, outcome); });
}

void CScheduler::OnMailOutcome(uint64_t nTargetId, const MailOutcome& outcome) {
  for (int i = 0; i < m_targets.m_nTargets; ++i) {
    CTarget& t = m_targets[i];
    if (t.m_nId != nTargetId) continue;
    t.m_bEmailPending = false;
    t.m_lastMail = outcome;
    // The latch holds only an e-mail that the mail program took; a refused
    // one is tried again later in this failure, or at the next.
    if (outcome.bSent) t.m_bEmailSent = true;
    PlanMailRetry(t, outcome);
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

// ---------------------------------------------------------------------------
// Retries of a refused failure e-mail.

bool CScheduler::StillWantsFailureEmail(const CTarget& t) const {
  return m_bRunning && t.m_bEnabled && t.m_bFailMode && t.m_bSendEmail && !t.m_bEmailSent &&
         !t.m_strEmail.empty();
}

void CScheduler::PlanMailRetry(const CTarget& t, const MailOutcome& outcome) {
  const auto it = m_mailRetries.find(t.m_nId);
  const size_t nTried = it == m_mailRetries.end() ? 0 : it->second.nTried;
  if (outcome.bSent || !StillWantsFailureEmail(t) || nTried >= MAIL_RETRY_DELAYS_MS.size()) {
    if (it != m_mailRetries.end()) m_mailRetries.erase(it);
    return;
  }
  m_mailRetries[t.m_nId] = {nTried, m_clock.TickCount(), true};
}

void CScheduler::SendDueMailRetries(uint32_t now) {
  if (m_mailRetries.empty()) return;
  // Sending can hand its outcome back at once, which plans anew: collect first.
  std::vector<uint64_t> due;
  for (auto it = m_mailRetries.begin(); it != m_mailRetries.end();) {
    const int i = IndexOf(it->first);
    if (i < 0 || !StillWantsFailureEmail(m_targets[i])) {
      it = m_mailRetries.erase(it);
      continue;
    }
    const MailRetry& retry = it->second;
    // Unsigned difference: harmless across the wrap of the tick count.
    if (retry.bWaiting && !m_targets[i].m_bEmailPending &&
        now - retry.dwRefusedTick >= MAIL_RETRY_DELAYS_MS[retry.nTried])
      due.push_back(it->first);
    ++it;
  }
  for (const uint64_t id : due) {
    MailRetry& retry = m_mailRetries[id];
    retry.bWaiting = false;
    ++retry.nTried;
    SendFailureEmail(m_targets[IndexOf(id)]);
  }
}

// ---------------------------------------------------------------------------
// Suspend and resume.

void CScheduler::NotePass(uint32_t now) {
  const int64_t monoNs = m_clock.MonotonicNanoseconds();
  const int32_t wall = m_clock.WallSeconds();
  if (m_bPassSeen) {
    // The tick count runs on while the machine sleeps and the monotonic
    // counter does not: their difference is the time asleep, which a pass
    // that merely came late (a busy event loop) does not have.
    const int64_t tickGapMs = now - m_dwLastPassTick;
    const int64_t asleepMs = tickGapMs - (monoNs - m_nLastPassMonoNs) / 1000000;
    if (tickGapMs > int64_t{2} * MONITOR_TICK_MS && asleepMs >= RESUME_MIN_SLEEP_MS)
      RecordResume(m_tLastPassWall);
  }
  m_bPassSeen = true;
  m_dwLastPassTick = now;
  m_nLastPassMonoNs = monoNs;
  m_tLastPassWall = wall;
}

void CScheduler::RecordResume(int32_t tBeforeSleep) {
  // A ping sent before the sleep tells nothing of its target: its reply
  // could not come while the machine slept.
  CancelAllPings();
  for (int i = 0; i < m_targets.m_nTargets; ++i) {
    if (!m_targets.IsValidIndex(i)) continue;
    CTarget& t = m_targets[i];
    // Never before what the ring already holds: an outcome may have come
    // after the last pass.
    const int32_t tNewest = t.IsHistoryEmpty() ? tBeforeSleep : t.m_history[t.NewestIndex()].tTime;
    const int32_t tStop = std::max(tBeforeSleep, tNewest);
    t.RecordEventAt(EVENT_STOP, 0, tStop);
    t.RecordEvent(EVENT_RUN, 0);
  }
}
