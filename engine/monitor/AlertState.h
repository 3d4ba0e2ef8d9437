#pragma once

#include <cstdint>
#include <string>

#include "engine/monitor/FlapDetector.h"
#include "engine/monitor/Suppression.h"
#include "engine/ping/IpAddress.h"
#include "engine/ping/PathProbe.h"

// Where a target stands with its alerts while the program runs: what its
// failure turned out to be, what the user has been told of it, what holds
// its alerts back, and where its path ended.  Reset at Run; what must
// survive a restart (acknowledged, muted, the maintenance window, the
// parent) lives in the target's side record instead.

enum class AlertStatus : uint8_t {
  normal,       // not in failure mode
  checking,     // entering failure mode: its path and its parent are being looked at
  failed,       // in failure mode, and its own fault as far as can be seen
  unreachable,  // in failure mode behind a parent that does not answer either
};

// What the path probe found when the target last entered failure mode.
struct PathSummary {
  bool bProbed = false;   // a probe has ended since Run
  int nLastHop = 0;       // the last hop that answered; 0 when none did
  IpAddress lastHopAddr;  // and its address
  bool bDestinationAnswered = false;
  std::string strText;     // "no answer beyond 198.18.3.1, hop 2" and the like
  int32_t tProbed = 0;     // wall seconds when it ended
  PathProbeResult result;  // every hop, for comparing paths
};

// Why a failure alert is raised when it is.
enum class FailureCause : uint8_t {
  entered,           // the target has just entered failure mode
  suppressionEnded,  // it was held while suppressed, and the target is still down
  parentAnswers,     // it was unreachable behind its parent, which answers again
  flappingStopped,   // it stopped flapping, and is down
};

struct TargetAlertState {
  AlertStatus eStatus = AlertStatus::normal;
  bool bTold = false;  // the user has been told of the current failure (alert, or listed behind its parent)
  bool bHeld = false;  // its failure alert waits for the suppression to end
  bool bFlapTold = false;                       // the user was told that it started flapping
  FailureCause eCause = FailureCause::entered;  // of the last failure alert raised
  // While unreachable: the parent it sits behind, a target of the group
  // (its m_nId), or else the gateway.
  uint64_t nBehindTarget = 0;
  IpAddress behindGateway;
  bool bParentAnswered = false;
  // Decided failed on its own while targets behind it are still being
  // decided: its alerts wait for them, so that they can name them.
  bool bAwaitingChildren = false;  // its parent (or gateway) answered when its last failure was decided
  PathSummary path;
  CFlapDetector flap;
  // The last ping of this run answered, and when it ended (tick count):
  // what makes a parent known to be good.
  bool bLastPingAnswered = false;
  uint32_t dwLastPingTick = 0;
  // When its ping under way went out, and when the first bad ping of its
  // current run of bad pings did (tick count).
  uint32_t dwPingStartTick = 0;
  uint32_t dwFailingSinceTick = 0;
  // The suppression as last worked out, and what it was worked out from.
  Suppression suppression;
  int64_t tSuppressionDue = 0;  // wall seconds by which it is worked out again; 0 at once
  bool bSuppressionAcknowledged = false;
  uint64_t tSuppressionMutedUntil = 0;
  MaintenanceWindow suppressionWindow;
};
