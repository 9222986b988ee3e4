// Work on every core within a memory budget.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace pack::build {

// Runs job(k) for k in [0, count) on every core. memory(k) is what job k
// holds at its peak; jobs run side by side only while their sum stays within
// budget (a job larger than the budget runs alone), so the peak follows the
// largest job, not the number of cores. Every job runs (unless one fails);
// the failure of the lowest k is raised, so errors do not depend on timing.
template <typename TMemory, typename TJob>
void RunJobs(size_t count, int64_t budget, TMemory&& memory, TJob&& job) {
  const unsigned workers = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 64));
  std::mutex lock;
  std::condition_variable freed;
  size_t next = 0;
  int64_t inFlight = 0;
  bool failed = false;
  std::vector<std::exception_ptr> errors(count);
  auto work = [&] {
    for (;;) {
      size_t k;
      int64_t need;
      {
        std::unique_lock<std::mutex> hold(lock);
        if (next >= count || failed) return;
        k = next++;
        need = memory(k);
        freed.wait(hold, [&] { return inFlight == 0 || inFlight + need <= budget; });
        inFlight += need;
      }
      try {
        job(k);
      } catch (...) {
        std::lock_guard<std::mutex> hold(lock);
        errors[k] = std::current_exception();
        failed = true;
      }
      {
        std::lock_guard<std::mutex> hold(lock);
        inFlight -= need;
      }
      freed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < workers && t < count; ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace pack::build
