/*
 * Snapshots changed targets in memory on the owner's thread and lets one worker thread save them
 * to disk. Checkpoint encodes each snapshot and queues it, Run saves it and posts the outcome
 * back, and Deliver records it and returns the memory for the next snapshot. The two threads share
 * only the Worker's queue and flags, under its mutex; the maps, sets and spares belong to the
 * owner's thread and need no lock. Each set of memory moves from m_buffers or m_spares through a
 * Job and a Result back to m_buffers, so it has one holder at a time.
 */
#include "storage/CheckpointWriter.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/target/Target.h"
#include "engine/target/TargetList.h"
#include "storage/FileIo.h"
#include "storage/Group.h"
#include "storage/Profile.h"
#include "storage/TargetFile.h"

// One target's snapshot, to be written.
struct CheckpointWriter::Job {
  uint64_t nTargetId = 0;
  std::string strName;
  std::string strPath;
  RingTie tie;
  TargetFileBytes bytes;
};

// How one job ended; its memory goes back with it for the next snapshot.
struct CheckpointWriter::Result {
  uint64_t nTargetId = 0;
  std::string strName;
  std::string strPath;
  RingTie tie;
  bool bWritten = false;
  std::string strError;
  TargetFileBytes bytes;
};

// What the worker is given at once: a checkpoint's snapshots, or memory to
// make ready.
struct CheckpointWriter::Work {
  std::vector<Job> jobs;
  int nPrepare = 0;
};

namespace {

// Memory for one snapshot, every page of it touched, so that the snapshot
// taken into it faults nothing in.
TargetFileBytes ReadyMemory() {
  TargetFileBytes bytes;
  // resize writes zeros through the whole buffer, which touches its pages; clear then sets the
  // size to 0 but keeps the capacity.
  bytes.target.resize(TARGET_FILE_BASE_SIZE + 4096);
  bytes.target.clear();
  bytes.microseconds.resize(MICRO_FILE_BYTES);
  bytes.microseconds.clear();
  return bytes;
}

}  // namespace

// The thread that writes, and the work waiting for it, oldest first.
struct CheckpointWriter::Worker {
  std::mutex mutex;
  std::condition_variable wake;  // work was queued, or the worker is to stop
  std::condition_variable idle;  // a piece of work was done
  std::deque<Work> queue;
  bool bWorking = false;  // the worker holds work taken off the queue
  bool bStop = false;
  std::thread thread;

  // Does the work queued until told to stop; each piece's outcome goes to
  // post as one call.
  void Run(const PostToOwner& post, const std::shared_ptr<Owner>& owner) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return bStop || !queue.empty(); });
      // Reached with an empty queue only when bStop is set, so work queued before the stop is
      // still done.
      if (queue.empty()) return;
      Work work = std::move(queue.front());
      queue.pop_front();
      bWorking = true;
      // The disk work runs unlocked, so that Queue on the owner's thread never waits for a write.
      lock.unlock();
      if (!work.jobs.empty()) {
        // Held by a shared pointer because a std::function may be copied, and a copy must not
        // duplicate the snapshots' bytes.
        auto results = std::make_shared<std::vector<Result>>(WriteAll(work.jobs));
        post([owner, results] {
          // Tested when the call runs, on the owner's thread, where the destructor also clears
          // pWriter; so the two cannot overlap.
          if (owner->pWriter != nullptr) owner->pWriter->Deliver(*results);
        });
      }
      if (work.nPrepare > 0) {
        auto spares = std::make_shared<std::vector<TargetFileBytes>>();
        for (int i = 0; i < work.nPrepare; ++i) spares->push_back(ReadyMemory());
        post([owner, spares] {
          if (owner->pWriter != nullptr) owner->pWriter->TakeSpares(*spares);
        });
      }
      lock.lock();
      // Cleared only after the outcomes were posted, so once WaitUntilIdle returns they are
      // already with the owner's event loop.
      bWorking = false;
      idle.notify_all();
    }
  }

  static std::vector<Result> WriteAll(std::vector<Job>& jobs) {
    std::vector<Result> results;
    results.reserve(jobs.size());
    for (Job& job : jobs) {
      Result r{job.nTargetId, job.strName, job.strPath, job.tie, false, "", {}};
      r.bWritten = SaveTargetFiles(job.strPath, job.bytes, r.strError);
      // Moved only after the save has read the bytes; a failed save gives its memory back too.
      r.bytes = std::move(job.bytes);
      results.push_back(std::move(r));
    }
    return results;
  }
};

int ReadCheckpointMinutes() {
  int nMinutes = CHECKPOINT_MINUTES_DEFAULT;
  CProfile().GetOrCreateInt("Settings", "Checkpoint Minutes", CHECKPOINT_MINUTES_DEFAULT, nMinutes);
  // A stored 2000 gives 1440, and -5 gives 0, which means no checkpoints.
  return std::clamp(nMinutes, 0, CHECKPOINT_MINUTES_MAX);
}

std::string CheckpointReportText(const CheckpointReport& report) {
  std::string text;
  if (!report.failed.empty()) {
    text = "The checkpoint could not write these target files; each still holds what it held before:\n";
    for (const CheckpointReport::Failure& f : report.failed) {
      text += "\n" + f.strName + ": " + f.strPath + "\n" + f.strError + "\n";
    }
  }
  if (!report.recovered.empty()) {
    if (!text.empty()) text += "\n";
    text += "The checkpoint wrote these target files again:\n";
    for (const std::string& name : report.recovered) text += "\n" + name;
    text += "\n";
  }
  return text;
}

CheckpointWriter::CheckpointWriter(PostToOwner post, std::function<void(const CheckpointReport&)> onReport)
    : m_post(std::move(post)),
      m_onReport(std::move(onReport)),
      m_pOwner(std::make_shared<Owner>(Owner{this})),
      m_pWorker(std::make_unique<Worker>()) {}

CheckpointWriter::~CheckpointWriter() {
  // Outcomes posted but not yet run will find null here and do nothing, instead of calling into a
  // destroyed writer.
  m_pOwner->pWriter = nullptr;
  {
    // Without the lock, bStop could be set between the worker's test and its sleep; the wake-up
    // would be lost and the join would hang.
    const std::lock_guard<std::mutex> lock(m_pWorker->mutex);
    m_pWorker->bStop = true;
  }
  m_pWorker->wake.notify_all();
  // The worker writes what is queued before it stops.
  if (m_pWorker->thread.joinable()) m_pWorker->thread.join();
}

int CheckpointWriter::Checkpoint(const CGroup& group) {
  return Checkpoint(group.m_targets, group.m_strTargetsDir);
}

int CheckpointWriter::Checkpoint(const TargetList& targets, const std::string& targetsDir) {
  std::set<uint64_t> present;
  for (int i = 0; i < targets.m_nTargets; ++i) present.insert(targets[i].m_nId);
  // Targets that left the group are forgotten; their memory serves others.
  for (auto it = m_buffers.begin(); it != m_buffers.end();) {
    if (present.contains(it->first)) {
      ++it;
      continue;
    }
    // m_buffers still counts the entry being moved, so the sum is the total held now; above
    // MAX_TARGETS the memory is freed instead of kept.
    if (m_buffers.size() + m_spares.size() <= static_cast<size_t>(MAX_TARGETS)) {
      m_spares.push_back(std::move(it->second));
    }
    it = m_buffers.erase(it);
  }
  for (auto it = m_written.begin(); it != m_written.end();) {
    it = !present.contains(it->first) ? m_written.erase(it) : std::next(it);
  }
  for (auto it = m_failing.begin(); it != m_failing.end();) {
    // An id still in flight stays although its target has left, because Deliver needs it to tell a
    // repeated failure from a new one.
    it = !present.contains(*it) && !m_inFlight.contains(*it) ? m_failing.erase(it) : std::next(it);
  }

  Work work;
  for (int i = 0; i < targets.m_nTargets; ++i) {
    const CTarget& t = targets[i];
    // A name that is not bare could lead out of targetsDir, so such a target is skipped.
    if (m_inFlight.contains(t.m_nId) || !HasNewEvents(t) || !IsBareFileName(t.m_strFileName)) continue;
    Job job;
    job.nTargetId = t.m_nId;
    job.strName = t.GetDisplayName();
    job.strPath = targetsDir + t.m_strFileName;
    // Taken together with the encoding, so it describes exactly what the snapshot holds; events
    // that arrive during the write make the target count as changed again.
    job.tie = RingTieOf(t);
    const auto own = m_buffers.find(t.m_nId);
    if (own != m_buffers.end()) {
      job.bytes = std::move(own->second);
      m_buffers.erase(own);
    } else if (!m_spares.empty()) {
      job.bytes = std::move(m_spares.back());
      m_spares.pop_back();
    }
    EncodeTargetFilesInto(t, job.bytes);
    work.jobs.push_back(std::move(job));
  }
  if (work.jobs.empty()) return 0;
  // The ids and the count are taken before Queue, which moves the jobs away when it succeeds.
  for (const Job& job : work.jobs) m_inFlight.insert(job.nTargetId);
  const int nQueued = static_cast<int>(work.jobs.size());
  if (!Queue(work)) {
    // No thread to be had: the checkpoint fails, and says so as any other.
    std::vector<Result> results;
    for (Job& job : work.jobs) {
      results.push_back({job.nTargetId, job.strName, job.strPath, job.tie, false,
                         "No thread was available to write the checkpoint.", std::move(job.bytes)});
    }
    auto shared = std::make_shared<std::vector<Result>>(std::move(results));
    // Posted rather than delivered directly, so that onReport runs from the event loop and not
    // inside Checkpoint; Deliver also clears the ids from m_inFlight.
    m_post([owner = m_pOwner, shared] {
      if (owner->pWriter != nullptr) owner->pWriter->Deliver(*shared);
    });
  }
  return nQueued;
}

void CheckpointWriter::Prepare(int nTargets) {
  // Memory in flight counts because Deliver brings it back. With 3 buffers, 2 spares, 1 in flight
  // and none preparing, a request for 10 (if MAX_TARGETS allows it) makes 4 more.
  const int nHave = static_cast<int>(m_buffers.size() + m_spares.size() + m_inFlight.size()) + m_nPreparing;
  const int nWanted = std::min(nTargets, MAX_TARGETS) - nHave;
  if (nWanted <= 0) return;
  Work work;
  work.nPrepare = nWanted;
  if (Queue(work)) m_nPreparing += nWanted;
}

bool CheckpointWriter::Queue(Work& work) {
  Worker& worker = *m_pWorker;
  if (!worker.thread.joinable()) {
    try {
      // The worker is captured by reference, which holds because the destructor joins the thread
      // before m_pWorker goes.
      worker.thread = std::thread([&worker, post = m_post, owner = m_pOwner] { worker.Run(post, owner); });
    } catch (const std::system_error&) {
      // Returns before work is moved from, since Checkpoint still needs the jobs to report them as
      // failed.
      return false;
    }
  }
  {
    const std::lock_guard<std::mutex> lock(worker.mutex);
    worker.queue.push_back(std::move(work));
  }
  worker.wake.notify_one();
  return true;
}

bool CheckpointWriter::HasNewEvents(const CTarget& target) const {
  const auto it = m_written.find(target.m_nId);
  return it == m_written.end() || !(it->second == RingTieOf(target));
}

void CheckpointWriter::MarkWritten(const CTarget& target) { m_written[target.m_nId] = RingTieOf(target); }

void CheckpointWriter::WaitUntilIdle() {
  Worker& worker = *m_pWorker;
  std::unique_lock<std::mutex> lock(worker.mutex);
  // Both tests are needed: the queue is already empty while the worker writes the last piece it
  // took.
  worker.idle.wait(lock, [&] { return worker.queue.empty() && !worker.bWorking; });
}

void CheckpointWriter::Deliver(std::vector<Result>& results) {
  CheckpointReport report;
  for (Result& r : results) {
    m_inFlight.erase(r.nTargetId);
    m_buffers[r.nTargetId] = std::move(r.bytes);
    // A failure leaves m_written alone, so HasNewEvents stays true and the next checkpoint tries
    // again. Two failures followed by a success report one failure, then nothing, then one
    // recovery.
    if (r.bWritten) {
      m_written[r.nTargetId] = r.tie;
      if (m_failing.erase(r.nTargetId) != 0) report.recovered.push_back(r.strName);
    } else if (m_failing.insert(r.nTargetId).second) {
      report.failed.push_back({r.strName, r.strPath, r.strError});
    }
  }
  if ((!report.failed.empty() || !report.recovered.empty()) && m_onReport) m_onReport(report);
}

void CheckpointWriter::TakeSpares(std::vector<TargetFileBytes>& spares) {
  m_nPreparing -= static_cast<int>(spares.size());
  for (TargetFileBytes& bytes : spares) m_spares.push_back(std::move(bytes));
}
