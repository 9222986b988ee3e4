#include "host/FlushQueue.h"

#include <algorithm>
#include <utility>

namespace host {

TFlushQueue::TFlushQueue(TFlush flush, int threads, TWake wake)
    : flush_(flush), threadCount_(threads), wakeRule_(wake) {}

TFlushQueue::~TFlushQueue() {
  {
    std::unique_lock<std::mutex> lock(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void TFlushQueue::Push(FileHandle handle) {
  std::unique_lock<std::mutex> lock(lock_);
  try {
    if (threads_.empty())
      for (int i = 0; i < threadCount_; ++i) threads_.emplace_back([this] { Work(); });
    queue_.push_back({handle, failWith_});
  } catch (...) {
    // Without a thread the flush happens here, so nothing queued is ever lost.
    uint32_t err = flush_(handle);
    if (failWith_ != 0) err = failWith_;
    if (err != 0 && firstError_ == 0) firstError_ = err;
    if (threads_.empty()) throw;
    return;
  }
  // A worker that is flushing takes what is queued when it is done.
  const bool wake = waiting_ > woken_ && (wakeRule_ == TWake::EachHandle ||
                                          queue_.size() > static_cast<size_t>(flushing_ + woken_));
  if (wake) ++woken_;
  lock.unlock();
  if (wake) wake_.notify_one();
}

uint32_t TFlushQueue::Finish() {
  std::unique_lock<std::mutex> lock(lock_);
  idle_.wait(lock, [this] { return queue_.empty() && running_.empty(); });
  return std::exchange(firstError_, 0);
}

bool TFlushQueue::Busy() {
  std::unique_lock<std::mutex> lock(lock_);
  return !queue_.empty() || !running_.empty();
}

void TFlushQueue::Drain() {
  std::unique_lock<std::mutex> lock(lock_);
  idle_.wait(lock, [this] { return queue_.empty() && running_.empty(); });
}

void TFlushQueue::Expedite(FileHandle handle) {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    const auto queued = std::find_if(queue_.begin(), queue_.end(), [&](const TJob& job) { return job.Handle == handle; });
    if (queued != queue_.end()) {
      const TJob job = *queued;
      queue_.erase(queued);
      Run(job, lock);
      continue;  // the handle may have been handed over more than once
    }
    if (std::find(running_.begin(), running_.end(), handle) == running_.end()) return;
    // A worker has the handle: wait until some flush ends, then look at both lists again.
    flushed_.wait(lock);
  }
}

void TFlushQueue::FailWith(uint32_t code) {
  std::unique_lock<std::mutex> lock(lock_);
  failWith_ = code;
}

void TFlushQueue::Work() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    // Every return from the wait counts as the wake of one Push, spurious
    // ones too, so a Push never counts on a worker that has gone back to sleep.
    while (queue_.empty() && !stop_) {
      ++waiting_;
      wake_.wait(lock);
      --waiting_;
      if (woken_ > 0) --woken_;
    }
    if (queue_.empty()) return;
    const TJob job = queue_.front();
    queue_.pop_front();
    ++flushing_;
    Run(job, lock);
    --flushing_;
  }
}

void TFlushQueue::Run(const TJob& job, std::unique_lock<std::mutex>& lock) {
  running_.push_back(job.Handle);
  lock.unlock();
  uint32_t err = flush_(job.Handle);
  // The flush has run all the same, so a forced failure leaves no handle open.
  if (job.FailWith != 0) err = job.FailWith;
  lock.lock();
  running_.erase(std::find(running_.begin(), running_.end(), job.Handle));
  if (err != 0 && firstError_ == 0) firstError_ = err;
  flushed_.notify_all();
  if (queue_.empty() && running_.empty()) idle_.notify_all();
}

}  // namespace host
