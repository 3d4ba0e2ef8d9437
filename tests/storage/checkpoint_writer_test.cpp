// The checkpoint writer on real files: what it writes and when, its
// outcomes on the owner's thread (a queue the test drains, so every step
// is the test's to order), a full disk and a read-only folder, and a
// process killed between checkpoints.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/target/Target.h"
#include "engine/target/TargetList.h"
#include "storage/CheckpointWriter.h"
#include "storage/FileIo.h"
#include "storage/Profile.h"
#include "storage/SideFiles.h"
#include "storage/TargetFile.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/PostedCalls.h"

namespace {

// The time and value of the n-th event the tests record, so that a file can
// be checked entry by entry.
constexpr int32_t T_FIRST = 1700000000;
uint16_t ValueOf(int n) { return static_cast<uint16_t>(n % 1000); }
uint32_t MicrosecondsOf(int n) { return static_cast<uint32_t>(n) * 3 + 1; }

// Appends n good pings to t, continuing its numbering.
void Record(CTarget& t, int n) {
  for (int i = 0; i < n; ++i) {
    const int k = t.m_nHistoryPos;
    t.m_history[static_cast<size_t>(k)] = {EVENT_GOOD_PING, T_FIRST + k, ValueOf(k)};
    t.m_historyUs[static_cast<size_t>(k)] = MicrosecondsOf(k);
    ++t.m_nHistoryPos;
    ++t.m_nTotalPings;
  }
}

class CheckpointTest : public ::testing::Test {
 protected:
  CheckpointTest() { UseFolder(m_folder.File("Targets")); }

  // Targets in folder, with files written there.
  void UseFolder(const std::string& folder) {
    m_strDir = folder + "/";
    QDir().mkpath(QString::fromStdString(folder));
  }
  void MakeTargets(int n) {
    for (int i = 0; i < n; ++i) {
      const std::string ip = "127.0.0." + std::to_string(i + 1);
      auto t = MakeTarget(ip, "127_0_0_" + std::to_string(i + 1) + ".qtf", "target " + std::to_string(i + 1));
      std::string error;
      ASSERT_TRUE(WriteTargetFile(m_strDir + t->m_strFileName, *t, error)) << error;
      m_targets.m_pTargets[static_cast<size_t>(i)] = std::move(t);
    }
    m_targets.m_nTargets = n;
  }
  CTarget& Target(int i) { return m_targets[i]; }
  std::string PathOf(int i) { return m_strDir + Target(i).m_strFileName; }
  std::unique_ptr<CTarget> OnDisk(int i) {
    auto t = std::make_unique<CTarget>(StillClock());
    EXPECT_EQ(ReadTargetFromFile(PathOf(i), *t).status, TargetFileStatus::ok);
    return t;
  }
  // The writer's outcomes, each run on this thread as the owner's event loop would.
  CheckpointWriter& Writer() {
    if (!m_pWriter) {
      m_pWriter = std::make_unique<CheckpointWriter>(
          m_calls.Poster(), [this](const CheckpointReport& report) { m_reports.push_back(report); });
    }
    return *m_pWriter;
  }
  bool Delivered() {
    return m_calls.RunUntil([&] { return Writer().InFlight() == 0; });
  }

  TempFolder m_folder;
  std::string m_strDir;
  TargetList m_targets;
  PostedCalls m_calls;
  std::vector<CheckpointReport> m_reports;
  std::unique_ptr<CheckpointWriter> m_pWriter;
};

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(CheckpointTest, WritesTheTargetsThatChangedSinceTheirLastWriteAndNoOthers) {
  MakeTargets(4);
  for (int i = 0; i < 3; ++i) Writer().MarkWritten(Target(i));
  // 0 is as its file holds it, 1 has events, 2 a cleared history, 3 was
  // never seen by the writer.
  Record(Target(1), 40);
  Record(Target(2), 5);
  Writer().MarkWritten(Target(2));
  Target(2).ClearHistory();
  const ino_t untouched = InodeOf(PathOf(0));

  EXPECT_EQ(Writer().Checkpoint(m_targets, m_strDir), 3);
  ASSERT_TRUE(Delivered());
  EXPECT_TRUE(m_reports.empty());
  EXPECT_EQ(InodeOf(PathOf(0)), untouched);
  auto one = OnDisk(1);
  EXPECT_EQ(one->m_nHistoryPos, 40);
  EXPECT_EQ(one->m_nTotalPings, 40u);
  EXPECT_EQ(one->m_historyUs[39], MicrosecondsOf(39));
  EXPECT_EQ(OnDisk(2)->m_nHistoryPos, 0);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(Writer().HasNewEvents(Target(i))) << i;

  // Nothing new: nothing written.  A change of settings alone is no event.
  Target(0).m_nPingRate = 60;
  EXPECT_EQ(Writer().Checkpoint(m_targets, m_strDir), 0);
  Record(Target(0), 1);
  EXPECT_EQ(Writer().Checkpoint(m_targets, m_strDir), 1);
  ASSERT_TRUE(Delivered());
  EXPECT_EQ(OnDisk(0)->m_nPingRate, 60);
}

// The snapshot is what the target held at the call: events recorded while
// the worker writes wait for the next checkpoint, and a target whose
// checkpoint is under way is not queued again.
TEST_F(CheckpointTest, SnapshotIsTheTargetAtTheCallAndOneCheckpointRunsPerTarget) {
  MakeTargets(2);
  Record(Target(0), 10);
  Record(Target(1), 10);
  EXPECT_EQ(Writer().Checkpoint(m_targets, m_strDir), 2);
  Record(Target(0), 5);
  EXPECT_EQ(Writer().Checkpoint(m_targets, m_strDir), 0);
  EXPECT_EQ(Writer().InFlight(), 2u);
  Writer().WaitUntilIdle();
  // Written already, though the outcome has not come back.
  EXPECT_EQ(OnDisk(0)->m_nHistoryPos, 10);
  EXPECT_EQ(OnDisk(1)->m_nHistoryPos, 10);
  EXPECT_EQ(Writer().Checkpoint(m_targets, m_strDir), 0);
  ASSERT_TRUE(Delivered());
  EXPECT_TRUE(Writer().HasNewEvents(Target(0)));
  EXPECT_FALSE(Writer().HasNewEvents(Target(1)));
  EXPECT_EQ(Writer().Checkpoint(m_targets, m_strDir), 1);
  ASSERT_TRUE(Delivered());
  EXPECT_EQ(OnDisk(0)->m_nHistoryPos, 15);
}

// A checkpoint still queued when a later write (Properties' OK, the unload)
// has written the target's files leaves those files as they are.
TEST_F(CheckpointTest, AnOlderSnapshotNeverReplacesALaterWrite) {
  MakeTargets(1);
  Record(Target(0), 10);
  const TargetFileBytes older = EncodeTargetFiles(Target(0));
  Record(Target(0), 10);
  Target(0).m_side.nRetries = 4;
  std::string error;
  ASSERT_TRUE(WriteTargetFile(PathOf(0), Target(0), error)) << error;
  const std::vector<uint8_t> later = ReadAll(PathOf(0));
  EXPECT_TRUE(SaveTargetFiles(PathOf(0), older, error)) << error;
  EXPECT_TRUE(ReadAll(PathOf(0)) == later);
  EXPECT_EQ(OnDisk(0)->m_side.nRetries, 4);
  EXPECT_EQ(OnDisk(0)->m_historyUs[19], MicrosecondsOf(19));
  // A newer one is written.
  Record(Target(0), 1);
  ASSERT_TRUE(SaveTargetFiles(PathOf(0), EncodeTargetFiles(Target(0)), error)) << error;
  EXPECT_EQ(OnDisk(0)->m_nHistoryPos, 21);
}

// A full disk leaves the old files and is told once, however many periods
// go by; once there is room again, the targets are written and that is
// told once too.
TEST_F(CheckpointTest, FullDiskLeavesTheOldFilesAndIsToldOnce) {
  const std::string base = m_folder.File("small");
  ASSERT_TRUE(QDir().mkdir(QString::fromStdString(base)));
  SmallTmpfs disk(base, "4m");
  if (!disk.Mounted()) GTEST_SKIP() << "no full disk to write to: " << disk.Reason();
  UseFolder(base + "/Targets");
  MakeTargets(2);
  // Two targets with their side files and a filler leave less room than a
  // target file's temporary copy takes.
  const std::string filler = base + "/filler";
  WriteAll(filler, std::vector<uint8_t>(1100 * 1024, 0xF1));
  const std::vector<uint8_t> before0 = ReadAll(PathOf(0));
  const std::vector<uint8_t> before1 = ReadAll(PathOf(1));

  for (int period = 0; period < 3; ++period) {
    SCOPED_TRACE(period);
    Record(Target(0), 5);
    Record(Target(1), 5);
    EXPECT_EQ(Writer().Checkpoint(m_targets, m_strDir), 2);
    ASSERT_TRUE(Delivered());
    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_TRUE(ReadAll(PathOf(0)) == before0);
    EXPECT_TRUE(ReadAll(PathOf(1)) == before1);
  }
  const CheckpointReport& failed = m_reports[0];
  ASSERT_EQ(failed.failed.size(), 2u);
  EXPECT_TRUE(failed.recovered.empty());
  EXPECT_EQ(failed.failed[0].strName, "target 1");
  EXPECT_EQ(failed.failed[0].strPath, PathOf(0));
  EXPECT_EQ(failed.failed[0].strError, std::strerror(ENOSPC));
  const std::string text = CheckpointReportText(failed);
  EXPECT_NE(text.find(PathOf(1) + "\n" + std::strerror(ENOSPC)), std::string::npos) << text;
  // No temporary file is left on the full disk.
  EXPECT_EQ(QDir(QString::fromStdString(m_strDir)).entryList(QDir::Files | QDir::Hidden).size(), 6);

  ASSERT_EQ(unlink(filler.c_str()), 0);
  Record(Target(0), 1);
  EXPECT_EQ(Writer().Checkpoint(m_targets, m_strDir), 2);
  ASSERT_TRUE(Delivered());
  ASSERT_EQ(m_reports.size(), 2u);
  EXPECT_TRUE(m_reports[1].failed.empty());
  EXPECT_EQ(m_reports[1].recovered, (std::vector<std::string>{"target 1", "target 2"}));
  EXPECT_EQ(OnDisk(0)->m_nHistoryPos, 16);
  EXPECT_EQ(OnDisk(1)->m_nHistoryPos, 15);
  EXPECT_EQ(OnDisk(1)->m_historyUs[14], MicrosecondsOf(14));
}

TEST_F(CheckpointTest, ReadOnlyFolderLeavesTheOldFilesAndIsToldOnce) {
  MakeTargets(1);
  const std::vector<uint8_t> before = ReadAll(PathOf(0));
  {
    ReadOnlyFolder locked(m_strDir.substr(0, m_strDir.size() - 1));
    if (!locked.ReadOnly()) GTEST_SKIP() << "no read-only folder: " << locked.Why();
    for (int period = 0; period < 2; ++period) {
      Record(Target(0), 3);
      EXPECT_EQ(Writer().Checkpoint(m_targets, m_strDir), 1);
      ASSERT_TRUE(Delivered());
    }
    ASSERT_EQ(m_reports.size(), 1u);
    ASSERT_EQ(m_reports[0].failed.size(), 1u);
    EXPECT_EQ(m_reports[0].failed[0].strError, std::strerror(EROFS));
    EXPECT_TRUE(ReadAll(PathOf(0)) == before);
  }
  EXPECT_EQ(Writer().Checkpoint(m_targets, m_strDir), 1);
  ASSERT_TRUE(Delivered());
  ASSERT_EQ(m_reports.size(), 2u);
  EXPECT_EQ(m_reports[1].recovered, std::vector<std::string>{"target 1"});
  EXPECT_EQ(OnDisk(0)->m_nHistoryPos, 6);
}

// At the ending the owner waits for the writes; a writer that goes writes
// what was queued first, and its outcomes are dropped.
TEST_F(CheckpointTest, WritesQueuedBeforeTheWriterGoesAreWrittenAndTheirOutcomesDropped) {
  MakeTargets(3);
  for (int i = 0; i < 3; ++i) Record(Target(i), 7 + i);
  ASSERT_EQ(Writer().Checkpoint(m_targets, m_strDir), 3);
  m_pWriter.reset();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(OnDisk(i)->m_nHistoryPos, 7 + i);
  EXPECT_EQ(m_calls.RunPending(), 1);
  EXPECT_TRUE(m_reports.empty());
}

TEST_F(CheckpointTest, PeriodComesFromTheSettingsWithinItsRange) {
  struct Case {
    const char* stored;  // nullptr: none
    int nMinutes;
  } cases[] = {
      {nullptr, 10}, {"0", 0},       {"1", 1},         {"25", 25},
      {"-3", 0},     {"1440", 1440}, {"100000", 1440}, {"soon", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored != nullptr ? c.stored : "none");
    CProfile profile;
    profile.DeleteValue("Settings", "Checkpoint Minutes");
    if (c.stored != nullptr) profile.WriteString("Settings", "Checkpoint Minutes", c.stored);
    EXPECT_EQ(ReadCheckpointMinutes(), c.nMinutes);
    EXPECT_TRUE(profile.Contains("Settings", "Checkpoint Minutes"));
  }
}

// A process killed at any moment after a checkpoint has been written keeps
// every event up to that checkpoint in its files, and the side files either
// match the ring or are not taken for it.
TEST_F(CheckpointTest, KilledProcessKeepsEveryEventUpToItsLastCheckpoint) {
  constexpr int TARGETS = 4;
  constexpr int EVENTS_PER_CHECKPOINT = 300;
  MakeTargets(TARGETS);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child's own writer and thread, made after the fork.
      close(report[0]);
      PostedCalls calls;
      CheckpointWriter writer(calls.Poster(), nullptr);
      for (int k = 1;; ++k) {
        // Far enough for any round; the ring is not to wrap.
        if (k == 100) {
          for (;;) pause();
        }
        for (int i = 0; i < TARGETS; ++i) Record(Target(i), EVENTS_PER_CHECKPOINT);
        writer.Checkpoint(m_targets, m_strDir);
        // Told only once its outcome is back: written and delivered.
        if (!calls.RunUntil([&] { return writer.InFlight() == 0; })) _exit(3);
        const int nPos = Target(0).m_nHistoryPos;
        if (write(report[1], &nPos, sizeof nPos) != sizeof nPos) _exit(2);
      }
    }
    close(report[1]);
    // Kill after a few checkpoints, while the next is being written or not.
    int nReported = 0;
    for (int n = 0; n < 1 + round % 4; ++n) ASSERT_EQ(read(report[0], &nReported, sizeof nReported), 4);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(report[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;

    for (int i = 0; i < TARGETS; ++i) {
      auto t = OnDisk(i);
      ASSERT_GE(t->m_nHistoryPos, nReported) << i;
      bool bSame = true;
      for (int k = 0; k < t->m_nHistoryPos; ++k) {
        const HistoryEntry& e = t->m_history[static_cast<size_t>(k)];
        bSame = bSame && e.wEvent == EVENT_GOOD_PING && e.tTime == T_FIRST + k && e.wValue == ValueOf(k);
      }
      EXPECT_TRUE(bSame) << i;
      EXPECT_TRUE(t->m_historyUs[0] == RTT_US_UNKNOWN ||
                  t->m_historyUs[static_cast<size_t>(t->m_nHistoryPos - 1)] ==
                      MicrosecondsOf(t->m_nHistoryPos - 1))
          << i;
      EXPECT_EQ(t->m_historyUs[0] == RTT_US_UNKNOWN, t->m_historyUs[1] == RTT_US_UNKNOWN);
    }
    RemoveLeftoverTemporaryFiles(m_strDir);
    EXPECT_EQ(QDir(QString::fromStdString(m_strDir)).entryList(QDir::Files | QDir::Hidden).size(),
              3 * TARGETS);
  }
}

}  // namespace
