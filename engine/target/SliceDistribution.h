#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class CTarget;
struct SliceStats;

// How much of a slice's pings were lost, in the steps the graph colours its
// median by.  Each class holds the losses above the previous class's bound
// up to its own.
enum LossClass : int {
  LOSS_NONE = 0,       // no ping lost
  LOSS_UP_TO_5 = 1,    // at most 5 %
  LOSS_UP_TO_10 = 2,   // at most 10 %
  LOSS_UP_TO_15 = 3,   // at most 15 %
  LOSS_UP_TO_25 = 4,   // at most 25 %
  LOSS_UP_TO_50 = 5,   // at most 50 %
  LOSS_BELOW_100 = 6,  // some answered
  LOSS_ALL = 7,        // none answered
};
constexpr int LOSS_CLASS_COUNT = 8;

// The class of nLost lost pings out of nGood + nLost (at least one ping).
// Decided in whole numbers, so that a share exactly on a bound (1 of 20 is
// 5 %) belongs to the lower class.
LossClass LossClassOf(int32_t nGood, int32_t nLost);

// With fewer good pings than this a slice shows its median alone.
constexpr int BAND_MIN_PINGS = 3;
// Up to this many good pings, a slice's band pairs its i-th fastest round
// trip with its i-th slowest; above it, the band is p10-p90 and p25-p75.
constexpr int BAND_PAIRS_MAX_PINGS = 20;
// Most bands one slice can have.
constexpr int MAX_BANDS = BAND_PAIRS_MAX_PINGS / 2;

// One band of a slice: the round trips from nLowUs to nHighUs, microseconds.
struct RttBand {
  uint32_t nLowUs = 0;
  uint32_t nHighUs = 0;
};

// The good round trips of one slice and its lost pings, and what the graph
// draws of them: the median, the bands around it and the loss class.
// Meant to be reused from slice to slice: Clear keeps the memory.
class SliceDistribution {
 public:
  void Clear();
  void AddGood(uint32_t nRttUs) { m_rttUs.push_back(nRttUs); }
  void AddLost(int32_t nLost) { m_nLost += nLost; }
  // Sorts the round trips and works out the median, the bands and the loss
  // class from them.  Call once after the last Add.
  void Finish();

  // The good round trips, microseconds, fastest first (after Finish).
  const std::vector<uint32_t>& RoundTripsUs() const { return m_rttUs; }
  int32_t Good() const { return static_cast<int32_t>(m_rttUs.size()); }
  int32_t Lost() const { return m_nLost; }
  bool HasPings() const { return Good() + m_nLost > 0; }
  // The median round trip, microseconds; 0 without good pings.
  uint32_t MedianUs() const { return m_nMedianUs; }
  // Bands from the outermost (index 0) inwards, each inside the one before.
  // None with fewer than BAND_MIN_PINGS good pings.
  int BandCount() const { return m_nBands; }
  const RttBand& Band(int index) const { return m_bands[static_cast<size_t>(index)]; }
  // Lost share in percent (0 without pings).
  double LossPercent() const;
  // Only meaningful when HasPings().
  LossClass Loss() const { return m_eLoss; }

 private:
  std::vector<uint32_t> m_rttUs;
  std::vector<uint32_t> m_merged;  // Finish's scratch
  int32_t m_nLost = 0;
  uint32_t m_nMedianUs = 0;
  int m_nBands = 0;
  std::array<RttBand, MAX_BANDS> m_bands{};
  LossClass m_eLoss = LOSS_NONE;
};

// Percentile p (0..100) of n round trips sorted fastest first: linear
// between the two closest ranks, position p / 100 * (n - 1), rounded to
// the nearest microsecond.  The 50th is the median.  n must be above 0.
uint32_t PercentileOf(const uint32_t* pSorted, size_t n, int p);

// CTarget::AggregateSlice with the slice's distribution collected on the
// way into `out` (cleared first, finished after): the same scan, the same
// counts and cursor, and besides them each good ping's round trip, in
// microseconds where the ring keeps them and from its whole milliseconds
// otherwise, and the slice's bad pings as lost.  Returns slice.nAvgMs.  A
// paint calls it instead of AggregateSlice, so the ring is still scanned
// once per paint.
int32_t AggregateSliceDistribution(CTarget& target, SliceStats& slice, bool bContinue,
                                   SliceDistribution& out);
