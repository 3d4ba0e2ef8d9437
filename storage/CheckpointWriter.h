#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "storage/SideFiles.h"
#include "storage/TargetFile.h"

class CGroup;
class CTarget;
struct TargetList;

// Hands call to the thread that owns a writer, to be run there later (from
// its event loop).  Called from the writer's worker thread, so it must be
// safe from any thread.  The same form as the mailer's, so one poster
// serves both.
using PostToOwner = std::function<void(std::function<void()> call)>;

// The default period of the checkpoints, and the setting that changes it:
// "Checkpoint Minutes" in the section "Settings", 0 for none.
constexpr int CHECKPOINT_MINUTES_DEFAULT = 10;
constexpr int CHECKPOINT_MINUTES_MAX = 24 * 60;
// The period in the settings store, created with the default when missing
// and brought into 0 .. CHECKPOINT_MINUTES_MAX.
int ReadCheckpointMinutes();

// What a checkpoint has to say, delivered on the owner's thread, only when
// a target's files failed to be written for the first time since they were
// last written, or were written again after such a failure.
struct CheckpointReport {
  struct Failure {
    std::string strName;   // the target's display name
    std::string strPath;   // its target file
    std::string strError;  // why the write failed
  };
  std::vector<Failure> failed;         // newly failing; their old files are as they were
  std::vector<std::string> recovered;  // display names of the targets written again
};

// The report as a text to show: the files that could not be written and
// why, and the targets written again.
std::string CheckpointReportText(const CheckpointReport& report);

// Writes the files of the targets that have new events while monitoring
// runs, so that a process that is killed loses no more than the events
// since the last checkpoint, without ever making the event loop wait for
// the disk.
//
// How to use it, all on the owner's thread (the event loop's):
//   CheckpointWriter writer(post, [](const CheckpointReport& r) { ...say CheckpointReportText(r) });
//   when monitoring starts:  writer.Prepare(group.m_targets.m_nTargets);
//   every ReadCheckpointMinutes() minutes while running:  writer.Checkpoint(group);
//   after the group's files were written or read another way (optional):  writer.MarkWritten(target);
//   at the ending, before the final writes:  writer.WaitUntilIdle();
//
// Checkpoint takes a snapshot of each target that has events that no
// checkpoint has written yet (its whole files, encoded at once: the only
// part on the calling thread, a copy of about 1.2 MB per target into memory
// kept from the target's previous snapshot, or made ready by Prepare), and
// a worker thread writes the snapshots
// with the same save as every other write of a target file
// (SaveTargetFiles: the target file, then its side files, each atomically).
// A target whose previous checkpoint is still being written is left for
// the next one.  The outcome comes back through post; a failed write leaves
// the old files as they were and is tried again at the next checkpoint,
// and the report names it once, not at every period, until it succeeds.
// A snapshot never replaces files that a later write (Properties' OK, the
// unload) has written already.
class CheckpointWriter {
 public:
  // post runs the outcomes on the owner's thread; onReport is called there.
  CheckpointWriter(PostToOwner post, std::function<void(const CheckpointReport&)> onReport);
  // Waits for the writes queued (WaitUntilIdle) and stops the worker; the
  // outcomes not yet delivered are dropped.
  ~CheckpointWriter();
  CheckpointWriter(const CheckpointWriter&) = delete;
  CheckpointWriter& operator=(const CheckpointWriter&) = delete;

  // Queues the writes of the targets of group (its files in
  // m_strTargetsDir) that have new events; answers how many.
  int Checkpoint(const CGroup& group);
  int Checkpoint(const TargetList& targets, const std::string& targetsDir);

  // True when target has changed since its files were last written by a
  // checkpoint (or noted with MarkWritten): a new event, a cleared history.
  // A target the writer has not seen yet has.
  bool HasNewEvents(const CTarget& target) const;
  // Notes that target's files hold what it holds now, written or read by
  // other means, so that the next checkpoint leaves it alone until its next
  // event.
  void MarkWritten(const CTarget& target);

  // Has the worker make ready, off the calling thread, the memory for the
  // snapshots of nTargets targets, so that no checkpoint has to fault it in
  // on the calling thread: without it, the first snapshot of each target
  // costs several times what the later ones do.  The memory is kept for
  // later snapshots (at most MAX_TARGETS sets of about 1.2 MB) until the
  // writer goes.
  void Prepare(int nTargets);

  // Blocks until every queued write has ended (their outcomes may still be
  // on their way to the owner's thread).
  void WaitUntilIdle();
  // Targets whose checkpoint has been queued and whose outcome has not come
  // back yet.
  size_t InFlight() const { return m_inFlight.size(); }

 private:
  struct Job;
  struct Result;
  struct Work;
  struct Worker;
  // What a posted outcome needs to find its writer: null once it is gone.
  struct Owner {
    CheckpointWriter* pWriter;
  };

  // Run on the owner's thread: take the outcomes of one checkpoint, and
  // memory made ready.
  void Deliver(std::vector<Result>& results);
  void TakeSpares(std::vector<TargetFileBytes>& spares);
  // Hands work to the worker, starting it when it is not running yet;
  // false, work left as it was, when no thread can be had.
  bool Queue(Work& work);

  PostToOwner m_post;
  std::function<void(const CheckpointReport&)> m_onReport;
  std::shared_ptr<Owner> m_pOwner;
  std::unique_ptr<Worker> m_pWorker;
  std::map<uint64_t, RingTie> m_written;          // by target id: the ring state last written
  std::set<uint64_t> m_inFlight;                  // target ids with a checkpoint under way
  std::set<uint64_t> m_failing;                   // target ids whose last checkpoint failed, reported
  std::map<uint64_t, TargetFileBytes> m_buffers;  // by target id: the memory of its last snapshot
  std::vector<TargetFileBytes> m_spares;          // memory made ready for targets without their own
  int m_nPreparing = 0;                           // sets of memory the worker is making ready
};
