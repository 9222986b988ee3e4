#include "host/FlushQueue.h"

#include <utility>

namespace host {

TFlushQueue::TFlushQueue(TFlush flush, int threads) : flush_(flush), threadCount_(threads) {}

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
  lock.unlock();
  wake_.notify_one();
}

uint32_t TFlushQueue::Finish() {
  std::unique_lock<std::mutex> lock(lock_);
  idle_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
  return std::exchange(firstError_, 0);
}

bool TFlushQueue::Busy() {
  std::unique_lock<std::mutex> lock(lock_);
  return !queue_.empty() || busy_ > 0;
}

void TFlushQueue::Drain() {
  std::unique_lock<std::mutex> lock(lock_);
  idle_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
}

void TFlushQueue::FailWith(uint32_t code) {
  std::unique_lock<std::mutex> lock(lock_);
  failWith_ = code;
}

void TFlushQueue::Work() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;
    const TJob job = queue_.front();
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    uint32_t err = flush_(job.Handle);
    if (job.FailWith != 0) err = job.FailWith;
    lock.lock();
    --busy_;
    if (err != 0 && firstError_ == 0) firstError_ = err;
    if (queue_.empty() && busy_ == 0) idle_.notify_all();
  }
}

}  // namespace host
