#pragma once

#include <cstdint>

class CTarget;
class IClock;

// The states of a target that the hourly aggregates count time in.  Each
// one that the target record knows is read in ReadTargetStates and nowhere
// else, so that a state the record gains is counted by adding it there.
struct TargetStates {
  bool bFailure = false;      // in failure mode
  bool bDegraded = false;     // its link quality at warning or critical
  bool bUnreachable = false;  // not to be reached: a target it depends on has failed
  bool bMaintenance = false;  // under maintenance: its time leaves the period it is judged over
};

// What target is in at tWall (wall seconds): failure mode is the record's
// m_bFailMode, a degraded quality its link quality's level of warning or
// critical, unreachable its alerts' verdict, maintenance its weekly window
// open in clock's local time.
TargetStates ReadTargetStates(const CTarget& target, int64_t tWall, const IClock& clock);
