/*
 * Threads take indexes from one shared atomic counter, so each job runs once, and failures wait in
 * a slot per index until all threads have joined.
 */
#include "rtl/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace rtl {

void ParallelFor(size_t count, unsigned threads, const std::function<void(size_t)>& job) {
  std::vector<std::exception_ptr> failures(count);
  std::atomic<size_t> next = 0;
  const auto work = [&] {
    for (size_t i; (i = next++) < count;) {
      try {
        job(i);
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> pool;
  // Counting starts at 1 because the caller works too: 4 threads for 3 jobs start two.
  for (size_t t = 1; t < std::min<size_t>(threads, count); ++t) pool.emplace_back(work);
  work();
  for (auto& thread : pool) thread.join();
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace rtl
