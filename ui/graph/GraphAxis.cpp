#include "ui/graph/GraphAxis.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

uint64_t UnitUs(RttUnit unit) {
  switch (unit) {
    case RttUnit::us: return 1;
    case RttUnit::ms: return 1000;
    case RttUnit::s: return 1000000;
  }
  return 1;
}

QString UnitText(RttUnit unit) {
  switch (unit) {
    case RttUnit::us: return QString::fromUtf8("µs");
    case RttUnit::ms: return "ms";
    case RttUnit::s: return "s";
  }
  return {};
}

// Decimals that show a multiple of nStepUs exactly in a unit of nUnitUs.
int DecimalsFor(uint64_t nStepUs, uint64_t nUnitUs) {
  int decimals = 0;
  for (uint64_t scaled = nStepUs; scaled % nUnitUs != 0 && decimals < 6; scaled *= 10) ++decimals;
  return decimals;
}

}  // namespace

int GraphAxis::YOf(uint64_t nUs) const {
  if (!IsValid()) return nBaseY;
  const uint64_t height = static_cast<uint64_t>(nBaseY - nTopY);
  // Rounded to the nearest row; a round trip far beyond the scale stays
  // far above the top without overflowing.
  const uint64_t capped = std::min<uint64_t>(nUs, uint64_t{nFullScaleUs} * 4);
  const uint64_t rows = (capped * height + nFullScaleUs / 2) / nFullScaleUs;
  return nBaseY - static_cast<int>(rows);
}

double GraphAxis::UsAt(int y) const {
  if (!IsValid()) return 0.0;
  return static_cast<double>(nBaseY - y) * nFullScaleUs / (nBaseY - nTopY);
}

GraphAxis ChooseAxis(uint64_t nShownUs, int nBaseY, int nTopY, int nZoom) {
  GraphAxis axis;
  axis.nBaseY = nBaseY;
  axis.nTopY = nTopY;
  if (nBaseY <= nTopY) return axis;
  const uint64_t shown = std::clamp<uint64_t>(nShownUs / static_cast<uint64_t>(std::max(nZoom, 1)),
                                              AXIS_LEAST_FULL_SCALE_US, std::numeric_limits<uint32_t>::max());
  const uint64_t lines = static_cast<uint64_t>(std::max(1, (nBaseY - nTopY) / AXIS_MIN_GRID_SPACING));
  // The smallest of 1, 2, 5, 10, 20, ... microseconds with `lines` steps
  // reaching the round trips shown.
  uint64_t step = 1;
  for (uint64_t decade = 1; step * lines < shown; decade *= 10) {
    for (uint64_t mantissa : {1, 2, 5}) {
      step = mantissa * decade;
      if (step * lines >= shown) break;
    }
  }
  const uint64_t full = (shown + step - 1) / step * step;
  axis.nFullScaleUs = static_cast<uint32_t>(std::min<uint64_t>(full, std::numeric_limits<uint32_t>::max()));
  axis.nStepUs = static_cast<uint32_t>(step);
  axis.eUnit = full < 1000 ? RttUnit::us : full < 1000000 ? RttUnit::ms : RttUnit::s;
  axis.nDecimals = DecimalsFor(step, UnitUs(axis.eUnit));
  return axis;
}

QString AxisLabel(const GraphAxis& axis, uint64_t nUs) {
  const double value = static_cast<double>(nUs) / static_cast<double>(UnitUs(axis.eUnit));
  return QString("%1 %2").arg(value, 0, 'f', axis.nDecimals).arg(UnitText(axis.eUnit));
}

QString AxisReadout(const GraphAxis& axis, int y) {
  if (!axis.IsValid()) return {};
  const double unit = static_cast<double>(UnitUs(axis.eUnit));
  // Enough decimals that one pixel up or down changes the text.
  const double perPixel = static_cast<double>(axis.nFullScaleUs) / (axis.nBaseY - axis.nTopY) / unit;
  // (Round trips are whole microseconds: never a decimal of one.)
  const int decimals = perPixel >= 1.0 || axis.eUnit == RttUnit::us
                           ? 0
                           : std::min(3, static_cast<int>(std::ceil(-std::log10(perPixel))));
  return QString("%1 %2").arg(axis.UsAt(y) / unit, 0, 'f', decimals).arg(UnitText(axis.eUnit));
}
