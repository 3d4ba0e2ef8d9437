#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/ping/IpAddress.h"
#include "engine/ping/PathProbe.h"
#include "engine/ping/Pinger.h"

class CTarget;
struct TargetList;

// What stands between this computer and a target: the target it names as
// its parent (by file name, in the side record), or else the gateway that
// the route to it takes.  A target on a link of this computer's own, or on
// its loopback, has no parent unless it names one.

// The gateway of the route to an address, none when there is none: the
// kernel's tables (RouteGatewayFor), or a table of the tests.
using GatewayLookup = std::function<std::optional<IpAddress>(const IpAddress& destination)>;

struct ParentRef {
  enum class Kind : uint8_t { none, target, gateway };
  Kind eKind = Kind::none;
  int nIndex = -1;    // the parent target's index in the list (Kind::target)
  IpAddress gateway;  // the gateway (Kind::gateway)
};

// The index of the target that child names as its parent; -1 when it names
// none, the name is not in the group, it names itself, or the names lead
// round in a circle back to it (a circle has no top to tell the others).
int NamedParentIndex(const TargetList& targets, int nChild);

// The parent of the target at nChild: the named one; else the gateway, or
// the target of the group at the gateway's address when there is one.
ParentRef FindParent(const TargetList& targets, int nChild, const GatewayLookup& gatewayFor);

// The parent proposed for a target that names none: the last answering hop
// that its path shares with the paths of other targets (LastCommonAnsweringHop),
// as probed when each last entered failure mode; the hop shared with the
// most of them, the farthest one among equals.  nTarget is the target of
// the group at that address, -1 when it is none of them.
struct ParentProposal {
  CommonHop hop;     // nHop 0: no proposal
  int nSharing = 0;  // other targets whose paths share it
  int nTarget = -1;
};
ParentProposal ProposeParent(const TargetList& targets, int nIndex);

// Whether child may name candidate as its parent: not itself, and not a
// target that is reached through child (that would close a circle).
bool MayBeParentOf(const TargetList& targets, int nCandidate, int nChild);

// A parent target is known to be good when it is monitored, not in failure
// mode, and its last ping of this run answered after the child began to
// fail (dwChildFailingSince: when the child's first bad ping of its run
// went out) and no longer ago than one interval and its time-out (dwNow).
// An answer from before the child began to fail says nothing of the
// parent now: both may have gone down together.  Tick counts.
bool IsKnownGood(const CTarget& parent, uint32_t dwNow, uint32_t dwChildFailingSince);

// Pings sent at once to parents whose state is not known, one in flight per
// address: every child that waits for the same parent shares its answer.
// Lives on the pinger's thread and must not outlive it.
class CParentPings {
 public:
  using Done = std::function<void(bool bAnswered)>;

  explicit CParentPings(CPinger& pinger);
  // Drops the pings in flight; their callbacks never run.
  ~CParentPings();
  CParentPings(const CParentPings&) = delete;
  CParentPings& operator=(const CParentPings&) = delete;

  // Pings request.strHost, or joins the ping to it in flight; done runs once
  // with whether it answered.
  void Ping(const PingRequest& request, Done done);
  void CancelAll();
  size_t InFlight() const { return m_flights.size(); }

 private:
  struct Flight {
    CPinger::PingId id = 0;
    std::vector<Done> waiting;
  };
  void OnOutcome(const std::string& strHost, const PingOutcome& outcome);

  CPinger& m_pinger;
  std::map<std::string, Flight> m_flights;  // by address text
};

// The request with which a parent target is pinged at once: its own
// address, TTL, size and time-out.  A gateway gets the probe's bound.
PingRequest ParentPingRequest(const CTarget& parent);
PingRequest GatewayPingRequest(const IpAddress& gateway);
