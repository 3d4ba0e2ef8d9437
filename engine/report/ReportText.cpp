/*
 * Formats report figures as plain text without units, except durations, which carry theirs. NaN is
 * tested before any rounding or printing.
 */
#include "engine/report/ReportText.h"

#include <cmath>
#include <cstdio>

namespace {

std::string Fixed(double d, int nDecimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", nDecimals, d);
  return text;
}

}  // namespace

std::string AvailabilityPercentText(double dAvailability, uint64_t nFailureMs) {
  if (std::isnan(dAvailability)) return "";
  const double percent = dAvailability * 100.0;
  // From 99.995 on, two decimals would round up to 100.00, as with 99.999.
  if (nFailureMs > 0 && percent >= 99.995) return "99.99";
  return Fixed(percent, 2);
}

std::string LossPercentText(double dLoss) { return std::isnan(dLoss) ? "" : Fixed(dLoss * 100.0, 2); }

std::string RoundTripMsText(double dUs) { return std::isnan(dUs) ? "" : Fixed(dUs / 1000.0, 3); }

// Adding half a second rounds to nearest: 1499 gives 1, 1500 gives 2.
std::string SecondsText(uint64_t nMs) { return std::to_string((nMs + 500) / 1000); }

std::string SecondsText(double dSeconds) { return std::isnan(dSeconds) ? "" : Fixed(dSeconds, 0); }

std::string DurationText(double dSeconds) {
  if (std::isnan(dSeconds)) return "";
  // Rounding comes before the choice of units, so 59.6 becomes "1 min 00 s", not "60 s".
  const long long s = std::llround(dSeconds);
  char text[64];
  if (s < 60) {
    std::snprintf(text, sizeof text, "%lld s", s);
  } else if (s < 3600) {
    std::snprintf(text, sizeof text, "%lld min %02lld s", s / 60, s % 60);
  } else if (s < 86400) {
    std::snprintf(text, sizeof text, "%lld h %02lld min", s / 3600, s / 60 % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld d %02lld h", s / 86400, s / 3600 % 24);
  }
  return text;
}
