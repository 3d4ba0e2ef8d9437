#include "engine/monitor/FlapDetector.h"

#include <algorithm>

double WeightedStateChangePercent(const std::array<bool, FLAP_SLOTS>& slots) {
  constexpr int nPairs = FLAP_SLOTS - 1;
  constexpr double dStep = (FLAP_NEWEST_WEIGHT - FLAP_OLDEST_WEIGHT) / (nPairs - 1);
  double dSum = 0.0;
  for (int i = 1; i < FLAP_SLOTS; ++i) {
    if (slots[static_cast<size_t>(i)] != slots[static_cast<size_t>(i) - 1])
      dSum += FLAP_OLDEST_WEIGHT + (i - 1) * dStep;
  }
  return dSum * 100.0 / nPairs;
}

uint32_t CFlapDetector::SlotMs(int nPingRateS) {
  return static_cast<uint32_t>(std::max(nPingRateS, FLAP_MIN_SLOT_S)) * 1000U;
}

void CFlapDetector::Start(uint32_t dwTick, bool bFailed, int nPingRateS) {
  m_slots.fill(bFailed);
  m_nNewest = FLAP_SLOTS - 1;
  m_dwSlotStart = dwTick;
  m_dwSlotMs = m_dwNextSlotMs = SlotMs(nPingRateS);
  m_bSlotFailed = bFailed;
  m_bState = bFailed;
  m_bFlapping = false;
  m_dPercent = 0.0;
}

void CFlapDetector::SetPingRate(int nPingRateS) { m_dwNextSlotMs = SlotMs(nPingRateS); }

std::array<bool, FLAP_SLOTS> CFlapDetector::Slots() const {
  std::array<bool, FLAP_SLOTS> ordered{};
  for (int i = 0; i < FLAP_SLOTS; ++i)
    ordered[static_cast<size_t>(i)] = m_slots[static_cast<size_t>((m_nNewest + 1 + i) % FLAP_SLOTS)];
  return ordered;
}

void CFlapDetector::CloseSlot() {
  m_nNewest = (m_nNewest + 1) % FLAP_SLOTS;
  m_slots[static_cast<size_t>(m_nNewest)] = m_bSlotFailed;
  m_dwSlotStart += m_dwSlotMs;
  m_dwSlotMs = m_dwNextSlotMs;
  // The next slot begins in the state the target is in.
  m_bSlotFailed = m_bState;
  m_dPercent = WeightedStateChangePercent(Slots());
  if (!m_bFlapping && m_dPercent >= FLAP_START_PERCENT) m_bFlapping = true;
  if (m_bFlapping && m_dPercent <= FLAP_STOP_PERCENT) m_bFlapping = false;
}

FlapChange CFlapDetector::Observe(uint32_t dwTick, bool bFailed) {
  const bool bWasFlapping = m_bFlapping;
  // Unsigned differences: harmless across the wrap of the tick count.  After
  // a long gap every slot but the newest would hold the same state, so more
  // than FLAP_SLOTS of them need not be walked one by one.
  int nClosed = 0;
  while (dwTick - m_dwSlotStart >= m_dwSlotMs) {
    if (++nClosed > FLAP_SLOTS) {
      const uint32_t dwBehind = (dwTick - m_dwSlotStart) / m_dwSlotMs;
      m_dwSlotStart += dwBehind * m_dwSlotMs;
      break;
    }
    CloseSlot();
  }
  // A slot that begins at this very moment holds only the state from now on.
  if (nClosed > 0 && m_dwSlotStart == dwTick) m_bSlotFailed = false;
  m_bState = bFailed;
  if (bFailed) m_bSlotFailed = true;
  if (m_bFlapping == bWasFlapping) return FlapChange::none;
  return m_bFlapping ? FlapChange::started : FlapChange::stopped;
}
