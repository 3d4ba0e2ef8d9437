#pragma once

#include <array>
#include <cstdint>

#include "engine/ping/Pinger.h"
#include "engine/target/SideSettings.h"

// The echoes a target sends at once after a time-out, before its ping
// counts as bad (TargetSide::nRetries).  The ping is good when any of them
// answers; it ends when the last of them has ended.
struct ConfirmBurst {
  // The ping engine's ids of the burst's echoes.
  std::array<CPinger::PingId, RETRIES_LIMITS.nMax> ids{};
  int nInFlight = 0;    // echoes not yet ended
  int nSent = 0;        // echo requests of the ping that left, the one that timed out included
  int nAnswered = 0;    // of them answered
  PingOutcome outcome;  // the first answer; the time-out while none came
};
