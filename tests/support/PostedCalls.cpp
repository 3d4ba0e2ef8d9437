/*
 * Queues calls from any thread under a mutex and runs them on the thread that calls RunUntil or
 * RunPending, one after another in the order of posting.
 */
#include "tests/support/PostedCalls.h"

#include <chrono>
#include <utility>

PostToOwner PostedCalls::Poster() {
  return [this](std::function<void()> call) { Post(std::move(call)); };
}

void PostedCalls::Post(std::function<void()> call) {
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::move(call));
  }
  m_posted.notify_all();
}

bool PostedCalls::RunUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    std::function<void()> call;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (!m_posted.wait_until(lock, giveUp, [this] { return !m_calls.empty(); })) return done();
      call = std::move(m_calls.front());
      m_calls.pop_front();
    }
    // The mutex is free here, so the call may itself post more.
    call();
  }
  return true;
}

int PostedCalls::RunPending() {
  std::deque<std::function<void()>> calls;
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Taking the batch whole leaves calls posted meanwhile for the next round.
    calls.swap(m_calls);
  }
  for (auto& call : calls) call();
  return static_cast<int>(calls.size());
}
