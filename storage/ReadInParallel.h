#pragma once

#include <cstddef>
#include <functional>

// How many threads ReadInParallel uses for n reads: as many as the machine
// has cores, at most n, at least 1.
size_t ParallelReadThreads(size_t n);

// Calls read(i, worker) for every i below n on ParallelReadThreads(n)
// threads, and returns when every call has.  worker (below that count)
// names the thread making the call, so that each thread can reuse buffers
// of its own from one file to the next.  For reads of many independent
// files, such as a report's: each call touches only what belongs to its i
// and its worker.
void ReadInParallel(size_t n, const std::function<void(size_t i, size_t worker)>& read);
