// Cost of painting a graph window's image against one plain scan of the
// same history, with the drawing of the columns alone as the other part of
// the budget: a paint should cost at most 3 scans plus the drawing, and grow
// linearly with entries and with columns.  Both kinds of paint, the average
// line and the round-trip band (its axis labels and loss legend included),
// are also set against a floor: the same scan with the line's pixels
// written straight into the image's memory.  The band should cost at most
// twice that floor.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchTimes.h"
#include "engine/Clock.h"
#include "engine/target/SliceDistribution.h"
#include "engine/target/Target.h"
#include "ui/graph/GraphColors.h"
#include "ui/graph/GraphPainter.h"
#include "ui/graph/GraphViewModel.h"

namespace {

constexpr int HEIGHT = 600;
constexpr int REPETITIONS = 7;
constexpr int32_t T0 = 1700000000;

GraphColors DefaultColors() {
  GraphColors colors{};
  for (size_t i = 0; i < colors.size(); ++i) colors[i] = GRAPH_COLOR_SLOTS[i].crDefault;
  return colors;
}

// A ring of `entries` entries (a full one has wrapped): a ping every 10 s
// with bad pings, Stop and Run mixed in; the good pings keep microseconds.
std::unique_ptr<CTarget> MakeTarget(int entries) {
  auto target = std::make_unique<CTarget>(MachineClock());
  const int first = entries == HISTORY_SIZE ? 40000 : 0;
  for (int k = 0; k < entries; ++k) {
    HistoryEntry& entry = target->m_history[static_cast<size_t>((first + k) % HISTORY_SIZE)];
    const int32_t t = T0 + 10 * k;
    if (k % 997 == 0) {
      entry = {EVENT_STOP, t, 0};
    } else if (k % 997 == 1) {
      entry = {EVENT_RUN, t, 0};
    } else if (k % 53 == 0) {
      entry = {EVENT_BAD_PING, t, 1};
    } else {
      const int ms = 15 + k % 90;
      entry = {EVENT_GOOD_PING, t, static_cast<uint16_t>(ms)};
      target->m_historyUs[static_cast<size_t>((first + k) % HISTORY_SIZE)] =
          static_cast<uint32_t>(ms * 1000 + (k * 37) % 1000);
    }
  }
  target->m_nHistoryPos = (first + entries) % HISTORY_SIZE;
  target->m_bHistoryWrapped = entries == HISTORY_SIZE;
  return target;
}

// A full ring of a jittery link: the same events as MakeTarget, but each
// good ping's round trip drawn at random from 5 to 300 ms, so that no slice
// comes presorted.
std::unique_ptr<CTarget> MakeJitteryTarget() {
  auto target = MakeTarget(HISTORY_SIZE);
  std::mt19937 random(5);
  std::uniform_int_distribution<uint32_t> us(5000, 300000);
  for (int i = 0; i < HISTORY_SIZE; ++i) {
    HistoryEntry& entry = target->m_history[static_cast<size_t>(i)];
    if (entry.wEvent != EVENT_GOOD_PING) continue;
    const uint32_t rtt = us(random);
    entry.wValue = static_cast<uint16_t>(rtt / 1000);
    target->m_historyUs[static_cast<size_t>(i)] = rtt;
  }
  return target;
}

// The whole history in view, as View All shows it.
GraphPaintView ViewAllOf(const CTarget& target, bool bBand = false) {
  return {target.GetOldestTime(), int64_t{target.GetNewestTime()} - target.GetOldestTime(), 2, bBand};
}

// One pass over the ring in time order, adding up what the slices would.
void BM_PlainScan(benchmark::State& state) {
  auto target = MakeTarget(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    uint64_t sum = 0;
    int32_t good = 0;
    int32_t i = target->OldestIndex();
    const int32_t newest = target->NewestIndex();
    for (;;) {
      const HistoryEntry& entry = target->m_history[static_cast<size_t>(i)];
      if (entry.wEvent == EVENT_GOOD_PING) {
        sum += entry.wValue;
        ++good;
      }
      if (i == newest) break;
      i = i + 1 == HISTORY_SIZE ? 0 : i + 1;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(good);
  }
}
BENCHMARK(BM_PlainScan)->Arg(HISTORY_SIZE)->Arg(10000)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true);

// The slice scan alone, as a paint runs it: one slice per column.
void BM_SliceScan(benchmark::State& state) {
  auto target = MakeTarget(static_cast<int>(state.range(0)));
  const auto width = static_cast<int>(state.range(1));
  const GraphPaintView view = ViewAllOf(*target);
  const double perColumn = static_cast<double>(view.nSpan) / width;
  for (auto _ : state) {
    for (int c = 0; c < width; ++c) {
      SliceStats slice;
      slice.tStart = static_cast<int32_t>(view.tLeft + static_cast<int64_t>(c * perColumn));
      slice.tEnd = slice.tStart + static_cast<int32_t>(perColumn);
      benchmark::DoNotOptimize(target->AggregateSlice(slice, c != 0));
    }
  }
}
BENCHMARK(BM_SliceScan)
    ->Args({HISTORY_SIZE, 1920})
    ->Args({10000, 1920})
    ->Args({HISTORY_SIZE, 960})
    ->Repetitions(REPETITIONS)
    ->ReportAggregatesOnly(true);

// The slice scan of a band paint: the same scan, each slice's round trips
// collected, sorted and reduced to its median, bands and loss class.
void BM_DistributionScan(benchmark::State& state) {
  auto target = MakeTarget(static_cast<int>(state.range(0)));
  const auto width = static_cast<int>(state.range(1));
  const GraphPaintView view = ViewAllOf(*target);
  const double perColumn = static_cast<double>(view.nSpan) / width;
  SliceDistribution distribution;
  for (auto _ : state) {
    for (int c = 0; c < width; ++c) {
      SliceStats slice;
      slice.tStart = static_cast<int32_t>(view.tLeft + static_cast<int64_t>(c * perColumn));
      slice.tEnd = slice.tStart + static_cast<int32_t>(perColumn);
      AggregateSliceDistribution(*target, slice, c != 0, distribution);
      benchmark::DoNotOptimize(distribution.MedianUs());
    }
  }
}
BENCHMARK(BM_DistributionScan)
    ->Args({HISTORY_SIZE, 1920})
    ->Repetitions(REPETITIONS)
    ->ReportAggregatesOnly(true);

// The whole paint with the average line: background, one scan, every
// column and the grid, by a painter kept from paint to paint as the
// window keeps its own.
void BM_Paint(benchmark::State& state) {
  const auto entries = static_cast<int>(state.range(0));
  const auto width = static_cast<int>(state.range(1));
  auto target = MakeTarget(entries);
  const GraphColors colors = DefaultColors();
  QImage image = NewGraphImage({width, HEIGHT});  // as the window makes it
  const GraphPaintView view = ViewAllOf(*target);
  GraphPainter painter;
  for (auto _ : state) {
    painter.Paint(image, *target, view, colors);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_Paint)
    ->Args({HISTORY_SIZE, 1920})
    ->Args({10000, 1920})
    ->Args({HISTORY_SIZE, 960})
    ->Repetitions(REPETITIONS)
    ->ReportAggregatesOnly(true);

// The whole paint with the round-trip band: background, one scan with the
// distribution of every slice, the axis, bands, grid, medians and bad-ping
// marks, and the axis labels and the loss legend drawn over the image as
// the window draws them over it on the screen.
void BM_PaintBand(benchmark::State& state) {
  const auto entries = static_cast<int>(state.range(0));
  const auto width = static_cast<int>(state.range(1));
  auto target = MakeTarget(entries);
  const GraphColors colors = DefaultColors();
  QImage image = NewGraphImage({width, HEIGHT});
  const GraphPaintView view = ViewAllOf(*target, true);
  GraphPainter painter;
  for (auto _ : state) {
    const GraphOverlay& overlay = painter.Paint(image, *target, view, colors);
    QPainter text(&image);
    DrawGraphOverlay(text, overlay, colors, image.size());
    text.end();
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_PaintBand)
    ->Args({HISTORY_SIZE, 1920})
    ->Args({10000, 1920})
    ->Args({HISTORY_SIZE, 960})
    ->Repetitions(REPETITIONS)
    ->ReportAggregatesOnly(true);

// The same band paint of a jittery link (MakeJitteryTarget), whose slices
// cost their sort the most.
void BM_PaintBandJittery(benchmark::State& state) {
  const auto width = static_cast<int>(state.range(0));
  auto target = MakeJitteryTarget();
  const GraphColors colors = DefaultColors();
  QImage image = NewGraphImage({width, HEIGHT});
  const GraphPaintView view = ViewAllOf(*target, true);
  GraphPainter painter;
  for (auto _ : state) {
    const GraphOverlay& overlay = painter.Paint(image, *target, view, colors);
    QPainter text(&image);
    DrawGraphOverlay(text, overlay, colors, image.size());
    text.end();
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_PaintBandJittery)->Arg(1920)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true);

// The drawing alone: the same columns as a full paint, their slices computed
// beforehand.
void BM_DrawColumns(benchmark::State& state) {
  const auto width = static_cast<int>(state.range(1));
  auto target = MakeTarget(static_cast<int>(state.range(0)));
  const GraphColors colors = DefaultColors();
  const GraphPaintView view = ViewAllOf(*target);
  std::vector<SliceStats> slices(static_cast<size_t>(width));
  const double perColumn = static_cast<double>(view.nSpan) / width;
  for (int c = 0; c < width; ++c) {
    SliceStats& slice = slices[static_cast<size_t>(c)];
    slice.tStart = static_cast<int32_t>(view.tLeft + static_cast<int64_t>(c * perColumn));
    slice.tEnd = slice.tStart + static_cast<int32_t>(perColumn);
    target->AggregateSlice(slice, c != 0);
  }
  QImage image = NewGraphImage({width, HEIGHT});
  for (auto _ : state) {
    image.fill(ColorOf(colors[GC_BACKGROUND]));
    GraphColumnPainter columns(colors, image, view.nYDivisor);
    for (int c = 0; c < width; ++c) columns.AddColumn(c, slices[static_cast<size_t>(c)]);
    columns.DrawGrid();
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_DrawColumns)
    ->Args({HISTORY_SIZE, 1920})
    ->Args({10000, 1920})
    ->Args({HISTORY_SIZE, 960})
    ->Repetitions(REPETITIONS)
    ->ReportAggregatesOnly(true);

// The floor of a paint: the same slice scan, and every pixel of the
// average line's bars written straight into the image's memory in the
// simplest way (no painter, no pens, no distribution), the background and a
// solid grid included.  What a paint costs beyond this is the price of its
// drawing and, for the band, of the distributions.
void BM_DirectPixelFloor(benchmark::State& state) {
  const auto entries = static_cast<int>(state.range(0));
  const auto width = static_cast<int>(state.range(1));
  auto target = MakeTarget(entries);
  const GraphColors colors = DefaultColors();
  QImage image(width, HEIGHT, QImage::Format_RGB32);
  const GraphPaintView view = ViewAllOf(*target);
  const double perColumn = static_cast<double>(view.nSpan) / width;
  const QRgb background = ColorOf(colors[GC_BACKGROUND]).rgb();
  const QRgb good = ColorOf(colors[GC_GOOD_PING]).rgb();
  const QRgb bad = ColorOf(colors[GC_BAD_PING]).rgb();
  const QRgb grid = ColorOf(colors[GC_GRID]).rgb();
  std::array<QRgb, 7> events{};
  for (size_t slot = 0; slot < events.size(); ++slot) events[slot] = ColorOf(colors[slot]).rgb();
  const auto stride = static_cast<size_t>(image.bytesPerLine() / 4);
  const int yBase = HEIGHT - EVENT_BAR_HEIGHT;
  for (auto _ : state) {
    auto* pixels = reinterpret_cast<QRgb*>(image.bits());
    std::fill(pixels, pixels + stride * HEIGHT, background);
    auto column = [&](int x, int yFrom, int yTo, QRgb colour) {
      for (int y = std::max(yTo, 0); y < yFrom; ++y)
        pixels[static_cast<size_t>(y) * stride + static_cast<size_t>(x)] = colour;
    };
    for (int c = 0; c < width; ++c) {
      SliceStats slice;
      slice.tStart = static_cast<int32_t>(view.tLeft + static_cast<int64_t>(c * perColumn));
      slice.tEnd = slice.tStart + static_cast<int32_t>(perColumn);
      target->AggregateSlice(slice, c != 0);
      const size_t slot =
          slice.nTopEvent > 0 && slice.nTopEvent <= GC_STOP ? static_cast<size_t>(slice.nTopEvent) : 0;
      column(c, HEIGHT, yBase, events[slot]);
      int yEnd = yBase;
      if (slice.nGood > 0) {
        yEnd = std::max(yBase - slice.nAvgMs / view.nYDivisor, PING_AREA_TOP);
        column(c, yBase, yEnd, good);
      }
      if (slice.nBad > 0) column(c, yEnd, yEnd - BAD_PING_TIP, bad);
    }
    for (int y = yBase - GRID_STEP_MS / view.nYDivisor; y > 0; y -= GRID_STEP_MS / view.nYDivisor)
      std::fill(pixels + static_cast<size_t>(y) * stride, pixels + static_cast<size_t>(y) * stride + width,
                grid);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_DirectPixelFloor)
    ->Args({HISTORY_SIZE, 1920})
    ->Args({10000, 1920})
    ->Args({HISTORY_SIZE, 960})
    ->Repetitions(REPETITIONS)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The repetitions of all benchmarks run in random order, so that a paint
  // and the floor it is set against meet the same load of the machine;
  // --benchmark_enable_random_interleaving=false runs them one after another.
  std::vector<char*> options(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  options.insert(options.begin() + 1, interleave.data());
  int nOptions = static_cast<int>(options.size());
  benchmark::Initialize(&nOptions, options.data());
  // The drawing dominates a paint, so single runs are too noisy to tell the
  // scan's share: the ratios use the median CPU time of repeated runs.
  BenchTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double scan = reporter.CpuNs("BM_PlainScan/100000");
  const double scanTenth = reporter.CpuNs("BM_PlainScan/10000");
  struct Case {
    const char* name;
    const char* paint;
    const char* draw;
    double scan;
  };
  const Case cases[] = {
      {"100000 entries, 1920 columns", "BM_Paint/100000/1920", "BM_DrawColumns/100000/1920", scan},
      {"10000 entries,  1920 columns", "BM_Paint/10000/1920", "BM_DrawColumns/10000/1920", scanTenth},
      {"100000 entries,  960 columns", "BM_Paint/100000/960", "BM_DrawColumns/100000/960", scan},
  };
  std::printf("\nRatios (same run)        paint/scan  paint/(3 scans + drawing)  (paint - drawing)/scan\n");
  for (const Case& c : cases) {
    const double paint = reporter.CpuNs(c.paint);
    const double draw = reporter.CpuNs(c.draw);
    if (paint <= 0 || draw <= 0 || c.scan <= 0) continue;
    std::printf("  %s  %8.2f  %16.2f (goal <= 1)  %14.2f\n", c.name, paint / c.scan,
                paint / (3 * c.scan + draw), (paint - draw) / c.scan);
  }
  std::printf("\nAgainst the direct-pixel floor (same scan, pixels written straight into memory)\n");
  for (const char* args : {"/100000/1920", "/10000/1920", "/100000/960"}) {
    reporter.PrintRatio(std::string("line paint / floor") + args, std::string("BM_Paint") + args,
                        std::string("BM_DirectPixelFloor") + args, 0, true);
  }
  for (const char* args : {"/100000/1920", "/10000/1920", "/100000/960"}) {
    // The goal holds for the full ring over a wide window; the others show how it grows.
    reporter.PrintRatio(std::string("band paint / floor") + args, std::string("BM_PaintBand") + args,
                        std::string("BM_DirectPixelFloor") + args,
                        std::string(args) == "/100000/1920" ? 2.0 : 0, true);
  }
  reporter.PrintRatio("band paint of a jittery link / floor/100000/1920", "BM_PaintBandJittery/1920",
                      "BM_DirectPixelFloor/100000/1920", 0, true);
  reporter.PrintRatio("distribution scan / slice scan, 100000 entries", "BM_DistributionScan/100000/1920",
                      "BM_SliceScan/100000/1920", 0, true);
  const double full = reporter.CpuNs("BM_Paint/100000/1920");
  const double sliceScan = reporter.CpuNs("BM_SliceScan/100000/1920");
  if (full > 0 && sliceScan > 0 && scan > 0) {
    std::printf("\nGrowth (same run)\n");
    std::printf("  slice scan of a paint / plain scan, 100000 entries  %6.2f (goal <= 3)\n",
                sliceScan / scan);
    std::printf("  slice scan 10000 / 100000 entries (1920 columns)    %6.2f\n",
                reporter.CpuNs("BM_SliceScan/10000/1920") / sliceScan);
    std::printf("  slice scan 960 / 1920 columns (100000 entries)      %6.2f\n",
                reporter.CpuNs("BM_SliceScan/100000/960") / sliceScan);
    std::printf("  drawing 960 / 1920 columns                          %6.2f\n",
                reporter.CpuNs("BM_DrawColumns/100000/960") / reporter.CpuNs("BM_DrawColumns/100000/1920"));
    std::printf("  paint 10000 / 100000 entries (1920 columns)         %6.2f\n",
                reporter.CpuNs("BM_Paint/10000/1920") / full);
    std::printf("  paint 960 / 1920 columns (100000 entries)           %6.2f\n",
                reporter.CpuNs("BM_Paint/100000/960") / full);
    std::printf("  plain scan 10000 / 100000 entries                   %6.2f\n", scanTenth / scan);
  }
  benchmark::Shutdown();
  return 0;
}
