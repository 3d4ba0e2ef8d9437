/*
 * Keeps running sums over a ring of recent pings, so that loss, mean, jitter and deviation come
 * straight from the sums. Add first expires old pings, then stores the new one, and DropOldest
 * takes out exactly what Add put in. Judge then has Measure compare the sums with the thresholds
 * and delays any fall of the level. Only PercentileUs walks the slots.
 */
#include "engine/target/LinkQuality.h"

#include <algorithm>
#include <cmath>
#include <limits>

const char* QualityLevelName(QualityLevel level) {
  switch (level) {
    case QualityLevel::warning: return "warning";
    case QualityLevel::critical: return "critical";
    default: return "ok";
  }
}

namespace {

template <class P>
bool HasRtt(const P& ping) {
  return ping.bGood && ping.nRttUs != CLinkQuality::NO_RTT;
}

// The level that a figure reaches: value / count against thresholds given
// in units of scale / count (so that no division can round a figure down
// below a threshold it reaches).  A threshold of 0 is off.
QualityLevel Reached(uint64_t value, uint64_t count, uint64_t scale, int32_t nWarning, int32_t nCritical) {
  // count must be above 0, or every threshold that is on would be reached. Round trips summing to
  // 1000000 µs over 5 pings exactly reach 200 ms, as 200 * 1000 * 5 = 1000000.
  if (nCritical > 0 && value >= static_cast<uint64_t>(nCritical) * scale * count)
    return QualityLevel::critical;
  if (nWarning > 0 && value >= static_cast<uint64_t>(nWarning) * scale * count) return QualityLevel::warning;
  return QualityLevel::ok;
}

}  // namespace

QualityLevel CLinkQuality::Add(const Ping& ping, const TargetSide& side, bool bJudge) {
  m_bBuilt = true;
  const int64_t windowMs = static_cast<int64_t>(QUALITY_WINDOW_LIMITS.Clamp(side.nQualityWindowS)) * 1000;
  // Tested in 64 bits, because the slots' 32-bit times repeat after about 49.7 days and a ping
  // from before such a gap could look recent.
  if (m_nCount > 0 && ping.tMs - m_nNewestMs >= windowMs) {
    // Even the newest has left: so has every other.
    while (m_nCount > 0) DropOldest();
  }
  // Ages in 32 bits: the pings that remain are less than two windows old.
  const auto now = static_cast<uint32_t>(ping.tMs);
  // Unsigned subtraction gives the right age across a wrap: from 0xFFFFFF00 to 0x100 is 512 ms.
  while (m_nCount > 0 && now - m_slots[static_cast<size_t>(m_nFirst)].tMs >= static_cast<uint32_t>(windowMs))
    DropOldest();
  if (m_nCount == CAPACITY) DropOldest();

  int last = m_nFirst + m_nCount;
  if (last >= CAPACITY) last -= CAPACITY;
  Slot& slot = m_slots[static_cast<size_t>(last)];
  slot = {now, ping.nRttUs, NO_RTT, ping.bGood, ping.nPacketsSent, ping.nPacketsLost};
  if (HasRtt(ping)) {
    // In an empty window the slot before holds a ping that has already left, which must not form a
    // pair.
    if (m_nCount > 0) {
      const Slot& before = m_slots[static_cast<size_t>(last == 0 ? CAPACITY - 1 : last - 1)];
      if (HasRtt(before)) {
        slot.nPairUs =
            ping.nRttUs > before.nRttUs ? ping.nRttUs - before.nRttUs : before.nRttUs - ping.nRttUs;
        ++m_nPairs;
        m_nPairSumUs += slot.nPairUs;
      }
    }
    ++m_nRttCount;
    m_nRttSumUs += ping.nRttUs;
    m_nRttSquareSum += static_cast<uint64_t>(ping.nRttUs) * ping.nRttUs;
  }
  ++m_nCount;
  m_nNewestMs = ping.tMs;
  m_nPacketsSent += ping.nPacketsSent;
  m_nPacketsLost += ping.nPacketsLost;
  // Otherwise the last level stands, even if the window has just emptied.
  if (bJudge && m_nCount >= MIN_PINGS) Judge(ping.tMs, side);
  return m_level;
}

void CLinkQuality::DropOldest() {
  const Slot& old = m_slots[static_cast<size_t>(m_nFirst)];
  m_nPacketsSent -= old.nPacketsSent;
  m_nPacketsLost -= old.nPacketsLost;
  if (HasRtt(old)) {
    --m_nRttCount;
    m_nRttSumUs -= old.nRttUs;
    m_nRttSquareSum -= static_cast<uint64_t>(old.nRttUs) * old.nRttUs;
  }
  if (++m_nFirst == CAPACITY) m_nFirst = 0;
  --m_nCount;
  // The pair of the oldest ping and the next one leaves with it.
  if (m_nCount > 0) {
    Slot& next = m_slots[static_cast<size_t>(m_nFirst)];
    // Clearing the pair keeps m_nPairs equal to the number of slots that hold one; the oldest slot
    // never does.
    if (next.nPairUs != NO_RTT) {
      --m_nPairs;
      m_nPairSumUs -= next.nPairUs;
      next.nPairUs = NO_RTT;
    }
  }
}

// This also resets m_bBuilt, so IsBuilt is false until the next Add or MarkBuilt.
void CLinkQuality::Clear() { *this = CLinkQuality(); }

QualityLevel CLinkQuality::Measure(const TargetSide& side) const {
  // With a warning threshold of 20 %, 3 lost of 15 reach it: 300 >= 20 * 15.
  QualityLevel level =
      Reached(100 * m_nPacketsLost, m_nPacketsSent, 1, side.nWarnLossPercent, side.nCritLossPercent);
  if (m_nRttCount > 0) {
    level = std::max(level, Reached(m_nRttSumUs, static_cast<uint64_t>(m_nRttCount), 1000, side.nWarnRttMs,
                                    side.nCritRttMs));
  }
  if (m_nPairs > 0) {
    level = std::max(level, Reached(m_nPairSumUs, static_cast<uint64_t>(m_nPairs), 1000, side.nWarnJitterMs,
                                    side.nCritJitterMs));
  }
  return level;
}

void CLinkQuality::Judge(int64_t nowMs, const TargetSide& side) {
  // Also true when nothing was sent, so Measure never sees a packet count of 0. The level drops
  // here without the hold.
  if (m_nPacketsLost >= m_nPacketsSent) {
    // Nothing answered: a failure, not a poor link.
    m_level = QualityLevel::ok;
    m_belowSinceMs.fill(NEVER);
    return;
  }
  const QualityLevel measured = Measure(side);
  for (int level = 1; level < NUM_LEVELS; ++level) {
    int64_t& since = m_belowSinceMs[static_cast<size_t>(level)];
    if (static_cast<int>(measured) >= level) {
      since = NEVER;
    } else if (since == NEVER) {
      since = nowMs;
    }
  }
  if (measured >= m_level) {
    m_level = measured;
    return;
  }
  const int64_t holdMs = static_cast<int64_t>(QUALITY_WINDOW_LIMITS.Clamp(side.nQualityWindowS)) * 1000 / 2;
  // Each level has its own start time, set above whenever measured is below it, so NEVER is not
  // subtracted here. With a 300 s window the hold is 150 s: figures below critical for 160 s but
  // below warning for only 20 s bring critical down to warning, no further.
  while (m_level > measured && nowMs - m_belowSinceMs[static_cast<size_t>(m_level)] >= holdMs)
    m_level = static_cast<QualityLevel>(static_cast<int>(m_level) - 1);
}

double CLinkQuality::LossRatio() const {
  if (m_nPacketsSent == 0) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(m_nPacketsLost) / static_cast<double>(m_nPacketsSent);
}

double CLinkQuality::MeanRttUs() const {
  if (m_nRttCount == 0) return -1;
  return static_cast<double>(m_nRttSumUs) / m_nRttCount;
}

double CLinkQuality::JitterUs() const {
  if (m_nPairs == 0) return -1;
  return static_cast<double>(m_nPairSumUs) / m_nPairs;
}

double CLinkQuality::MdevUs() const {
  if (m_nRttCount == 0) return -1;
  // From the exact sums; long double keeps the difference of two large
  // numbers from losing the spread of a long, steady round trip.
  const long double n = m_nRttCount;
  const long double mean = static_cast<long double>(m_nRttSumUs) / n;
  const long double variance = static_cast<long double>(m_nRttSquareSum) / n - mean * mean;
  // Rounding can leave the variance of equal round trips slightly below 0, where sqrt would give
  // NaN.
  return variance > 0 ? static_cast<double>(std::sqrt(variance)) : 0.0;
}

int64_t CLinkQuality::PercentileUs(int p) const {
  if (m_nRttCount == 0) return -1;
  p = std::clamp(p, 1, 100);
  std::array<uint32_t, CAPACITY> rtts;
  int n = 0;
  for (int k = 0; k < m_nCount; ++k) {
    const Slot& slot = m_slots[static_cast<size_t>((m_nFirst + k) % CAPACITY)];
    if (HasRtt(slot)) rtts[static_cast<size_t>(n++)] = slot.nRttUs;
  }
  // For p = 95 and n = 20 this is 1999 / 100 = 19; p of at least 1 keeps the rank at 1 or more.
  const int rank = (p * n + 99) / 100;  // 1-based, rounded up
  auto* const nth = rtts.begin() + (rank - 1);
  std::nth_element(rtts.begin(), nth, rtts.begin() + n);
  return *nth;
}
