#include "engine/target/TargetStatus.h"

#include <cmath>
#include <cstdio>

#include "engine/target/Target.h"

TargetStatus TargetStatusOf(const CTarget& target, bool bRunning) {
  if (!bRunning || !target.m_bEnabled) return TargetStatus::notMonitored;
  if (target.m_bFailMode) return TargetStatus::failed;
  switch (target.m_quality.Level()) {
    case QualityLevel::critical: return TargetStatus::critical;
    case QualityLevel::warning: return TargetStatus::warning;
    default: return TargetStatus::ok;
  }
}

namespace {

// How far one figure is, against its thresholds: the level it reaches and
// its value as a share of its warning threshold (of the critical one when
// the warning threshold is off).
struct Standing {
  int nLevel = -1;  // -1: no figure, or both thresholds off
  double share = 0;
};

Standing StandingOf(double value, int32_t nWarning, int32_t nCritical, double scale) {
  Standing s;
  if (value < 0 || std::isnan(value) || (nWarning <= 0 && nCritical <= 0)) return s;
  // A threshold is reached at its value; the tolerance keeps a mean worked
  // out in floating point from falling a rounding short of it.
  auto reaches = [&](int32_t threshold) { return threshold > 0 && value >= threshold * scale * (1 - 1e-12); };
  s.nLevel = reaches(nCritical) ? 2 : reaches(nWarning) ? 1 : 0;
  s.share = value / ((nWarning > 0 ? nWarning : nCritical) * scale);
  return s;
}

}  // namespace

QualityFigure DecidingFigure(const CLinkQuality& quality, const TargetSide& side) {
  const double loss = quality.LossRatio();
  const double mean = quality.MeanRttUs();
  const struct {
    QualityFigure figure;
    Standing standing;
  } figures[] = {
      {QualityFigure::loss,
       StandingOf(std::isnan(loss) ? -1 : loss * 100, side.nWarnLossPercent, side.nCritLossPercent, 1)},
      {QualityFigure::roundTrip, StandingOf(mean, side.nWarnRttMs, side.nCritRttMs, 1000)},
      {QualityFigure::jitter, StandingOf(quality.JitterUs(), side.nWarnJitterMs, side.nCritJitterMs, 1000)},
  };
  QualityFigure best = QualityFigure::none;
  Standing bestStanding;
  for (const auto& f : figures) {
    const Standing& s = f.standing;
    if (s.nLevel > bestStanding.nLevel ||
        (s.nLevel == bestStanding.nLevel && s.nLevel >= 0 && s.share > bestStanding.share)) {
      best = f.figure;
      bestStanding = s;
    }
  }
  if (best != QualityFigure::none) return best;
  if (mean >= 0) return QualityFigure::roundTrip;
  return std::isnan(loss) ? QualityFigure::none : QualityFigure::loss;
}

std::string MillisecondsText(double us) {
  if (us < 0 || std::isnan(us)) return {};
  char text[48];
  std::snprintf(text, sizeof text, us < 1000 ? "%.3f ms" : "%.1f ms", us / 1000);
  return text;
}

std::string PercentText(double ratio) {
  if (std::isnan(ratio)) return {};
  char text[48];
  std::snprintf(text, sizeof text, "%.1f %%", ratio * 100);
  return text;
}

std::string QualityFigureText(const CLinkQuality& quality, QualityFigure figure) {
  switch (figure) {
    case QualityFigure::loss: {
      const std::string percent = PercentText(quality.LossRatio());
      return percent.empty() ? percent : percent + " loss";
    }
    case QualityFigure::roundTrip: return MillisecondsText(quality.MeanRttUs());
    case QualityFigure::jitter: {
      const std::string ms = MillisecondsText(quality.JitterUs());
      return ms.empty() ? ms : ms + " jitter";
    }
    default: return {};
  }
}
