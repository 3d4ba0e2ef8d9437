/*
 * Sends one echo request per TTL through a shared pinger and condenses the outcomes into where the
 * path stops answering. Start issues the requests and OnOutcome stores what comes back under its
 * TTL's index. The last outcome to arrive triggers SummarisePath, which classifies the hops, finds
 * the path's end and then looks backwards for the last hop that answered. The text and common-hop
 * functions work on such results and touch no probe state. That state is the id table, the outcome
 * table and the pending count, which must change together.
 */
#include "engine/ping/PathProbe.h"

#include <algorithm>
#include <utility>

namespace {

bool Answered(const PathHop& hop) {
  return hop.eAnswer == HopAnswer::timeExceeded || hop.eAnswer == HopAnswer::unreachable ||
         hop.eAnswer == HopAnswer::destination;
}

PathHop HopOf(int nHop, const PingOutcome& o) {
  PathHop hop;
  hop.nHop = nHop;
  hop.eResult = o.eResult;
  switch (o.eResult) {
    case PING_SUCCESSFUL:
      // Only the destination's own echo reply counts as a reply.
      hop.eAnswer = HopAnswer::destination;
      hop.from = o.reply.replyAddr;
      hop.nRoundTripUs = o.reply.nRoundTripUs;
      break;
    case PING_TIMEOUT: hop.eAnswer = HopAnswer::silent; break;
    case PING_INVALID_REPLY:
      // An invalid reply that carries no ICMP report stays unreachable with no sender address, so
      // it ends the path at its own hop.
      hop.eAnswer = HopAnswer::unreachable;
      if (o.icmpError) {
        if (o.icmpError->eKind == IcmpErrorKind::timeExceeded) hop.eAnswer = HopAnswer::timeExceeded;
        hop.from = o.icmpError->from;
        hop.nRoundTripUs = o.icmpError->nRoundTripUs;
        hop.nIcmpType = o.icmpError->nType;
        hop.nIcmpCode = o.icmpError->nCode;
      }
      break;
    // A look-up cut short by the probe's bound lands here too, since it ends as
    // PING_HOST_NOT_FOUND and not as a time-out.
    default: hop.eAnswer = HopAnswer::failed; break;
  }
  return hop;
}

// Where the path ends (see PathProbeResult::nPathLength).
int PathLength(const std::vector<PathHop>& hops) {
  for (size_t i = 0; i < hops.size(); ++i) {
    const PathHop& hop = hops[i];
    if (hop.eAnswer == HopAnswer::destination) return hop.nHop;
    // Silent, failed and time-exceeded hops leave the path open, so the search goes on to higher
    // TTLs.
    if (hop.eAnswer != HopAnswer::unreachable) continue;
    // A router that checks the TTL before its routes answers time exceeded
    // at its own hop and unreachable beyond it: it is where it first answered.
    // A sender that is not known matches nobody.
    for (size_t j = 0; j < i && hop.from.family != IpAddress::Family::none; ++j) {
      // With time exceeded from A at hop 1 and B at hop 2, silence at 3 and unreachable from B at
      // 4, the length is 2, not 4.
      if (Answered(hops[j]) && hops[j].from == hop.from) return hops[j].nHop;
    }
    return hop.nHop;
  }
  return static_cast<int>(hops.size());
}

}  // namespace

PathProbeResult SummarisePath(const std::string& strDestination, const std::vector<PingOutcome>& outcomes) {
  PathProbeResult result;
  result.strDestination = strDestination;
  for (size_t i = 0; i < outcomes.size(); ++i)
    result.hops.push_back(HopOf(static_cast<int>(i) + 1, outcomes[i]));
  result.nPathLength = PathLength(result.hops);
  // Starting at the path's end skips the repeats beyond it: a destination that answers TTLs 3 to
  // 20 gives hop 3, not 20. If nothing answered, nLastHop keeps its 0.
  for (int n = result.nPathLength; n >= 1; --n) {
    const PathHop& hop = result.hops[static_cast<size_t>(n) - 1];
    if (!Answered(hop)) continue;
    result.nLastHop = n;
    result.lastHopAddr = hop.from;
    result.bDestinationAnswered = hop.eAnswer == HopAnswer::destination;
    break;
  }
  return result;
}

std::string LastAnsweringHopText(const PathProbeResult& result) {
  // all_of is true for an empty range, so the emptiness test is what keeps front() below from
  // being called on no hops.
  const bool bAllFailed = !result.hops.empty() &&
                          std::all_of(result.hops.begin(), result.hops.end(),
                                      [](const PathHop& hop) { return hop.eAnswer == HopAnswer::failed; });
  if (bAllFailed)
    return std::string("path probe failed: ") + CPinger::GetResultText(result.hops.front().eResult);
  if (result.nLastHop == 0) return "no answer from any hop";
  const std::string hop = "hop " + std::to_string(result.nLastHop);
  const std::string address = result.lastHopAddr.ToString();
  if (result.bDestinationAnswered) {
    return address.empty() ? "destination answered, " + hop : "destination " + address + " answered, " + hop;
  }
  return address.empty() ? "no answer beyond " + hop : "no answer beyond " + address + ", " + hop;
}

CommonHop LastCommonAnsweringHop(const std::vector<PathProbeResult>& results) {
  CommonHop common;
  if (results.empty()) return common;
  int nShortest = results.front().nPathLength;
  // The hop count is included because nPathLength is a plain field of a result the caller
  // supplies; hops[i] below must stay in range for every path.
  for (const PathProbeResult& r : results)
    nShortest = std::min({nShortest, r.nPathLength, static_cast<int>(r.hops.size())});
  for (int n = 1; n <= nShortest; ++n) {
    const size_t i = static_cast<size_t>(n) - 1;
    const PathHop& first = results.front().hops[i];
    const bool bFirstAnswered = Answered(first);
    // The first path is compared with itself as well, which is how an unknown sender in it ends
    // the shared part. Paths A, silent, B and A, silent, C give hop 1 with address A.
    for (const PathProbeResult& r : results) {
      const PathHop& hop = r.hops[i];
      const bool bUnknown = hop.from.family == IpAddress::Family::none;
      if (Answered(hop) != bFirstAnswered || (bFirstAnswered && (bUnknown || !(hop.from == first.from))))
        return common;
    }
    if (bFirstAnswered) common = {n, first.from};
  }
  return common;
}

CPathProbe::CPathProbe(CPinger& pinger) : m_pinger(pinger) {}

// The callbacks given to the pinger hold this object's address, so none may remain once it is
// gone.
CPathProbe::~CPathProbe() { Cancel(); }

bool CPathProbe::Start(const PathProbeRequest& request, Done done) {
  if (IsRunning()) return false;
  const int nMaxTtl = std::clamp(request.nMaxTtl, PATH_PROBE_MIN_TTL, PATH_PROBE_MAX_TTL);
  const int nBoundMs = std::clamp(request.nBoundMs, 1, PATH_PROBE_BOUND_MS);
  m_strDestination = request.strDestination;
  m_done = std::move(done);
  m_outcomes.assign(static_cast<size_t>(nMaxTtl), PingOutcome{});
  m_ids.assign(static_cast<size_t>(nMaxTtl), 0);
  m_nPending = m_ids.size();
  // Every request ends by the same moment, whether it is still looking up
  // the name or waiting for an answer, so the probe keeps its bound whatever
  // the name server does.
  const int64_t nEndByNs = m_pinger.Clock().MonotonicNanoseconds() + static_cast<int64_t>(nBoundMs) * 1000000;
  for (size_t i = 0; i < m_ids.size(); ++i) {
    // The time-out runs from each request's own send, while nEndByNs is one shared limit that also
    // covers the look-up.
    PingRequest ping{request.strDestination, static_cast<int>(i) + 1, nBoundMs, request.nSize, nEndByNs};
    // Outcomes come through Process, never from within StartPing.
    m_ids[i] = m_pinger.StartPing(ping, [this, i](const PingOutcome& o) { OnOutcome(i, o); });
  }
  return true;
}

void CPathProbe::Cancel() {
  for (CPinger::PingId& id : m_ids) {
    // An id of 0 has already ended. The others may include pings that have finished but wait in
    // the batch being delivered; CancelPing clears their callbacks too.
    if (id != 0) m_pinger.CancelPing(id);
    id = 0;
  }
  m_nPending = 0;
  m_done = nullptr;
}

void CPathProbe::OnOutcome(size_t index, const PingOutcome& outcome) {
  // A slot counts down once only: a zeroed id or a cleared table makes a further outcome a no-op,
  // so m_nPending cannot wrap below 0.
  if (index >= m_ids.size() || m_ids[index] == 0) return;
  m_ids[index] = 0;
  m_outcomes[index] = outcome;
  if (--m_nPending > 0) return;
  // Settled before the callback runs: it may start the next probe, or
  // destroy this one.
  const PathProbeResult result = SummarisePath(m_strDestination, m_outcomes);
  Done done = std::move(m_done);
  // A moved-from std::function has an unspecified value, so it is emptied explicitly.
  m_done = nullptr;
  m_ids.clear();
  m_outcomes.clear();
  // Both done and result are locals, and no member is touched after this call, so they outlast a
  // probe destroyed inside it.
  if (done) done(result);
}
