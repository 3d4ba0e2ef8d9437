#pragma once

#include <string>

#include "engine/report/AvailabilityReport.h"

// The figures of an availability report as texts, shared by its CSV and
// its HTML page.  An undefined figure (NaN) gives "".

// Availability in percent with two decimals ("97.83").  A target that
// failed at all never shows "100.00": that would say it never failed.
std::string AvailabilityPercentText(double dAvailability, uint64_t nFailureMs);
// Loss in percent with two decimals.
std::string LossPercentText(double dLoss);
// A round trip in milliseconds, three decimals ("0.052").
std::string RoundTripMsText(double dUs);
// Whole seconds of a time in milliseconds, rounded.
std::string SecondsText(uint64_t nMs);
// Seconds with no decimals from seconds.
std::string SecondsText(double dSeconds);
// A duration for people: "12 s", "4 min 10 s", "2 h 05 min", "3 d 04 h".
std::string DurationText(double dSeconds);
