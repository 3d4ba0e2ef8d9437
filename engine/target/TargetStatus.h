#pragma once

#include <cstdint>
#include <string>

class CTarget;
struct TargetSide;
class CLinkQuality;

// What state a target's row, the tray and the notices show.  Every place
// that shows a target's state asks TargetStatusOf, so that a new state is
// added here and in the one place of each view that words and colours it.
// Ordered by weight: where several targets are shown as one (the tray), the
// heaviest state wins.
enum class TargetStatus : uint8_t {
  notMonitored = 0,  // monitoring is off, or the target is disabled
  ok = 1,            // monitored, answering, its link within every threshold
  warning = 2,       // monitored and answering, its link quality at the warning level
  critical = 3,      // ... at the critical level
  failed = 4,        // monitored and in failure mode
};

// The state of target while monitoring runs (bRunning) or not.  Failure
// mode wins over the link quality.
TargetStatus TargetStatusOf(const CTarget& target, bool bRunning);

// The figure of the quality window that a level is told by.
enum class QualityFigure : uint8_t {
  none,       // the window holds no figure yet
  loss,       // the share of echo requests lost
  roundTrip,  // the mean round trip of the good pings
  jitter,     // the mean change of the round trip from one good ping to the next
};

// The figure that decides the level: of the figures whose thresholds are
// on, the one that reaches the highest level, and of those the one nearest
// to (or furthest past) its warning threshold, as a share of it.  While a
// level is held after its figures fell below it, that is the figure nearest
// to coming back.  With every threshold off, the round trip; none when the
// window holds neither a round trip nor a packet.
QualityFigure DecidingFigure(const CLinkQuality& quality, const TargetSide& side);

// One figure as the views show it: "24.3 % loss", "610.0 ms", "35.2 ms
// jitter"; "" when the window has no such figure.
std::string QualityFigureText(const CLinkQuality& quality, QualityFigure figure);

// Microseconds as milliseconds: "610.0 ms" from 1 ms up, "0.045 ms" below,
// so that a LAN's round trips do not read as nothing.  "" for a negative
// value (no figure).
std::string MillisecondsText(double us);
// A share as a percentage with one decimal: "24.3 %"; "" for NaN.
std::string PercentText(double ratio);
