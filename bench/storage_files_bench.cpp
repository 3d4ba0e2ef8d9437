// Cost of the target files against the bare file operations they ride on,
// in the same run.  Each baseline does the same file work without the
// encoding, the checks or the atomic replacement:
//   EncodeAndWrite / BareWrite        encoding one full target file (100000
//                                     entries) and writing it, against one
//                                     write() of as many bytes;
//   WriteTargetFile / BareWriteSync   the atomic save of a target file and
//                                     its two side files, against writing
//                                     and syncing three files of their sizes;
//   ReadTargetFromFile / BareRead     reading one target with its side
//                                     files, against three read()s of them;
//   ReadTargets32 / BareRead32        32 targets read into targets that
//                                     exist, against reads of the same 96
//                                     files into buffers that exist;
//   LoadGroup32 / BareReadNew32       a group of 32 full targets loaded
//                                     into new targets, against reads of the
//                                     same 96 files into new buffers of
//                                     their sizes (the memory a load takes
//                                     is part of both); shown against the
//                                     buffers that exist too.
// The goal is at most 3, and at most 2 for the group's load.
//
// The checkpoint writer's part on the event loop's thread is measured too:
// the snapshots of 32 full targets that each have a new event (the call
// that queues them) and the delivery of their outcome, while the worker's
// writes are left out of the timing.  Its goal is an absolute one, under
// 20 ms, since it is a stall of the event loop; it is shown beside a bare
// copy of the same bytes into buffers that exist, and beside the first
// checkpoint of a writer that was not prepared.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/BenchTimes.h"
#include "engine/Clock.h"
#include "engine/target/Target.h"
#include "engine/target/TargetList.h"
#include "storage/CheckpointWriter.h"
#include "storage/Group.h"
#include "storage/GroupFile.h"
#include "storage/SideFiles.h"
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
    t->m_historyUs[static_cast<size_t>(i)] =
        i % 2 == 0 ? static_cast<uint32_t>(i % 300) * 1000 + 123 : RTT_US_UNKNOWN;
  }
  t->m_side.nRetries = 2;
  t->m_side.nPacketsSent = 200000;
  t->m_lastMail = {1700000000, false, 75, "msmtp: cannot connect to 127.0.0.1, port 2525"};
  return t;
}

// The files of one target that a load reads: the target file and its side files.
std::vector<std::string> FilesOf(const std::string& targetPath) {
  return {targetPath, SideFilePath(targetPath, SideFileKind::microseconds),
          SideFilePath(targetPath, SideFileKind::text)};
}

size_t SizeOf(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) std::abort();
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fclose(f);
  return static_cast<size_t>(n);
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

// A target's files as a save writes them: the target file and its side
// files, each synced.
void BM_BareWriteSync(benchmark::State& state) {
  Workspace& w = Space();
  const std::string base = w.dir.path().toStdString() + "/bare.qtf";
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (const std::string& path : FilesOf(w.TargetPath(0))) {
    files.emplace_back(base + std::to_string(files.size()), std::vector<uint8_t>(SizeOf(path), 1));
  }
  for (auto _ : state) {
    for (const auto& [path, bytes] : files) BareWrite(path, bytes, true);
  }
}
BENCHMARK(BM_BareWriteSync)->Unit(benchmark::kMicrosecond);

// What the program does: encode, and for each of the three files a
// temporary file, write, sync, rename.
void BM_WriteTargetFile(benchmark::State& state) {
  Workspace& w = Space();
  std::string error;
  for (auto _ : state) {
    if (!WriteTargetFile(w.dir.path().toStdString() + "/saved.qtf", *w.target, error))
      state.SkipWithError("write");
  }
}
BENCHMARK(BM_WriteTargetFile)->Unit(benchmark::kMicrosecond);

// One target's files: the target file and its side files.
void BM_BareRead(benchmark::State& state) {
  Workspace& w = Space();
  const std::vector<std::string> paths = FilesOf(w.TargetPath(0));
  std::vector<std::vector<uint8_t>> buffers;
  for (const std::string& path : paths) buffers.emplace_back(SizeOf(path));
  for (auto _ : state) {
    for (size_t i = 0; i < paths.size(); ++i) BareRead(paths[i], buffers[i]);
  }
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

// The group's bytes must end up in 32 places: for each target a read of
// its target file and of each side file into buffers of their sizes, as
// the load reads them.
void BM_BareRead32(benchmark::State& state) {
  Workspace& w = Space();
  std::vector<std::string> paths;
  std::vector<std::vector<uint8_t>> buffers;
  for (int i = 0; i < GROUP_SIZE; ++i) {
    for (const std::string& path : FilesOf(w.TargetPath(i))) {
      paths.push_back(path);
      buffers.emplace_back(SizeOf(path));
    }
  }
  for (auto _ : state) {
    for (size_t i = 0; i < paths.size(); ++i) BareRead(paths[i], buffers[i]);
  }
}
BENCHMARK(BM_BareRead32)->Unit(benchmark::kMillisecond);

// The same reads into buffers made for them, as a load reads into targets
// made for it: 32 sets of new buffers of the files' sizes (not cleared),
// freed untimed, as the load's targets are.
void BM_BareReadNew32(benchmark::State& state) {
  Workspace& w = Space();
  std::vector<std::string> paths;
  std::vector<size_t> sizes;
  for (int i = 0; i < GROUP_SIZE; ++i) {
    for (const std::string& path : FilesOf(w.TargetPath(i))) {
      paths.push_back(path);
      sizes.push_back(SizeOf(path));
    }
  }
  for (auto _ : state) {
    std::vector<std::unique_ptr<uint8_t[]>> buffers;
    buffers.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): uninitialised on purpose, as a target's ring is
      buffers.emplace_back(new uint8_t[sizes[i]]);
      const int fd = open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
      if (read(fd, buffers.back().get(), sizes[i]) != static_cast<ssize_t>(sizes[i])) std::abort();
      close(fd);
    }
    state.PauseTiming();
    buffers.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BareReadNew32)->Unit(benchmark::kMillisecond);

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

// Posted calls, run when the benchmark says: the owner's event loop.
struct PostedQueue {
  std::deque<std::function<void()>> calls;
  std::mutex mutex;
  PostToOwner Poster() {
    return [this](std::function<void()> call) {
      const std::lock_guard<std::mutex> lock(mutex);
      calls.push_back(std::move(call));
    };
  }
  void RunAll() {
    std::deque<std::function<void()>> now;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      now.swap(calls);
    }
    for (auto& call : now) call();
  }
};

// 32 full targets in memory, their files in a folder of their own.
struct CheckpointSpace {
  CheckpointSpace() {
    dir = Space().dir.path().toStdString() + "/Checkpoints/";
    QDir().mkpath(QString::fromStdString(dir));
    for (int i = 0; i < GROUP_SIZE; ++i) {
      targets.m_pTargets[static_cast<size_t>(i)] = FullTarget(i);
      // Events keep going round the ring from here.
      targets[i].m_nHistoryPos = 50000 + i;
    }
    targets.m_nTargets = GROUP_SIZE;
    // As the session does when monitoring starts.
    writer.Prepare(GROUP_SIZE);
    writer.WaitUntilIdle();
    posted.RunAll();
  }
  void NewEventForEach() {
    for (int i = 0; i < GROUP_SIZE; ++i) targets[i].RecordEvent(EVENT_GOOD_PING, 17, 17250);
  }
  std::string dir;
  TargetList targets;
  PostedQueue posted;
  CheckpointWriter writer{posted.Poster(), nullptr};
};

CheckpointSpace& Checkpoints() {
  static CheckpointSpace* const p = new CheckpointSpace();
  return *p;
}

// What the event loop's thread does at a checkpoint of 32 targets with new
// events: 32 snapshots and the queueing of their writes.
void BM_CheckpointSnapshot32(benchmark::State& state) {
  CheckpointSpace& c = Checkpoints();
  for (auto _ : state) {
    state.PauseTiming();
    c.NewEventForEach();
    state.ResumeTiming();
    if (c.writer.Checkpoint(c.targets, c.dir) != GROUP_SIZE) state.SkipWithError("checkpoint");
    state.PauseTiming();
    c.writer.WaitUntilIdle();
    c.posted.RunAll();
    state.ResumeTiming();
  }
}
// Each iteration also writes 32 full targets untimed: a fixed count keeps
// the run short.
BENCHMARK(BM_CheckpointSnapshot32)->Unit(benchmark::kMillisecond)->Iterations(30);

// The other part on that thread: taking the 32 outcomes.
void BM_CheckpointDelivery32(benchmark::State& state) {
  CheckpointSpace& c = Checkpoints();
  for (auto _ : state) {
    state.PauseTiming();
    c.NewEventForEach();
    c.writer.Checkpoint(c.targets, c.dir);
    c.writer.WaitUntilIdle();
    state.ResumeTiming();
    c.posted.RunAll();
    if (c.writer.InFlight() != 0) state.SkipWithError("delivery");
  }
}
BENCHMARK(BM_CheckpointDelivery32)->Unit(benchmark::kMillisecond)->Iterations(30);

// The first checkpoint of a writer that was not prepared: its snapshots
// take their memory on the calling thread.
void BM_CheckpointSnapshotUnprepared32(benchmark::State& state) {
  CheckpointSpace& c = Checkpoints();
  for (auto _ : state) {
    state.PauseTiming();
    auto writer = std::make_unique<CheckpointWriter>(c.posted.Poster(), nullptr);
    c.NewEventForEach();
    state.ResumeTiming();
    writer->Checkpoint(c.targets, c.dir);
    state.PauseTiming();
    writer.reset();
    c.posted.RunAll();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CheckpointSnapshotUnprepared32)->Unit(benchmark::kMillisecond)->Iterations(10);

// The least any snapshot costs: the bytes of the 32 targets' files copied
// into buffers that are already there.
void BM_CopyBytes32(benchmark::State& state) {
  CheckpointSpace& c = Checkpoints();
  std::vector<std::vector<uint8_t>> buffers;
  for (int i = 0; i < GROUP_SIZE; ++i) {
    buffers.emplace_back(TARGET_FILE_BASE_SIZE);
    buffers.emplace_back(MICRO_FILE_BYTES);
  }
  for (auto _ : state) {
    for (int i = 0; i < GROUP_SIZE; ++i) {
      const CTarget& t = c.targets[i];
      std::memcpy(buffers[2 * static_cast<size_t>(i)].data(), t.m_history.data(), sizeof t.m_history);
      std::memcpy(buffers[2 * static_cast<size_t>(i) + 1].data(), t.m_historyUs.data(), sizeof t.m_historyUs);
    }
    benchmark::DoNotOptimize(buffers.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyBytes32)->Unit(benchmark::kMillisecond);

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
  times.PrintRatio("LoadGroup32 / BareReadNew32", "BM_LoadGroup32", "BM_BareReadNew32", 2);
  times.PrintRatio("LoadGroup32 / BareRead32", "BM_LoadGroup32", "BM_BareRead32");
  times.PrintRatio("CheckpointSnapshot32 / CopyBytes32", "BM_CheckpointSnapshot32", "BM_CopyBytes32");
  std::printf("\nThe event loop's stall at a checkpoint of 32 full targets\n");
  const struct {
    const char* name;
    bool bGoal;  // the goal holds for it; the unprepared writer is shown for comparison
  } stalls[] = {
      {"BM_CheckpointSnapshot32", true},
      {"BM_CheckpointDelivery32", true},
      {"BM_CheckpointSnapshotUnprepared32", false},
  };
  for (const auto& stall : stalls) {
    const double ms = times.RealNs(stall.name) / 1e6;
    if (ms <= 0) {
      std::printf("  %-48s not measured\n", stall.name + 3);
    } else if (stall.bGoal) {
      std::printf("  %-48s %8.2f ms   goal < 20 ms: %s\n", stall.name + 3, ms, ms < 20 ? "met" : "MISSED");
    } else {
      std::printf("  %-48s %8.2f ms\n", stall.name + 3, ms);
    }
  }
  benchmark::Shutdown();
  return 0;
}
