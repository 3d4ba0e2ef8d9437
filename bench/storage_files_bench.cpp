// Cost of the target-file encoding against the bare file operations it
// rides on, in the same run: writing and reading one full target file
// (100000 history entries) against one write()/read() of as many bytes,
// the sync of an atomic save against a bare write with fsync, and loading
// a group of 32 full targets against 32 bare reads into buffers that are
// already there.  The ratios printed at
// the end are what to watch; the goal is at most 3.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchTimes.h"
#include "engine/Clock.h"
#include "engine/target/Target.h"
#include "storage/Group.h"
#include "storage/GroupFile.h"
#include "storage/TargetFile.h"
#include "storage/UserPrompts.h"

namespace {

constexpr int GROUP_SIZE = 32;

class SilentPrompts final : public IUserPrompts {
 public:
  PromptAnswer Show(const std::string&, const std::string&, PromptIcon, PromptButtons) override {
    return PromptAnswer::ok;
  }
};

std::unique_ptr<CTarget> FullTarget(int n) {
  auto t = std::make_unique<CTarget>(MachineClock());
  t->m_strDescription = "Roof " + std::to_string(n);
  t->m_strIpAddress = "127.0.0." + std::to_string(n + 1);
  t->m_strFileName = "127_0_0_" + std::to_string(n + 1) + ".qtf";
  t->m_strEmail = "ops@example.org";
  t->m_bHistoryWrapped = true;
  for (int i = 0; i < HISTORY_SIZE; ++i) {
    t->m_history[static_cast<size_t>(i)] = {static_cast<uint16_t>(1 + i % 2), 1700000000 + i * 10,
                                            static_cast<uint16_t>(i % 300)};
  }
  return t;
}

// The folder the benchmarks write into, with the settings store inside it.
struct Workspace {
  Workspace() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path() + "/config");
    group.CreateWorkingFolders(dir.path().toStdString());
    std::vector<std::string> names;
    for (int i = 0; i < GROUP_SIZE; ++i) {
      auto t = FullTarget(i);
      std::string error;
      WriteTargetFile(group.m_strTargetsDir + t->m_strFileName, *t, error);
      names.push_back(t->m_strFileName);
    }
    groupPath = group.m_strGroupsDir + "bench.qgf";
    std::string error;
    std::vector<uint8_t> bytes = EncodeGroupFile(group.m_strGroupTag, names);
    FILE* f = std::fopen(groupPath.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    target = FullTarget(0);
    bytes = EncodeTarget(*target);
    fileSize = bytes.size();
  }
  std::string TargetPath(int n) const {
    return group.m_strTargetsDir + "127_0_0_" + std::to_string(n + 1) + ".qtf";
  }

  QTemporaryDir dir;
  SilentPrompts prompts;
  CGroup group{prompts, MachineClock()};
  std::string groupPath;
  std::unique_ptr<CTarget> target;
  size_t fileSize = 0;
};

Workspace& Space() {
  static Workspace* const p = new Workspace();
  return *p;
}

void BareWrite(const std::string& path, const std::vector<uint8_t>& bytes, bool bSync) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  if (bSync) fsync(fd);
  close(fd);
}

void BareRead(const std::string& path, std::vector<uint8_t>& bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  close(fd);
}

void BM_BareWrite(benchmark::State& state) {
  Workspace& w = Space();
  const std::vector<uint8_t> bytes(w.fileSize, 1);
  for (auto _ : state) BareWrite(w.dir.path().toStdString() + "/bare.bin", bytes, false);
}
BENCHMARK(BM_BareWrite)->Unit(benchmark::kMicrosecond);

void BM_EncodeAndWrite(benchmark::State& state) {
  Workspace& w = Space();
  for (auto _ : state) BareWrite(w.dir.path().toStdString() + "/encoded.qtf", EncodeTarget(*w.target), false);
}
BENCHMARK(BM_EncodeAndWrite)->Unit(benchmark::kMicrosecond);

void BM_BareWriteSync(benchmark::State& state) {
  Workspace& w = Space();
  const std::vector<uint8_t> bytes(w.fileSize, 1);
  for (auto _ : state) BareWrite(w.dir.path().toStdString() + "/bare.bin", bytes, true);
}
BENCHMARK(BM_BareWriteSync)->Unit(benchmark::kMicrosecond);

// What the program does: encode, temporary file, write, sync, rename.
void BM_WriteTargetFile(benchmark::State& state) {
  Workspace& w = Space();
  std::string error;
  for (auto _ : state) {
    if (!WriteTargetFile(w.dir.path().toStdString() + "/saved.qtf", *w.target, error))
      state.SkipWithError("write");
  }
}
BENCHMARK(BM_WriteTargetFile)->Unit(benchmark::kMicrosecond);

void BM_BareRead(benchmark::State& state) {
  Workspace& w = Space();
  std::vector<uint8_t> bytes(w.fileSize);
  for (auto _ : state) BareRead(w.TargetPath(0), bytes);
}
BENCHMARK(BM_BareRead)->Unit(benchmark::kMicrosecond);

void BM_ReadTargetFromFile(benchmark::State& state) {
  Workspace& w = Space();
  auto t = std::make_unique<CTarget>(MachineClock());
  for (auto _ : state) {
    if (ReadTargetFromFile(w.TargetPath(0), *t).status != TargetFileStatus::ok) state.SkipWithError("read");
  }
}
BENCHMARK(BM_ReadTargetFromFile)->Unit(benchmark::kMicrosecond);

// The group's bytes must end up in 32 places: 32 reads into 32 buffers.
void BM_BareRead32(benchmark::State& state) {
  Workspace& w = Space();
  std::vector<std::vector<uint8_t>> buffers(GROUP_SIZE, std::vector<uint8_t>(w.fileSize));
  for (auto _ : state) {
    for (int i = 0; i < GROUP_SIZE; ++i) BareRead(w.TargetPath(i), buffers[static_cast<size_t>(i)]);
  }
}
BENCHMARK(BM_BareRead32)->Unit(benchmark::kMillisecond);

// Decoding alone: 32 files read into targets that already exist.
void BM_ReadTargets32(benchmark::State& state) {
  Workspace& w = Space();
  std::vector<std::unique_ptr<CTarget>> targets;
  for (int i = 0; i < GROUP_SIZE; ++i) targets.push_back(std::make_unique<CTarget>(MachineClock()));
  std::vector<uint8_t> scratch;
  for (auto _ : state) {
    for (int i = 0; i < GROUP_SIZE; ++i) {
      if (ReadTargetFromFile(w.TargetPath(i), *targets[static_cast<size_t>(i)], scratch).status !=
          TargetFileStatus::ok) {
        state.SkipWithError("read");
      }
    }
  }
}
BENCHMARK(BM_ReadTargets32)->Unit(benchmark::kMillisecond);

// The whole load into an empty group (the unload before it writes nothing):
// 32 new targets, their files, and the recent-group entry in the settings
// store.  Measured against the bare reads: the rings are read straight into
// the new targets, so nothing but the reads should be left.
void BM_LoadGroup32(benchmark::State& state) {
  Workspace& w = Space();
  for (auto _ : state) {
    state.PauseTiming();
    auto group = std::make_unique<CGroup>(w.prompts, MachineClock());
    group->CreateWorkingFolders(w.dir.path().toStdString());
    state.ResumeTiming();
    if (group->LoadGroup(w.groupPath, true) != 0) state.SkipWithError("load");
    state.PauseTiming();
    group.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadGroup32)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  std::printf("\nRatios to their baselines (same run)\n");
  times.PrintRatio("EncodeAndWrite / BareWrite", "BM_EncodeAndWrite", "BM_BareWrite", 3);
  times.PrintRatio("WriteTargetFile / BareWriteSync", "BM_WriteTargetFile", "BM_BareWriteSync", 3);
  times.PrintRatio("ReadTargetFromFile / BareRead", "BM_ReadTargetFromFile", "BM_BareRead", 3);
  times.PrintRatio("ReadTargets32 / BareRead32", "BM_ReadTargets32", "BM_BareRead32", 3);
  times.PrintRatio("LoadGroup32 / BareRead32", "BM_LoadGroup32", "BM_BareRead32", 3);
  benchmark::Shutdown();
  return 0;
}
