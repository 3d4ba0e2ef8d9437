#pragma once

// Collects the time per iteration of every benchmark of a run, so that a
// benchmark program can print its ratios against the baselines it measured
// in the same run.  Header-only, shared by the benchmark programs.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class BenchTimes final : public benchmark::ConsoleReporter {
 public:
  // Real or CPU time per iteration in ns of the benchmark "name" or
  // "name/arg1/arg2": the median when the benchmark was repeated, else its
  // single run; 0 when it did not run.
  double RealNs(const std::string& name) const { return Find(m_real, name); }
  double CpuNs(const std::string& name) const { return Find(m_cpu, name); }

  // Prints "label  ratio x" of subject over baseline (real time unless
  // bCpu), with the verdict against goal when goal is above 0.
  void PrintRatio(const std::string& label, const std::string& subject, const std::string& baseline,
                  double goal = 0, bool bCpu = false) const {
    const double s = bCpu ? CpuNs(subject) : RealNs(subject);
    const double b = bCpu ? CpuNs(baseline) : RealNs(baseline);
    if (s <= 0 || b <= 0) {
      std::printf("  %-48s not measured\n", label.c_str());
      return;
    }
    std::printf("  %-48s %8.2f x", label.c_str(), s / b);
    if (goal > 0) std::printf("   goal <= %.1f x: %s", goal, s / b <= goal ? "met" : "MISSED");
    std::printf("\n");
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool bMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !bMedian) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      // A repeated benchmark reports its single runs first: the median wins.
      if (run.run_type == Run::RT_Iteration && m_medians.count(name) != 0) continue;
      if (bMedian) m_medians[name] = true;
      const double scale = 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      m_real[name] = run.GetAdjustedRealTime() * scale;
      m_cpu[name] = run.GetAdjustedCPUTime() * scale;
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  static double Find(const std::map<std::string, double>& times, const std::string& name) {
    const auto it = times.find(name);
    return it == times.end() ? 0.0 : it->second;
  }

  std::map<std::string, double> m_real;  // ns per iteration, by name
  std::map<std::string, double> m_cpu;
  std::map<std::string, bool> m_medians;
};
