#include "engine/target/SliceDistribution.h"

#include <algorithm>

#include "engine/target/Target.h"

LossClass LossClassOf(int32_t nGood, int32_t nLost) {
  const int64_t total = int64_t{nGood} + nLost;
  if (nLost <= 0 || total <= 0) return LOSS_NONE;
  if (nGood <= 0) return LOSS_ALL;
  // lost / total <= bound / 100, without division.
  const int64_t lost100 = int64_t{nLost} * 100;
  struct Step {
    int64_t nPercent;
    LossClass eClass;
  };
  static constexpr Step STEPS[] = {
      {5, LOSS_UP_TO_5}, {10, LOSS_UP_TO_10}, {15, LOSS_UP_TO_15}, {25, LOSS_UP_TO_25}, {50, LOSS_UP_TO_50}};
  for (const Step& step : STEPS) {
    if (lost100 <= step.nPercent * total) return step.eClass;
  }
  return LOSS_BELOW_100;
}

uint32_t PercentileOf(const uint32_t* pSorted, size_t n, int p) {
  if (n == 0) return 0;
  p = std::clamp(p, 0, 100);
  // Position p * (n - 1) / 100 as a whole rank and a fraction in hundredths.
  const uint64_t position = static_cast<uint64_t>(p) * (n - 1);
  const size_t rank = static_cast<size_t>(position / 100);
  const uint64_t fraction = position % 100;
  if (fraction == 0) return pSorted[rank];
  const uint64_t below = pSorted[rank];
  const uint64_t above = pSorted[rank + 1];
  return static_cast<uint32_t>((below * (100 - fraction) + above * fraction + 50) / 100);
}

void SliceDistribution::Clear() {
  m_rttUs.clear();
  m_nLost = 0;
  m_nMedianUs = 0;
  m_nBands = 0;
  m_eLoss = LOSS_NONE;
}

void SliceDistribution::Finish() {
  // Round trips often rise for a while (a queue filling up) and drop: where
  // they come as at most two rising runs, one merge sorts them.
  size_t nFalls = 0;
  size_t nLastFall = 0;
  for (size_t i = 1; i < m_rttUs.size(); ++i) {
    if (m_rttUs[i] < m_rttUs[i - 1]) {
      ++nFalls;
      nLastFall = i;
    }
  }
  if (nFalls == 1) {
    m_merged.resize(m_rttUs.size());
    const auto split = m_rttUs.begin() + static_cast<std::ptrdiff_t>(nLastFall);
    std::merge(m_rttUs.begin(), split, split, m_rttUs.end(), m_merged.begin());
    m_rttUs.swap(m_merged);
  } else if (nFalls > 1) {
    std::sort(m_rttUs.begin(), m_rttUs.end());
  }
  const size_t n = m_rttUs.size();
  const uint32_t* sorted = m_rttUs.data();
  m_nMedianUs = PercentileOf(sorted, n, 50);
  m_nBands = 0;
  if (n > static_cast<size_t>(BAND_PAIRS_MAX_PINGS)) {
    m_bands[0] = {PercentileOf(sorted, n, 10), PercentileOf(sorted, n, 90)};
    m_bands[1] = {PercentileOf(sorted, n, 25), PercentileOf(sorted, n, 75)};
    m_nBands = 2;
  } else if (n >= static_cast<size_t>(BAND_MIN_PINGS)) {
    m_nBands = static_cast<int>(n / 2);
    for (size_t i = 0; i < n / 2; ++i) m_bands[i] = {sorted[i], sorted[n - 1 - i]};
  }
  m_eLoss = LossClassOf(Good(), m_nLost);
}

double SliceDistribution::LossPercent() const {
  const int64_t total = int64_t{Good()} + m_nLost;
  return total > 0 ? 100.0 * m_nLost / static_cast<double>(total) : 0.0;
}

int32_t AggregateSliceDistribution(CTarget& target, SliceStats& slice, bool bContinue,
                                   SliceDistribution& out) {
  out.Clear();
  // The scan of CTarget::AggregateSlice, step for step, with each good
  // ping's round trip collected on the way (slice_distribution_test holds
  // the two to the same counts).
  const int32_t tStart = slice.tStart;
  const int32_t tEnd = slice.tEnd;
  int32_t nGood = slice.nGood;
  int32_t nBad = slice.nBad;
  int32_t nTopEvent = slice.nTopEvent;
  // 64 bits: a slice may hold up to 100000 pings of up to 65535 ms each.
  uint64_t sumMs = 0;
  const auto roundTripUs = [&target](int32_t index) {
    const uint32_t us = target.m_historyUs[static_cast<size_t>(index)];
    return us != RTT_US_UNKNOWN ? us : uint32_t{target.m_history[static_cast<size_t>(index)].wValue} * 1000U;
  };
  if (!target.m_times.IsInTimeOrder(target.m_history, target.m_nHistoryPos, target.m_bHistoryWrapped)) {
    // Times that step back: each rising run is followed on its own.
    target.m_times.ScanSlice(target.m_history, target.m_nHistoryPos, target.m_bHistoryWrapped, tStart, tEnd,
                             bContinue, target.m_nScanCursor, nGood, sumMs, nBad, nTopEvent,
                             [&](int32_t index) { out.AddGood(roundTripUs(index)); });
  } else {
    const int32_t newest = target.NewestIndex();
    int32_t i = bContinue ? target.m_nScanCursor : target.OldestIndex();
    for (;;) {
      const HistoryEntry& entry = target.m_history[static_cast<size_t>(i)];
      if (entry.tTime > tEnd) break;
      if (entry.tTime >= tStart) {
        CountHistoryEntry(entry, nGood, sumMs, nBad, nTopEvent);
        if (entry.wEvent == EVENT_GOOD_PING) out.AddGood(roundTripUs(i));
      }
      if (i == newest) break;
      i = i + 1 == HISTORY_SIZE ? 0 : i + 1;
    }
    target.m_nScanCursor = i;
  }
  out.AddLost(nBad - slice.nBad);
  slice.nGood = nGood;
  slice.nBad = nBad;
  slice.nTopEvent = nTopEvent;
  out.Finish();
  if (nGood == 0) return 0;
  const uint64_t average = std::clamp<uint64_t>(sumMs / static_cast<uint64_t>(nGood), 2, 32767);
  slice.nAvgMs = static_cast<int32_t>(average);
  return slice.nAvgMs;
}
