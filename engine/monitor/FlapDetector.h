#pragma once

#include <array>
#include <cstdint>

// A target flaps when it keeps changing between answering and failing: a
// link that bounces every few minutes.  Its failure state is sampled once
// per slot, a slot counting as failed when the target was in failure mode at
// any moment of it, and the changes between the last FLAP_SLOTS slots are
// weighted so that recent ones count more.

constexpr int FLAP_SLOTS = 21;
// A slot lasts the target's ping rate, but never less than this.
constexpr int FLAP_MIN_SLOT_S = 60;
// Weights of a change between neighbouring slots, from the oldest pair to
// the newest.
constexpr double FLAP_OLDEST_WEIGHT = 0.75;
constexpr double FLAP_NEWEST_WEIGHT = 1.25;
// Flapping starts at or above the first percentage and stops at or below the
// second; in between it stays as it is.
constexpr double FLAP_START_PERCENT = 30.0;
constexpr double FLAP_STOP_PERCENT = 20.0;

// The weighted percent state change of FLAP_SLOTS slot states, oldest first
// (true: failed).  Each of the FLAP_SLOTS - 1 changes between neighbours
// weighs from FLAP_OLDEST_WEIGHT (between the two oldest) to
// FLAP_NEWEST_WEIGHT (between the two newest), in equal steps; the sum is
// given as a share of FLAP_SLOTS - 1 changes.  Five changes among the
// newest slots give 29.9 %, six give 35.5 %.
double WeightedStateChangePercent(const std::array<bool, FLAP_SLOTS>& slots);

// How a call to CFlapDetector::Observe changed the flapping state.
enum class FlapChange : uint8_t { none, started, stopped };

// The slots of one target on the monotonic tick count (milliseconds,
// wrapping; only differences are taken).
class CFlapDetector {
 public:
  // Begins afresh at dwTick with the target's failure state bFailed: every
  // earlier slot counts as that state, so a new start never flaps.
  // nPingRateS sets the slot length (see FLAP_MIN_SLOT_S).
  void Start(uint32_t dwTick, bool bFailed, int nPingRateS);
  // The target's failure state at dwTick.  Closes the slots that ended
  // before it (each with the state the target was in meanwhile), then marks
  // the current slot failed when bFailed.  Returns whether flapping started
  // or stopped with the slots it closed.
  FlapChange Observe(uint32_t dwTick, bool bFailed);
  // The ping rate changed: slots from the next one on take its length.
  void SetPingRate(int nPingRateS);

  bool IsFlapping() const { return m_bFlapping; }
  // The weighted percent state change of the closed slots.
  double Percent() const { return m_dPercent; }
  // The closed slots, oldest first.
  std::array<bool, FLAP_SLOTS> Slots() const;

 private:
  static uint32_t SlotMs(int nPingRateS);
  // Closes the current slot and opens the next one.
  void CloseSlot();

  std::array<bool, FLAP_SLOTS> m_slots{};         // ring of the closed slots
  int m_nNewest = FLAP_SLOTS - 1;                 // index of the newest closed slot in m_slots
  uint32_t m_dwSlotStart = 0;                     // tick at which the current slot began
  uint32_t m_dwSlotMs = FLAP_MIN_SLOT_S * 1000U;  // length of the current slot
  uint32_t m_dwNextSlotMs = FLAP_MIN_SLOT_S * 1000U;
  bool m_bSlotFailed = false;  // the current slot has seen failure mode
  bool m_bState = false;       // the target's failure state as last observed
  bool m_bFlapping = false;
  double m_dPercent = 0.0;
};
