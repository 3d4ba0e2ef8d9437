#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "engine/Clock.h"
#include "engine/monitor/AlertState.h"
#include "engine/monitor/ParentCheck.h"
#include "engine/ping/PathProbe.h"

// What a target's failure is, as far as this computer can see.
struct TriageDecision {
  AlertStatus eStatus = AlertStatus::failed;  // failed, or unreachable behind the parent below
  uint64_t nBehindTarget = 0;                 // the parent target's m_nId (unreachable behind a target)
  IpAddress behindGateway;                    // the gateway (unreachable behind the gateway)
  bool bParentAnswered = false;               // a parent was asked, or known good, and is up
};

// Works out a failure when a target is about to enter failure mode: probes
// its path (every TTL at once, within PATH_PROBE_BOUND_MS) and decides it
// against its parent.  With no parent, or a parent known to be good, it is
// the target's own failure; otherwise the parent is pinged at once: if it
// answers, the failure is the target's own; if not, the target is
// unreachable behind it.  Nothing waits: the answers come through the
// pinger's callbacks, one probe and one decision per target at a time.
// Lives on the pinger's thread and must not outlive the pinger or the list.
class CFailureTriage {
 public:
  // The target's failure is worked out: the probe's result (none for a
  // decision alone) and the decision.  The target is named by its m_nId and
  // may have left the group meanwhile.
  using Done = std::function<void(uint64_t nTargetId, const PathProbeResult* pPath, const TriageDecision&)>;

  // clock: the one the scheduler stamps the targets' pings with (for
  // whether a parent is known to be good).
  CFailureTriage(const TargetList& targets, CPinger& pinger, const IClock& clock, GatewayLookup gatewayFor);
  ~CFailureTriage();
  CFailureTriage(const CFailureTriage&) = delete;
  CFailureTriage& operator=(const CFailureTriage&) = delete;

  // The target at nIndex is about to enter failure mode: probe and decide;
  // done runs once both have ended.  Replaces what was under way for it.
  void Begin(int nIndex, Done done);
  // Decides again only (an unreachable target that is still down); done may
  // run before this returns when nothing needs to be asked.
  void Decide(int nIndex, Done done);
  // Forgets what is under way for a target, or for all: done never runs.
  void Cancel(uint64_t nTargetId);
  void CancelAll();
  bool IsBusy(uint64_t nTargetId) const { return m_pending.contains(nTargetId); }
  // The parent of the target at nIndex, as a decision would find it.
  ParentRef ParentOf(int nIndex) const { return FindParent(m_targets, nIndex, m_gatewayFor); }

 private:
  struct Pending {
    uint64_t nSerial = 0;
    std::unique_ptr<CPathProbe> probe;
    bool bProbed = false;
    PathProbeResult path;
    bool bDecided = false;
    TriageDecision decision;
    Done done;
  };

  void Start(int nIndex, bool bProbe, Done done);
  void OnDecided(uint64_t nTargetId, uint64_t nSerial, const TriageDecision& decision);
  void OnProbed(uint64_t nTargetId, uint64_t nSerial, const PathProbeResult& result);
  void FinishIfComplete(uint64_t nTargetId);

  const TargetList& m_targets;
  CPinger& m_pinger;
  const IClock& m_clock;
  GatewayLookup m_gatewayFor;
  CParentPings m_parentPings;
  std::map<uint64_t, Pending> m_pending;  // by target id
  uint64_t m_nLastSerial = 0;
};
