/*
 * Hands out one shared clock, built on the first call.
 */
#include "tests/support/FakeClock.h"

const IClock& StillClock() {
  static const FakeClock clock;
  return clock;
}
