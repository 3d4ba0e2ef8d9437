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

// How one job ended.
struct CheckpointWriter::Result {
  uint64_t nTargetId = 0;
  std::string strName;
  std::string strPath;
  RingTie tie;
  bool bWritten = false;
  std::string strError;
};

// The thread that writes, and the checkpoints waiting for it, oldest first.
struct CheckpointWriter::Worker {
  std::mutex mutex;
  std::condition_variable wake;  // a checkpoint was queued, or the worker is to stop
  std::condition_variable idle;  // a checkpoint was written
  std::deque<std::vector<Job>> queue;
  bool bWriting = false;  // the worker holds a checkpoint taken off the queue
  bool bStop = false;
  std::thread thread;

  // Writes the checkpoints queued until told to stop; each one's outcomes
  // go to post as one call.
  void Run(const PostToOwner& post, const std::shared_ptr<Owner>& owner) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return bStop || !queue.empty(); });
      if (queue.empty()) return;
      std::vector<Job> jobs = std::move(queue.front());
      queue.pop_front();
      bWriting = true;
      lock.unlock();
      std::vector<Result> results = WriteAll(jobs);
      jobs.clear();  // the snapshots' memory goes before the next wait
      post([owner, results = std::move(results)] {
        if (owner->pWriter != nullptr) owner->pWriter->Deliver(results);
      });
      lock.lock();
      bWriting = false;
      idle.notify_all();
    }
  }

  static std::vector<Result> WriteAll(const std::vector<Job>& jobs) {
    std::vector<Result> results;
    results.reserve(jobs.size());
    for (const Job& job : jobs) {
      Result r{job.nTargetId, job.strName, job.strPath, job.tie, false, ""};
      r.bWritten = SaveTargetFiles(job.strPath, job.bytes, r.strError);
      results.push_back(std::move(r));
    }
    return results;
  }
};

int ReadCheckpointMinutes() {
  int nMinutes = CHECKPOINT_MINUTES_DEFAULT;
  CProfile().GetOrCreateInt("Settings", "Checkpoint Minutes", CHECKPOINT_MINUTES_DEFAULT, nMinutes);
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
  m_pOwner->pWriter = nullptr;
  {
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
  std::vector<Job> jobs;
  std::set<uint64_t> present;
  for (int i = 0; i < targets.m_nTargets; ++i) {
    const CTarget& t = targets[i];
    present.insert(t.m_nId);
    if (m_inFlight.count(t.m_nId) != 0 || !HasNewEvents(t) || !IsBareFileName(t.m_strFileName)) continue;
    Job job;
    job.nTargetId = t.m_nId;
    job.strName = t.GetDisplayName();
    job.strPath = targetsDir + t.m_strFileName;
    job.tie = RingTieOf(t);
    job.bytes = EncodeTargetFiles(t);
    jobs.push_back(std::move(job));
  }
  // Targets that left the group are forgotten.
  for (auto it = m_written.begin(); it != m_written.end();) {
    it = present.count(it->first) == 0 ? m_written.erase(it) : std::next(it);
  }
  for (auto it = m_failing.begin(); it != m_failing.end();) {
    it = present.count(*it) == 0 && m_inFlight.count(*it) == 0 ? m_failing.erase(it) : std::next(it);
  }
  if (jobs.empty()) return 0;
  for (const Job& job : jobs) m_inFlight.insert(job.nTargetId);
  const int nQueued = static_cast<int>(jobs.size());

  Worker& worker = *m_pWorker;
  if (!worker.thread.joinable()) {
    try {
      worker.thread = std::thread([&worker, post = m_post, owner = m_pOwner] { worker.Run(post, owner); });
    } catch (const std::system_error&) {
      // No thread to be had: the checkpoint fails, and says so as any other.
      std::vector<Result> results;
      for (const Job& job : jobs) {
        results.push_back({job.nTargetId, job.strName, job.strPath, job.tie, false,
                           "No thread was available to write the checkpoint."});
      }
      m_post([owner = m_pOwner, results = std::move(results)] {
        if (owner->pWriter != nullptr) owner->pWriter->Deliver(results);
      });
      return nQueued;
    }
  }
  {
    const std::lock_guard<std::mutex> lock(worker.mutex);
    worker.queue.push_back(std::move(jobs));
  }
  worker.wake.notify_one();
  return nQueued;
}

bool CheckpointWriter::HasNewEvents(const CTarget& target) const {
  const auto it = m_written.find(target.m_nId);
  return it == m_written.end() || !(it->second == RingTieOf(target));
}

void CheckpointWriter::MarkWritten(const CTarget& target) { m_written[target.m_nId] = RingTieOf(target); }

void CheckpointWriter::WaitUntilIdle() {
  Worker& worker = *m_pWorker;
  std::unique_lock<std::mutex> lock(worker.mutex);
  worker.idle.wait(lock, [&] { return worker.queue.empty() && !worker.bWriting; });
}

void CheckpointWriter::Deliver(const std::vector<Result>& results) {
  CheckpointReport report;
  for (const Result& r : results) {
    m_inFlight.erase(r.nTargetId);
    if (r.bWritten) {
      m_written[r.nTargetId] = r.tie;
      if (m_failing.erase(r.nTargetId) != 0) report.recovered.push_back(r.strName);
    } else if (m_failing.insert(r.nTargetId).second) {
      report.failed.push_back({r.strName, r.strPath, r.strError});
    }
  }
  if ((!report.failed.empty() || !report.recovered.empty()) && m_onReport) m_onReport(report);
}
