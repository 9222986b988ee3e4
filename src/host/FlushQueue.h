// Inside the host backends only: a few threads that write closed files through
// to the disk while the caller goes on, so that a run of thousands of files
// does not wait for each flush in turn. The caller hands over a handle (its
// own or a copy, which the flush function closes once flushed), later waits
// for all of them, and may take one back out to flush it at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "host/FileSystem.h"

namespace host {

class TFlushQueue {
 public:
  // flush writes a handle's data to the disk and closes it, returning 0 or the
  // system's error code; threads is how many flushes may be under way at once.
  using TFlush = uint32_t (*)(FileHandle handle);
  // How a queued handle is handed to a worker: EachHandle wakes a sleeping one
  // for every handle, for the most flushes under way at once; WhenNeeded only
  // when no worker flushing or already woken will take it, where a wake costs
  // the caller much (under Wine a request to Wine's server).
  enum class TWake { EachHandle, WhenNeeded };
  TFlushQueue(TFlush flush, int threads, TWake wake = TWake::EachHandle);
  // Waits for what is queued and ends the threads.
  ~TFlushQueue();
  TFlushQueue(const TFlushQueue&) = delete;
  TFlushQueue& operator=(const TFlushQueue&) = delete;

  // Queues a handle the queue now owns; the threads start with the first one.
  // Raises std::bad_alloc or std::system_error only when no thread can be had
  // (the handle is then flushed and closed before it returns).
  void Push(FileHandle handle);
  // Waits until every queued handle is flushed; returns the first failure
  // since the last Finish (0 when none) and forgets it.
  uint32_t Finish();
  // Whether a handle is queued or being flushed.
  bool Busy();
  // Waits until every queued handle is flushed, keeping any failure for Finish.
  void Drain();
  // Waits until no flush of handle is queued or under way, keeping any failure
  // for Finish: one still queued is taken out and flushed on the caller's
  // thread, so the caller waits for that file alone, not for those before it.
  void Expedite(FileHandle handle);
  // From now on every flush reports code (0: none) instead of flushing (tests only).
  void FailWith(uint32_t code);

 private:
  void Work();

  TFlush flush_;
  int threadCount_;
  TWake wakeRule_;
  std::mutex lock_;
  std::condition_variable wake_, idle_, flushed_;
  struct TJob {
    FileHandle Handle;
    uint32_t FailWith;  // reported instead of the flush's own outcome when not 0
  };
  std::deque<TJob> queue_;
  std::vector<FileHandle> running_;  // handles taken out of the queue and not yet flushed
  uint32_t firstError_ = 0;
  uint32_t failWith_ = 0;
  bool stop_ = false;
  int waiting_ = 0;   // workers asleep until a job comes
  int woken_ = 0;     // of those, how many a Push has woken that have not yet woken up
  int flushing_ = 0;  // workers flushing a job (an expedited one runs on its caller and is not counted)
  std::vector<std::thread> threads_;

  // Flushes a job taken out of the queue; called and returns with lock held.
  void Run(const TJob& job, std::unique_lock<std::mutex>& lock);
};

}  // namespace host
