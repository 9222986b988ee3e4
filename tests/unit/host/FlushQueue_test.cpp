#include "host/FlushQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

using namespace host;

namespace {

// A flush that records which thread ran it and holds the handle 1 until it is let go.
struct TFake {
  static inline std::mutex Lock;
  static inline std::condition_variable Changed;
  static inline bool HoldOne = true;
  static inline bool OneStarted = false;
  static inline std::thread::id Ran[4];
  static uint32_t Flush(FileHandle handle) {
    std::unique_lock<std::mutex> lock(Lock);
    Ran[handle] = std::this_thread::get_id();
    if (handle == 1) {
      OneStarted = true;
      Changed.notify_all();
      Changed.wait(lock, [] { return !HoldOne; });
    }
    return handle == 2 ? 5 : 0;
  }
};

TEST(FlushQueue, ExpeditedFlushRunsOnTheCallerPastAFlushUnderWayAndKeepsItsFailure) {
  TFlushQueue queue(TFake::Flush, 1);
  queue.Push(1);
  {
    std::unique_lock<std::mutex> lock(TFake::Lock);
    TFake::Changed.wait(lock, [] { return TFake::OneStarted; });
  }
  queue.Push(2);
  queue.Push(3);
  // The only thread is held by handle 1: handle 2 is flushed here, handle 3 stays queued.
  queue.Expedite(2);
  {
    const std::lock_guard<std::mutex> lock(TFake::Lock);
    EXPECT_EQ(TFake::Ran[2], std::this_thread::get_id());
    EXPECT_EQ(TFake::Ran[3], std::thread::id());
  }
  EXPECT_TRUE(queue.Busy());

  // A flush under way is waited for, not run twice.
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    queue.Expedite(1);
    waited = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(waited);
  {
    const std::lock_guard<std::mutex> lock(TFake::Lock);
    TFake::HoldOne = false;
  }
  TFake::Changed.notify_all();
  waiter.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(queue.Finish(), 5u);
  EXPECT_NE(TFake::Ran[3], std::thread::id());
  EXPECT_NE(TFake::Ran[1], std::this_thread::get_id());
  EXPECT_EQ(queue.Finish(), 0u);
  queue.Expedite(3);  // nothing of it left: returns at once
}

// A flush that takes a moment, counting each handle's flushes and the threads they ran on.
struct TSlow {
  static constexpr int Handles = 120;
  static inline std::atomic<int> Flushed[Handles];
  static inline std::mutex Lock;
  static inline std::set<std::thread::id> Threads;
  static uint32_t Flush(FileHandle handle) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    ++Flushed[handle];
    const std::lock_guard<std::mutex> lock(Lock);
    Threads.insert(std::this_thread::get_id());
    return 0;
  }
};

TEST(FlushQueue, EveryHandleIsFlushedOnceWhetherTheWorkersSleepOrNotAndABacklogSpreads) {
  for (const TFlushQueue::TWake wake : {TFlushQueue::TWake::EachHandle, TFlushQueue::TWake::WhenNeeded}) {
    const int rule = static_cast<int>(wake);
    for (auto& count : TSlow::Flushed) count = 0;
    TSlow::Threads.clear();
    TFlushQueue queue(TSlow::Flush, 4, wake);
    // All at once, then one at a time with pauses that let every worker fall asleep.
    int rounds = 0;
    for (const int pauseEvery : {0, 1, 7}) {
      for (FileHandle h = 0; h < TSlow::Handles; ++h) {
        queue.Push(h);
        if (pauseEvery && h % pauseEvery == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      EXPECT_EQ(queue.Finish(), 0u);
      EXPECT_FALSE(queue.Busy());
      ++rounds;
      for (int h = 0; h < TSlow::Handles; ++h)
        EXPECT_EQ(TSlow::Flushed[h], rounds) << "wake rule " << rule << ", handle " << h << ", pause every " << pauseEvery;
    }
    const std::lock_guard<std::mutex> lock(TSlow::Lock);
    EXPECT_GT(TSlow::Threads.size(), 1u) << "wake rule " << rule;
  }
}

}  // namespace
