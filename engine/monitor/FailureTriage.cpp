/*
 * Turns one failing target into one verdict by collecting two answers that arrive separately: the
 * path probe's and the parent's. A start files an entry under the target's id and sets the
 * questions going; each answer is recorded there, and the one that completes the entry runs the
 * caller's callback. Answers carry the id and a serial, so one that comes after its entry was
 * cancelled or replaced is dropped.
 */
#include "engine/monitor/FailureTriage.h"

#include <utility>

#include "engine/target/TargetList.h"

CFailureTriage::CFailureTriage(const TargetList& targets, CPinger& pinger, const IClock& clock,
                               GatewayLookup gatewayFor)
    : m_targets(targets),
      m_pinger(pinger),
      m_clock(clock),
      m_gatewayFor(std::move(gatewayFor)),
      m_parentPings(pinger) {}

CFailureTriage::~CFailureTriage() { CancelAll(); }

void CFailureTriage::Begin(int nIndex, Done done) { Start(nIndex, true, std::move(done)); }

void CFailureTriage::Decide(int nIndex, Done done) { Start(nIndex, false, std::move(done)); }

// Only the entry and the probe it owns go. A parent ping stays in flight, as other targets may be
// waiting on it, and its answer finds no entry in OnDecided.
void CFailureTriage::Cancel(uint64_t nTargetId) { m_pending.erase(nTargetId); }

void CFailureTriage::CancelAll() {
  m_pending.clear();
  m_parentPings.CancelAll();
}

void CFailureTriage::Start(int nIndex, bool bProbe, Done done) {
  if (!m_targets.IsValidIndex(nIndex)) return;
  const CTarget& t = m_targets[nIndex];
  const uint64_t id = t.m_nId;
  // Say start 7 of a target is replaced by start 8 while its parent ping is out: the answer still
  // carries 7, OnDecided finds 8 in the entry and ignores it.
  const uint64_t serial = ++m_nLastSerial;
  // A new start replaces the old one; its probe goes with it.
  Pending& p = m_pending[id];
  p = Pending{};
  p.nSerial = serial;
  p.done = std::move(done);
  // A decision alone counts its probe as already ended, so FinishIfComplete waits for the parent
  // only.
  p.bProbed = !bProbe;
  if (bProbe) {
    p.probe = std::make_unique<CPathProbe>(m_pinger);
    const PathProbeRequest request{t.m_strIpAddress, t.m_nTtl, t.m_nPingSize, PATH_PROBE_BOUND_MS};
    p.probe->Start(request, [this, id, serial](const PathProbeResult& r) { OnProbed(id, serial, r); });
  }

  const ParentRef parent = FindParent(m_targets, nIndex, m_gatewayFor);
  TriageDecision decision;
  switch (parent.eKind) {
    // The default decision already reads failed. Without a probe this call erases the entry and
    // runs done at once, so p must not be touched afterwards.
    case ParentRef::Kind::none: OnDecided(id, serial, decision); return;
    case ParentRef::Kind::target: {
      const CTarget& pt = m_targets[parent.nIndex];
      if (IsKnownGood(pt, m_clock.TickCount(), t.m_alert.dwFailingSinceTick)) {
        decision.bParentAnswered = true;
        OnDecided(id, serial, decision);
        return;
      }
      // Kept as an id, since the list may have changed by the time the answer comes. Set in
      // advance and cleared again if the parent answers.
      decision.nBehindTarget = pt.m_nId;
      m_parentPings.Ping(ParentPingRequest(pt), [this, id, serial, decision](bool bAnswered) mutable {
        decision.bParentAnswered = bAnswered;
        decision.eStatus = bAnswered ? AlertStatus::failed : AlertStatus::unreachable;
        if (bAnswered) decision.nBehindTarget = 0;
        OnDecided(id, serial, decision);
      });
      return;
    }
    case ParentRef::Kind::gateway:
      decision.behindGateway = parent.gateway;
      m_parentPings.Ping(GatewayPingRequest(parent.gateway),
                         [this, id, serial, decision](bool bAnswered) mutable {
                           decision.bParentAnswered = bAnswered;
                           decision.eStatus = bAnswered ? AlertStatus::failed : AlertStatus::unreachable;
                           if (bAnswered) decision.behindGateway = IpAddress{};
                           OnDecided(id, serial, decision);
                         });
      return;
  }
}

void CFailureTriage::OnDecided(uint64_t nTargetId, uint64_t nSerial, const TriageDecision& decision) {
  const auto it = m_pending.find(nTargetId);
  if (it == m_pending.end() || it->second.nSerial != nSerial) return;
  it->second.bDecided = true;
  it->second.decision = decision;
  FinishIfComplete(nTargetId);
}

void CFailureTriage::OnProbed(uint64_t nTargetId, uint64_t nSerial, const PathProbeResult& result) {
  const auto it = m_pending.find(nTargetId);
  if (it == m_pending.end() || it->second.nSerial != nSerial) return;
  it->second.bProbed = true;
  it->second.path = result;
  FinishIfComplete(nTargetId);
}

void CFailureTriage::FinishIfComplete(uint64_t nTargetId) {
  const auto it = m_pending.find(nTargetId);
  if (it == m_pending.end() || !it->second.bProbed || !it->second.bDecided) return;
  // Settled before the callback runs: it may start the next one.  The probe
  // has ended, or there was none, so it may go now, even from inside its
  // own callback (which touches nothing of it after calling back).
  Pending done = std::move(it->second);
  m_pending.erase(it);
  // A null path tells the caller that no probe was made. Otherwise it points into the local entry
  // and holds only for the length of the call.
  if (done.done) done.done(nTargetId, done.probe ? &done.path : nullptr, done.decision);
}
