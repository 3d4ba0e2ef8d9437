#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/ping/IpAddress.h"
#include "engine/ping/Pinger.h"

// Where a path to a host stops answering: one echo request per time to
// live (TTL, the IPv6 hop limit) from 1 to the target's own, sent together;
// the router at which a request's TTL runs out answers with time exceeded,
// so hop n of the path is whoever answered the request sent with TTL n.

// The TTLs a probe accepts (a target's TTL setting) and its bound in all.
constexpr int PATH_PROBE_MIN_TTL = 5;
constexpr int PATH_PROBE_MAX_TTL = 100;
constexpr int PATH_PROBE_BOUND_MS = 2000;

struct PathProbeRequest {
  std::string strDestination;          // an address literal, or a host name (each request looks it up)
  int nMaxTtl = 20;                    // hops, 5..100: the target's TTL (clamped to that range)
  int nSize = PING_MIN_SIZE;           // payload bytes of each request
  int nBoundMs = PATH_PROBE_BOUND_MS;  // the whole probe ends by then, look-ups included (1..2000)
};

// What came back for the request sent with one TTL.
enum class HopAnswer : uint8_t {
  silent,        // nothing within the bound
  timeExceeded,  // a router on the way: its TTL ran out there
  unreachable,   // another ICMP error (unreachable, prohibited, too big, ...): the path stops at its sender
  destination,   // the destination's echo reply: the path is this many hops long or shorter
  failed,        // the request could not go out, or its socket failed; eResult says why
};

struct PathHop {
  int nHop = 0;  // the request's TTL, 1..
  HopAnswer eAnswer = HopAnswer::silent;
  IpAddress from;                        // who answered; no address when nobody did
  int64_t nRoundTripUs = 0;              // from the send to the answer, truncated; 0 without one
  ePING_RESULTS eResult = PING_TIMEOUT;  // the request's own outcome
  uint8_t nIcmpType = 0;                 // the ICMP error's type and code (ICMPv6 ones for IPv6)
  uint8_t nIcmpCode = 0;
};

struct PathProbeResult {
  std::string strDestination;  // as requested
  std::vector<PathHop> hops;   // one per TTL, 1 to the request's maximum, in order
  // The path as far as it is known: hops 1 to nPathLength, ending where the
  // destination first answered, where an error other than time exceeded
  // stopped it (at the hop where its sender first answered), or at the
  // maximum TTL.  Hops beyond it are left out of the summary below.
  int nPathLength = 0;
  // The last hop of that path that answered (number and address), the
  // destination included; 0 and no address when nothing answered.
  int nLastHop = 0;
  IpAddress lastHopAddr;
  bool bDestinationAnswered = false;  // then nLastHop is where it first answered
};

// The sentence for the failure notice and e-mail:
//   "no answer beyond 198.18.3.1, hop 2"     a hop answered, the destination did not
//   "destination 198.18.3.2 answered, hop 3" the destination answered the probe
//   "no answer from any hop"                 nothing answered
//   "path probe failed: Could not create socket"  every request failed (the first one's reason)
std::string LastAnsweringHopText(const PathProbeResult& result);

// The grouping key of several targets: the last answering hop that their
// paths share.  The paths are compared hop by hop from hop 1 up to the end
// of the shortest one (nPathLength).  A hop where every path got an answer
// from one and the same address extends the shared part and becomes the
// candidate; a hop where every path is silent (or failed) extends it
// without becoming one; any other hop (silent in one and answered in
// another, answered from different addresses, or by a sender that is not
// known) ends it.  The key is the last candidate: nHop 0 and no address
// when there is none, and for no results at all.
struct CommonHop {
  int nHop = 0;
  IpAddress addr;
};
CommonHop LastCommonAnsweringHop(const std::vector<PathProbeResult>& results);

// Builds a result from the outcome of each TTL's request (outcomes[0] is
// TTL 1): how each hop answered and where the path ends.  Used by the probe;
// open for tests and for results kept from elsewhere.
PathProbeResult SummarisePath(const std::string& strDestination, const std::vector<PingOutcome>& outcomes);

// One path probe at a time, over the engine's own asynchronous pings: Start
// sends every request at once and returns; the result comes through the
// pinger's callbacks when the last request has ended, which is within the
// bound.  Nothing blocks and nothing runs while no probe is under way.
// Lives on the pinger's thread, and must not outlive the pinger.
class CPathProbe {
 public:
  using Done = std::function<void(const PathProbeResult&)>;

  explicit CPathProbe(CPinger& pinger);
  // Cancels a probe under way.
  ~CPathProbe();
  CPathProbe(const CPathProbe&) = delete;
  CPathProbe& operator=(const CPathProbe&) = delete;

  // Starts a probe; done runs once with its result, unless it is cancelled.
  // False (and done never runs) while another probe is under way.
  bool Start(const PathProbeRequest& request, Done done);
  // Forgets the probe under way: its requests are dropped and done never
  // runs.  Harmless when none is.
  void Cancel();
  bool IsRunning() const { return m_nPending > 0; }

 private:
  void OnOutcome(size_t index, const PingOutcome& outcome);

  CPinger& m_pinger;
  std::string m_strDestination;         // of the probe under way
  std::vector<CPinger::PingId> m_ids;   // one request per TTL, TTL 1 first; 0 once ended
  std::vector<PingOutcome> m_outcomes;  // their outcomes, likewise
  size_t m_nPending = 0;                // requests not yet ended
  Done m_done;
};
