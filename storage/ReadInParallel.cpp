#include "storage/ReadInParallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

size_t ParallelReadThreads(size_t n) {
  return std::max<size_t>(1, std::min<size_t>(n, std::thread::hardware_concurrency()));
}

void ReadInParallel(size_t n, const std::function<void(size_t i, size_t worker)>& read) {
  const size_t nThreads = ParallelReadThreads(n);
  // Each thread takes the next index until none is left: a large file
  // holds up one thread, not a share of the others' work.
  std::atomic<size_t> next{0};
  const auto work = [&](size_t worker) {
    for (size_t i = next++; i < n; i = next++) read(i, worker);
  };
  std::vector<std::thread> threads;
  threads.reserve(nThreads - 1);
  for (size_t t = 1; t < nThreads; ++t) threads.emplace_back(work, t);
  work(0);
  for (std::thread& thread : threads) thread.join();
}
