#pragma once

#include <QString>
#include <cstdint>

// The unit the vertical axis of the round-trip band is labelled in.
enum class RttUnit { us, ms, s };

// Grid lines of the band's axis stand at least this many pixels apart.
constexpr int AXIS_MIN_GRID_SPACING = 32;
// The axis of a view without a good ping reaches this far, microseconds.
constexpr uint32_t AXIS_EMPTY_VIEW_US = 100000;
// ... and never less than this.
constexpr uint32_t AXIS_LEAST_FULL_SCALE_US = 10;

// The vertical axis of the round-trip band: round trips from 0 at the
// baseline up to nFullScaleUs at the top of the ping area, a grid line every
// nStepUs (a 1, 2 or 5 times a power of ten), labelled in eUnit with
// nDecimals decimals.  A full scale of 0 means no axis has been chosen.
struct GraphAxis {
  uint32_t nFullScaleUs = 0;  // round trip at nTopY
  uint32_t nStepUs = 0;       // between two grid lines
  RttUnit eUnit = RttUnit::ms;
  int nDecimals = 0;  // of a label in eUnit
  int nBaseY = 0;     // row of a round trip of 0
  int nTopY = 0;      // row of nFullScaleUs, above nBaseY

  bool IsValid() const { return nFullScaleUs > 0 && nBaseY > nTopY; }
  // The row of a round trip (above nTopY, that is smaller, beyond the full scale).
  int YOf(uint64_t nUs) const;
  // The round trip at row y, microseconds; negative below the baseline.
  double UsAt(int y) const;
  bool operator==(const GraphAxis&) const = default;
};

// The axis for round trips up to nShownUs in a ping area from nBaseY up to
// nTopY, at nZoom times the scale that shows them whole (1 or 2): the
// smallest step that keeps the grid lines AXIS_MIN_GRID_SPACING apart and
// the full scale the first grid value at or above nShownUs / nZoom.  The
// unit is the largest in which the full scale is at least 1.
GraphAxis ChooseAxis(uint64_t nShownUs, int nBaseY, int nTopY, int nZoom);

// A grid value as its label shows it: "200 µs", "1.5 ms", "2 s".
QString AxisLabel(const GraphAxis& axis, uint64_t nUs);
// The round trip at a row as the mouse readout shows it, in the axis's unit
// to the precision of one pixel: "347 µs", "12.45 ms".
QString AxisReadout(const GraphAxis& axis, int y);
