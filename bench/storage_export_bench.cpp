// Cost of exporting a full history ring (100000 entries) as CSV against
// writing the same bytes without any formatting, in the same run.  The
// export formats the text and saves it atomically (temporary file, write,
// sync, rename); its baselines write the finished bytes with stdio's
// buffered writes, once without and once with an fsync.  The goal is at
// most 3 times the baseline that puts the bytes on disk as the export does,
// and formatting alone is shown against the buffered write without sync.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/BenchTimes.h"
#include "engine/Clock.h"
#include "engine/export/HistoryCsv.h"
#include "engine/target/Target.h"
#include "storage/CsvExport.h"

namespace {

// A wrapped ring of good and bad pings and some control events, ten seconds
// apart, so that every kind of row is formatted.
std::unique_ptr<CTarget> FullTarget() {
  auto t = std::make_unique<CTarget>(MachineClock());
  t->m_strFileName = "127_0_0_1.qtf";
  t->m_bHistoryWrapped = true;
  t->m_nHistoryPos = 12345;
  for (int i = 0; i < HISTORY_SIZE; ++i) {
    const uint16_t event = i % 50 == 0 ? EVENT_RUN : (i % 7 == 0 ? EVENT_BAD_PING : EVENT_GOOD_PING);
    const uint16_t value = static_cast<uint16_t>(event == EVENT_BAD_PING ? int{PING_TIMEOUT} : i % 300);
    t->m_history[static_cast<size_t>(i)] = {event, 1700000000 + i * 10, value};
  }
  return t;
}

struct Workspace {
  Workspace() : target(FullTarget()) { AppendHistoryCsv(bytes, *target, HistorySpan{}, MachineClock()); }
  std::string Path(const char* name) const { return dir.path().toStdString() + "/" + name; }

  QTemporaryDir dir;
  std::unique_ptr<CTarget> target;
  std::string bytes;  // the export's text
};

Workspace& Space() {
  static Workspace* const p = new Workspace();
  return *p;
}

void BufferedWrite(const std::string& path, const std::string& bytes, bool bSync) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  if (bSync && (std::fflush(f) != 0 || fsync(fileno(f)) != 0)) std::abort();
  std::fclose(f);
}

void BM_BufferedWrite(benchmark::State& state) {
  Workspace& w = Space();
  for (auto _ : state) BufferedWrite(w.Path("plain.csv"), w.bytes, false);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.bytes.size()));
}
BENCHMARK(BM_BufferedWrite)->Unit(benchmark::kMillisecond);

void BM_BufferedWriteSync(benchmark::State& state) {
  Workspace& w = Space();
  for (auto _ : state) BufferedWrite(w.Path("plain.csv"), w.bytes, true);
}
BENCHMARK(BM_BufferedWriteSync)->Unit(benchmark::kMillisecond);

// Formatting and the same buffered write, without the sync.
void BM_FormatAndBufferedWrite(benchmark::State& state) {
  Workspace& w = Space();
  for (auto _ : state) {
    std::string text;
    AppendHistoryCsv(text, *w.target, HistorySpan{}, MachineClock());
    BufferedWrite(w.Path("formatted.csv"), text, false);
  }
}
BENCHMARK(BM_FormatAndBufferedWrite)->Unit(benchmark::kMillisecond);

// What the export commands do.
void BM_WriteHistoryCsvFile(benchmark::State& state) {
  Workspace& w = Space();
  std::string error;
  for (auto _ : state) {
    if (!WriteHistoryCsvFile(w.Path("export.csv"), *w.target, HistorySpan{}, MachineClock(), error))
      state.SkipWithError("write");
  }
}
BENCHMARK(BM_WriteHistoryCsvFile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("A full ring exports as %zu bytes.\n", Space().bytes.size());
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  std::printf("\nRatios to their baselines (same run)\n");
  times.PrintRatio("WriteHistoryCsvFile / BufferedWriteSync", "BM_WriteHistoryCsvFile",
                   "BM_BufferedWriteSync", 3);
  times.PrintRatio("FormatAndBufferedWrite / BufferedWrite", "BM_FormatAndBufferedWrite", "BM_BufferedWrite",
                   3);
  benchmark::Shutdown();
  return 0;
}
