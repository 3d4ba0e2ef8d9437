#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "engine/alerts/ProgramMailer.h"

// The engine tests' stand-in for the window's event loop: calls posted from
// any thread wait here until the test's own thread runs them.
class PostedCalls {
 public:
  // A post function that queues calls here, for a ProgramMailer.
  PostToOwner Poster();
  void Post(std::function<void()> call);
  // Runs the queued calls, waiting for more, until done() holds; false when
  // it still does not after timeoutMs (a guard against a hang, not a bound
  // that anything is expected to meet).
  bool RunUntil(const std::function<bool()>& done, int timeoutMs = 120000);
  // Runs the calls queued now; answers how many ran.
  int RunPending();

 private:
  std::mutex m_mutex;
  std::condition_variable m_posted;
  std::deque<std::function<void()>> m_calls;
};
