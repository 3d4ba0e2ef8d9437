// Cost of an availability report over a year of hourly records for a full
// group (32 targets, 8760 records each), against baselines that do the
// same reading and only sum one field of every record, in the same run:
//   - from records in memory: BuildAvailabilityReport (figures, outages,
//     percentiles, the heatmaps of every target and of the group) against
//     a loop that adds up each record's monitored time;
//   - from the hourly files (read from the page cache, checksums checked,
//     side by side on the machine's cores as --report reads them): the same
//     report against the same reading and the same sum;
//   - from the group file, the target files and their hourly files, as
//     --report reads them, against the same reading and the same sum.
// The goal is a report in under 50 ms; the ratios show what the report
// adds to the reading it cannot do without.  Writing the report's CSV and
// HTML page is measured on its own.

#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchTimes.h"
#include "engine/Clock.h"
#include "engine/report/AvailabilityReport.h"
#include "engine/report/ReportCsv.h"
#include "engine/report/ReportHtml.h"
#include "engine/target/Target.h"
#include "storage/AggregateFile.h"
#include "storage/GroupFile.h"
#include "storage/ReadInParallel.h"
#include "storage/TargetFile.h"

namespace {

constexpr int GROUP_SIZE = 32;
constexpr int DAYS = 365;
constexpr int HOURS = DAYS * 24;

// A year of hours from 2023-01-01 00:00 UTC for target n: pings every 10 s
// with round trips of a few milliseconds, an outage now and then, some
// hours of maintenance and nights when nothing was monitored.
std::vector<HourRecord> YearOf(int n) {
  std::vector<HourRecord> records;
  records.reserve(HOURS);
  uint32_t seed = 2166136261U ^ static_cast<uint32_t>(n);
  const auto next = [&seed] {
    seed = seed * 1664525U + 1013904223U;
    return seed >> 8;
  };
  for (int h = 0; h < HOURS; ++h) {
    if (next() % 50 == 0) continue;  // not monitored
    HourRecord r;
    r.tStart = 1672531200 + int64_t{h} * 3600;
    r.nMonitoredMs = HOUR_MS;
    r.nPacketsSent = 360;
    if (next() % 97 == 0) {
      r.nFailureMs = (next() % 3600) * 1000;
      r.nOutagesBegun = 1;
      r.nInnerMs = r.nFailureMs;
      r.nPacketsLost = r.nFailureMs / 10000;
    }
    if (next() % 500 == 0) r.nMaintenanceMs = HOUR_MS;
    uint32_t nLeft = 360 - r.nPacketsLost;
    r.nRttCount = nLeft;
    for (int b = 6; b < 14 && nLeft > 0; ++b) {
      const uint32_t n2 = b == 13 ? nLeft : std::min<uint32_t>(nLeft, next() % 120);
      r.rtt[static_cast<size_t>(b)] = static_cast<uint16_t>(n2);
      r.nRttSumUs += uint64_t{n2} * RttBucketLowUs(b);
      nLeft -= n2;
    }
    records.push_back(r);
  }
  return records;
}

struct Workspace {
  Workspace() {
    const LocalDate first{2023, 1, 1};
    period = MakeReportPeriod(first, AddDays(first, DAYS - 1), MachineClock());
    for (int i = 0; i < GROUP_SIZE; ++i) {
      ReportSource source;
      source.strName = "Target " + std::to_string(i);
      source.strAddress = "198.18.0." + std::to_string(i + 2);
      source.records = YearOf(i);
      // A full target file (100000 events) with its hourly file beside it.
      const std::string name = "t" + std::to_string(i) + ".qtf";
      CTarget target(MachineClock());
      target.m_strDescription = source.strName;
      target.m_strIpAddress = source.strAddress;
      target.m_strFileName = name;
      target.m_bHistoryWrapped = true;
      for (int e = 0; e < HISTORY_SIZE; ++e) {
        target.m_history[static_cast<size_t>(e)] = {static_cast<uint16_t>(1 + e % 2), 1700000000 + e * 10,
                                                    static_cast<uint16_t>(e % 300)};
      }
      std::string error;
      if (!WriteTargetFile(Folder() + name, target, error)) std::abort();
      const std::string path = AggregateFilePath(Folder() + name);
      if (!UpdateAggregateFile(path, source.records, 0, error)) std::abort();
      names.push_back(name);
      paths.push_back(path);
      sources.push_back(std::move(source));
    }
    groupPath = Folder() + "year.qgf";
    const std::vector<uint8_t> bytes = EncodeGroupFile("Quillmere Group File", names);
    FILE* f = std::fopen(groupPath.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
  }
  std::string Folder() const { return dir.path().toStdString() + "/"; }

  QTemporaryDir dir;
  ReportPeriod period;
  std::vector<ReportSource> sources;  // the records in memory
  std::vector<std::string> paths;     // the same in hourly files
  std::vector<std::string> names;     // the target files beside them
  std::string groupPath;              // the group file that lists them
};

Workspace& Space() {
  static Workspace* const p = new Workspace();
  return *p;
}

// Reads every file into sources, as --report does: side by side, one
// file to a thread at a time.
void ReadAll(const Workspace& w, std::vector<ReportSource>& sources) {
  sources.resize(w.paths.size());
  ReadInParallel(w.paths.size(), [&](size_t i, size_t /*worker*/) {
    if (ReadAggregateFile(w.paths[i], sources[i].records).status != AggregateFileStatus::ok) std::abort();
  });
}

uint64_t SumMonitored(const std::vector<ReportSource>& sources) {
  uint64_t sum = 0;
  for (const ReportSource& s : sources) {
    for (const HourRecord& r : s.records) sum += r.nMonitoredMs;
  }
  return sum;
}

void BM_SumOneField(benchmark::State& state) {
  const Workspace& w = Space();
  for (auto _ : state) benchmark::DoNotOptimize(SumMonitored(w.sources));
}
BENCHMARK(BM_SumOneField)->Unit(benchmark::kMillisecond);

void BM_Report(benchmark::State& state) {
  const Workspace& w = Space();
  for (auto _ : state) {
    AvailabilityReport report = BuildAvailabilityReport(w.sources, w.period, MachineClock());
    benchmark::DoNotOptimize(report.group.figures.dAvailability);
  }
}
BENCHMARK(BM_Report)->Unit(benchmark::kMillisecond);

void BM_ReadFilesAndSumOneField(benchmark::State& state) {
  const Workspace& w = Space();
  std::vector<ReportSource> sources;
  for (auto _ : state) {
    ReadAll(w, sources);
    benchmark::DoNotOptimize(SumMonitored(sources));
  }
}
BENCHMARK(BM_ReadFilesAndSumOneField)->Unit(benchmark::kMillisecond);

void BM_ReadFilesAndReport(benchmark::State& state) {
  const Workspace& w = Space();
  std::vector<ReportSource> sources;
  for (auto _ : state) {
    ReadAll(w, sources);
    AvailabilityReport report = BuildAvailabilityReport(sources, w.period, MachineClock());
    benchmark::DoNotOptimize(report.group.figures.dAvailability);
  }
}
BENCHMARK(BM_ReadFilesAndReport)->Unit(benchmark::kMillisecond);

// The whole of --report's work but the writing: the group file, each
// target file and its hourly file, then the report; against the same
// reading and the one-field sum.  False, with the benchmark stopped, when
// the group was not read whole.
bool ReadGroup(const Workspace& w, std::vector<ReportSource>& sources, benchmark::State& state) {
  std::string error;
  if (ReadGroupReportSources(w.groupPath, w.Folder(), sources, error) && sources.size() == GROUP_SIZE)
    return true;
  state.SkipWithError(("the group was not read whole: " + error).c_str());
  return false;
}

void BM_ReadGroupAndSumOneField(benchmark::State& state) {
  const Workspace& w = Space();
  std::vector<ReportSource> sources;
  for (auto _ : state) {
    if (!ReadGroup(w, sources, state)) break;
    benchmark::DoNotOptimize(SumMonitored(sources));
  }
}
BENCHMARK(BM_ReadGroupAndSumOneField)->Unit(benchmark::kMillisecond);

void BM_ReadGroupAndReport(benchmark::State& state) {
  const Workspace& w = Space();
  std::vector<ReportSource> sources;
  for (auto _ : state) {
    if (!ReadGroup(w, sources, state)) break;
    AvailabilityReport report = BuildAvailabilityReport(sources, w.period, MachineClock());
    benchmark::DoNotOptimize(report.group.figures.dAvailability);
  }
}
BENCHMARK(BM_ReadGroupAndReport)->Unit(benchmark::kMillisecond);

void BM_WriteCsv(benchmark::State& state) {
  const Workspace& w = Space();
  const AvailabilityReport report = BuildAvailabilityReport(w.sources, w.period, MachineClock());
  for (auto _ : state) {
    std::string text;
    AppendReportCsv(text, report);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_WriteCsv)->Unit(benchmark::kMillisecond);

void BM_WriteHtml(benchmark::State& state) {
  const Workspace& w = Space();
  const AvailabilityReport report = BuildAvailabilityReport(w.sources, w.period, MachineClock());
  for (auto _ : state) {
    std::string text;
    AppendReportHtml(text, report, "group", "2024-01-01 00:00");
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_WriteHtml)->Unit(benchmark::kMillisecond);

void PrintAbsolute(const BenchTimes& times, const char* label, const char* name, double goalMs) {
  const double ms = times.RealNs(name) / 1e6;
  if (ms <= 0) {
    std::printf("  %-48s not measured\n", label);
    return;
  }
  std::printf("  %-48s %8.2f ms   goal < %.0f ms: %s\n", label, ms, goalMs, ms < goalMs ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  size_t nRecords = 0;
  for (const ReportSource& s : Space().sources) nRecords += s.records.size();
  std::printf("%d targets, %zu hourly records over %d days, %zu bytes of hourly files.\n", GROUP_SIZE,
              nRecords, DAYS, nRecords * AGGREGATE_RECORD_SIZE + GROUP_SIZE * AGGREGATE_HEADER_SIZE);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  std::printf("\nA year's report (same run)\n");
  PrintAbsolute(times, "Report from records in memory", "BM_Report", 50);
  PrintAbsolute(times, "Report from the hourly files", "BM_ReadFilesAndReport", 50);
  PrintAbsolute(times, "Report from the group's files, as --report", "BM_ReadGroupAndReport", 50);
  times.PrintRatio("Report / SumOneField", "BM_Report", "BM_SumOneField");
  times.PrintRatio("ReadFilesAndReport / ReadFilesAndSumOneField", "BM_ReadFilesAndReport",
                   "BM_ReadFilesAndSumOneField");
  times.PrintRatio("ReadGroupAndReport / ReadGroupAndSumOneField", "BM_ReadGroupAndReport",
                   "BM_ReadGroupAndSumOneField");
  benchmark::Shutdown();
  return 0;
}
