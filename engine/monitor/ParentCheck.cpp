/*
 * Finds what a target sits behind and learns whether that is up. A parent named by the target goes
 * first, then the gateway of its route; a parent that is itself a target can be judged from its
 * last ping, without asking. Where that is not enough a ping is sent, and children that ask about
 * the same address while it is out share the outcome. Proposing a parent works apart from this, on
 * the paths stored by earlier probes.
 */
#include "engine/monitor/ParentCheck.h"

#include <algorithm>
#include <utility>

#include "engine/monitor/Scheduler.h"
#include "engine/ping/PathProbe.h"
#include "engine/target/TargetList.h"

namespace {

// The index of the target with this file name, -1 for none.
int IndexOfFile(const TargetList& targets, const std::string& strFile) {
  if (strFile.empty()) return -1;
  for (int i = 0; i < targets.m_nTargets; ++i) {
    if (targets.IsValidIndex(i) && targets[i].m_strFileName == strFile) return i;
  }
  return -1;
}

}  // namespace

int NamedParentIndex(const TargetList& targets, int nChild) {
  if (!targets.IsValidIndex(nChild)) return -1;
  const int nParent = IndexOfFile(targets, targets[nChild].m_side.strParentFile);
  if (nParent < 0 || nParent == nChild) return -1;
  // Up the named parents: a chain that comes back to the child is a circle.
  int i = nParent;
  // The step limit ends a walk caught in a circle that leaves the child out: with A naming B, B
  // naming C and C naming B, the walk from A never meets A again, and B stands as its parent.
  for (int step = 0; step < MAX_TARGETS && i >= 0; ++step) {
    i = IndexOfFile(targets, targets[i].m_side.strParentFile);
    if (i == nChild) return -1;
  }
  return nParent;
}

ParentRef FindParent(const TargetList& targets, int nChild, const GatewayLookup& gatewayFor) {
  ParentRef ref;
  if (!targets.IsValidIndex(nChild)) return ref;
  const int nNamed = NamedParentIndex(targets, nChild);
  if (nNamed >= 0) {
    ref.eKind = ParentRef::Kind::target;
    ref.nIndex = nNamed;
    return ref;
  }
  IpAddress address;
  // A target given by host name does not parse as an address, so it has a parent only if it names
  // one.
  if (!gatewayFor || !ParseAddressLiteral(targets[nChild].m_strIpAddress, address)) return ref;
  const std::optional<IpAddress> gateway = gatewayFor(address);
  // A target that is its own gateway would otherwise be waiting on itself.
  if (!gateway || gateway->family == IpAddress::Family::none || *gateway == address) return ref;
  // The router may be a target of the group itself: then its state is known.
  for (int i = 0; i < targets.m_nTargets; ++i) {
    IpAddress other;
    if (i == nChild || !targets.IsValidIndex(i) || !ParseAddressLiteral(targets[i].m_strIpAddress, other))
      continue;
    if (other == *gateway) {
      ref.eKind = ParentRef::Kind::target;
      ref.nIndex = i;
      return ref;
    }
  }
  ref.eKind = ParentRef::Kind::gateway;
  ref.gateway = *gateway;
  return ref;
}

ParentProposal ProposeParent(const TargetList& targets, int nIndex) {
  ParentProposal best;
  if (!targets.IsValidIndex(nIndex) || !targets[nIndex].m_alert.path.bProbed) return best;
  const PathProbeResult& mine = targets[nIndex].m_alert.path.result;
  // The shared hops, by address, and how many other paths share each.
  std::vector<std::pair<CommonHop, int>> shared;
  for (int i = 0; i < targets.m_nTargets; ++i) {
    if (i == nIndex || !targets.IsValidIndex(i) || !targets[i].m_alert.path.bProbed) continue;
    const CommonHop hop = LastCommonAnsweringHop({mine, targets[i].m_alert.path.result});
    if (hop.nHop <= 0) continue;
    bool bCounted = false;
    for (auto& [known, n] : shared) {
      // The same router may turn up at different hop numbers; it stays one entry, and the larger
      // number is kept.
      if (known.addr == hop.addr) {
        ++n;
        known.nHop = std::max(known.nHop, hop.nHop);
        bCounted = true;
      }
    }
    if (!bCounted) shared.emplace_back(hop, 1);
  }
  for (const auto& [hop, n] : shared) {
    // If three other paths share a hop at 2 and two share one at 4, the hop at 2 wins; with two
    // paths each, the one at 4 does.
    if (n > best.nSharing || (n == best.nSharing && hop.nHop > best.hop.nHop)) {
      best.hop = hop;
      best.nSharing = n;
    }
  }
  if (best.nSharing == 0) return best;
  for (int i = 0; i < targets.m_nTargets; ++i) {
    IpAddress address;
    if (i != nIndex && targets.IsValidIndex(i) && ParseAddressLiteral(targets[i].m_strIpAddress, address) &&
        address == best.hop.addr) {
      best.nTarget = i;
      break;
    }
  }
  return best;
}

bool MayBeParentOf(const TargetList& targets, int nCandidate, int nChild) {
  if (!targets.IsValidIndex(nCandidate) || !targets.IsValidIndex(nChild) || nCandidate == nChild)
    return false;
  // Up the candidate's named parents: meeting the child would close a circle.
  int i = nCandidate;
  // With C naming B and B naming A, A may not name C: the walk from C reaches A at its second
  // step.
  for (int step = 0; step < MAX_TARGETS && i >= 0; ++step) {
    i = IndexOfFile(targets, targets[i].m_side.strParentFile);
    if (i == nChild) return false;
  }
  return true;
}

bool IsKnownGood(const CTarget& parent, uint32_t dwNow, uint32_t dwChildFailingSince) {
  const TargetAlertState& a = parent.m_alert;
  if (!parent.m_bEnabled || parent.m_bFailMode || a.eStatus != AlertStatus::normal || !a.bLastPingAnswered)
    return false;
  // A ping rate of 60 s and a reply time of 2 s give 62000 ms plus MONITOR_TICK_MS.
  const uint32_t dwFreshMs =
      static_cast<uint32_t>(parent.m_nPingRate + parent.m_nMaxReplyTime) * 1000U + MONITOR_TICK_MS;
  // Differences of the tick count: harmless across its wrap.
  const uint32_t dwAge = dwNow - a.dwLastPingTick;
  const uint32_t dwFailingFor = dwNow - dwChildFailingSince;
  // With the child failing since 10000 and the count now at 15000, a parent's answer at 12000 is
  // 3000 old against 5000 and can count; one at 9000 is 6000 old and cannot, so the parent gets
  // pinged.
  return dwAge <= dwFreshMs && dwAge < dwFailingFor;
}

PingRequest ParentPingRequest(const CTarget& parent) {
  return {parent.m_strIpAddress, parent.m_nTtl, parent.m_nMaxReplyTime * 1000, parent.m_nPingSize};
}

PingRequest GatewayPingRequest(const IpAddress& gateway) {
  return {gateway.ToString(), 64, PATH_PROBE_BOUND_MS, PING_MIN_SIZE};
}

CParentPings::CParentPings(CPinger& pinger) : m_pinger(pinger) {}

CParentPings::~CParentPings() { CancelAll(); }

void CParentPings::CancelAll() {
  for (auto& [host, flight] : m_flights) m_pinger.CancelPing(flight.id);
  m_flights.clear();
}

void CParentPings::Ping(const PingRequest& request, Done done) {
  // Flights are told apart by host alone, so a child that joins one gets the outcome of the first
  // request, sent with that request's TTL, size and time-out.
  const auto it = m_flights.find(request.strHost);
  if (it != m_flights.end()) {
    it->second.waiting.push_back(std::move(done));
    return;
  }
  Flight& flight = m_flights[request.strHost];
  flight.waiting.push_back(std::move(done));
  // Outcomes come through the pinger's Process, never from within StartPing.
  flight.id = m_pinger.StartPing(
      request, [this, host = request.strHost](const PingOutcome& outcome) { OnOutcome(host, outcome); });
}

void CParentPings::OnOutcome(const std::string& strHost, const PingOutcome& outcome) {
  const auto it = m_flights.find(strHost);
  if (it == m_flights.end()) return;
  // Settled before the callbacks run: they may ping the same parent again.
  std::vector<Done> waiting = std::move(it->second.waiting);
  m_flights.erase(it);
  const bool bAnswered = outcome.eResult == PING_SUCCESSFUL;
  // The list is local by now, so the remaining children still get their answer if one of these
  // callbacks calls CancelAll.
  for (Done& done : waiting) done(bAnswered);
}
