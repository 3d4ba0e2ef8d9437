// The scheduler's part in alerts that stay switched on: the triage of a
// target entering failure mode (its path and its parent), what the alert
// gate lets through, the targets unreachable behind another, and the
// user's acknowledge and mute.

#include <utility>

#include "engine/monitor/Scheduler.h"

void CScheduler::EnableTriage(GatewayLookup gatewayFor) {
  m_pTriage = std::make_unique<CFailureTriage>(m_targets, m_pinger, m_clock, std::move(gatewayFor));
}

void CScheduler::QueueRefresh() {
  // One refresh of the list for all the outcomes that come in together.
  if (m_bRefreshQueued) return;
  m_bRefreshQueued = true;
  m_pinger.AfterBatch([this] {
    m_bRefreshQueued = false;
    m_host.RefreshList();
  });
}

void CScheduler::EnterFailureMode(CTarget& t) {
  const int i = IndexOf(t.m_nId);
  if (!m_pTriage || i < 0) {
    m_gate.OnFailed(t);
    return;
  }
  // The alerts wait for the path and the parent; the triage's answers come
  // through the pinger's callbacks, within the probe's bound.
  t.m_alert.eStatus = AlertStatus::checking;
  m_pTriage->Begin(i, [this](uint64_t nTargetId, const PathProbeResult* pPath,
                             const TriageDecision& decision) { OnTriaged(nTargetId, pPath, decision); });
}

void CScheduler::RecheckUnreachable(CTarget& t) {
  const int i = IndexOf(t.m_nId);
  if (!m_pTriage || i < 0 || m_pTriage->IsBusy(t.m_nId)) return;
  m_pTriage->Decide(i, [this](uint64_t nTargetId, const PathProbeResult* pPath,
                              const TriageDecision& decision) { OnTriaged(nTargetId, pPath, decision); });
}

void CScheduler::OnTriaged(uint64_t nTargetId, const PathProbeResult* pPath, const TriageDecision& decision) {
  ApplyTriage(nTargetId, pPath, decision);
  ReleaseParentsAwaitingChildren();
}

void CScheduler::ApplyTriage(uint64_t nTargetId, const PathProbeResult* pPath,
                             const TriageDecision& decision) {
  const int i = IndexOf(nTargetId);
  if (i < 0) return;
  CTarget& t = m_targets[i];
  TargetAlertState& a = t.m_alert;
  if (pPath) {
    a.path.bProbed = true;
    a.path.nLastHop = pPath->nLastHop;
    a.path.lastHopAddr = pPath->lastHopAddr;
    a.path.bDestinationAnswered = pPath->bDestinationAnswered;
    a.path.strText = LastAnsweringHopText(*pPath);
    a.path.tProbed = m_clock.WallSeconds();
    a.path.result = *pPath;
  }
  QueueRefresh();
  // Answered again meanwhile, or no longer monitored: nothing to decide.
  if (!m_bRunning || !t.m_bFailMode || a.eStatus == AlertStatus::normal) return;
  a.bParentAnswered = decision.bParentAnswered;
  if (decision.eStatus == AlertStatus::unreachable) {
    const bool bNew = a.eStatus != AlertStatus::unreachable;
    a.nBehindTarget = decision.nBehindTarget;
    a.behindGateway = decision.behindGateway;
    if (bNew) m_gate.OnUnreachable(t);
    return;
  }
  if (a.eStatus == AlertStatus::checking && HasChildrenBeingDecided(i)) {
    // Its alerts name the targets unreachable behind it: they wait for them
    // (each decision ends within the probe's bound and its parent's time-out).
    a.bAwaitingChildren = true;
    return;
  }
  if (a.eStatus == AlertStatus::checking || a.eStatus == AlertStatus::unreachable) m_gate.OnFailed(t);
}

bool CScheduler::HasChildrenBeingDecided(int nIndex) const {
  if (!m_pTriage) return false;
  for (int i = 0; i < m_targets.m_nTargets; ++i) {
    if (i == nIndex || !m_targets.IsValidIndex(i) || !m_pTriage->IsBusy(m_targets[i].m_nId)) continue;
    const ParentRef parent = m_pTriage->ParentOf(i);
    if (parent.eKind == ParentRef::Kind::target && parent.nIndex == nIndex) return true;
  }
  return false;
}

void CScheduler::ReleaseParentsAwaitingChildren() {
  for (int i = 0; i < m_targets.m_nTargets; ++i) {
    if (!m_targets.IsValidIndex(i)) continue;
    CTarget& p = m_targets[i];
    if (!p.m_alert.bAwaitingChildren || HasChildrenBeingDecided(i)) continue;
    p.m_alert.bAwaitingChildren = false;
    if (m_bRunning && p.m_bFailMode && p.m_alert.eStatus == AlertStatus::checking) m_gate.OnFailed(p);
  }
}

void CScheduler::OnLeftFailureMode(CTarget& t) {
  if (m_pTriage) m_pTriage->Cancel(t.m_nId);
  t.m_alert.bAwaitingChildren = false;
  // The targets unreachable behind it are not told now: one that answered
  // in the same pass would fail before its own answer is applied.  Each
  // asks again at its next bad ping, and finds its parent good.
  m_gate.OnRecovered(t);
}

bool CScheduler::Acknowledge(CTarget& target) {
  const bool bDone = m_gate.Acknowledge(target);
  m_host.RefreshList();
  return bDone;
}

void CScheduler::Mute(CTarget& target, int64_t tUntil) {
  m_gate.Mute(target, tUntil);
  m_host.RefreshList();
}

void CScheduler::Unmute(CTarget& target) {
  m_gate.Unmute(target);
  m_host.RefreshList();
}

void CScheduler::RaiseFailureAlerts(CTarget& target, FailureCause /*cause*/) {
  RaiseAlerts(target);
  m_notices.OnFailureModeEntered(target);
}

void CScheduler::TellRecovery(CTarget& target) { m_notices.OnFailureModeLeft(target); }

void CScheduler::TellUnreachable(CTarget& target) { m_notices.OnUnreachable(target); }

void CScheduler::TellFlapping(CTarget& target, bool bStarted) { m_notices.OnFlapping(target, bStarted); }
