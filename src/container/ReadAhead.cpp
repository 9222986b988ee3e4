#include "container/ReadAhead.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "rtl/Exception.h"

namespace container {

namespace {

// Under Wine a sleep and the wake that ends it are each a round trip to its
// server, on the thread that hands over the slot: the installer's start-up
// came out slower (about 0.68 s against 0.60) when every wait slept than when
// it gave the processor away between tests. But a side that only yields burns
// a core for as long as it waits, and during a run the decoding side waits
// for the engine for seconds on end. So on Windows a wait yields for a couple
// of milliseconds, which covers the handovers between two busy sides, and
// sleeps after that. On posix the sleep costs no time and saved about a
// quarter of an apply's processor time, so a wait sleeps at once.
#ifdef _WIN32
constexpr auto YieldFor = std::chrono::milliseconds(2);
#else
constexpr auto YieldFor = std::chrono::milliseconds(0);
#endif

}  // namespace

template <class TReady>
void TReadAheadStream::Await(TReady ready) {
  for (int spin = 0; spin < 256; ++spin)
    if (ready()) return;
  if constexpr (YieldFor.count() > 0) {
    const auto until = std::chrono::steady_clock::now() + YieldFor;
    for (int round = 1;; ++round) {
      std::this_thread::yield();
      if (ready()) return;
      if (round % 32 == 0 && std::chrono::steady_clock::now() >= until) break;
    }
  }
  std::unique_lock<std::mutex> hold(sleep_);
  sleepers_.fetch_add(1, std::memory_order_relaxed);
  // Either this side sees the counter the other has moved, or the other sees
  // it sleeping and wakes it: a fence on each side between the two.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  while (!ready()) woken_.wait(hold);
  sleepers_.fetch_sub(1, std::memory_order_relaxed);
}

void TReadAheadStream::Wake() {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_relaxed) == 0) return;
  // Taken and let go: a sleeper that has not yet begun to wait holds it.
  { std::lock_guard<std::mutex> hold(sleep_); }
  woken_.notify_all();
}

TReadAheadStream::TReadAheadStream(rtl::TStream& inner)
    : inner_(inner), size_(inner.Size()), position_(inner.Position()) {
  for (TSlot& slot : slots_) {
    slot.Room.reset(new unsigned char[PieceFront + SlotSize]);
    slot.Data = slot.Room.get() + PieceFront;
  }
  try {
    worker_ = std::thread([this] {
      running_.store(true, std::memory_order_release);
      Work();
    });
  } catch (const std::system_error&) {
    inLine_ = true;
    return;
  }
  // A thread's start waits for the system's loader lock (on Windows): a
  // library being loaded meanwhile on another thread would hold it back
  // until that library had started. Once it runs, reading takes no such lock,
  // so a caller that knows this one runs may load libraries beside it.
  while (!running_.load(std::memory_order_acquire)) std::this_thread::yield();
}

TReadAheadStream::~TReadAheadStream() {
  if (worker_.joinable()) {
    stop_.store(true, std::memory_order_relaxed);
    Wake();
    worker_.join();
  }
}

bool TReadAheadStream::Fill(TSlot& slot, std::exception_ptr& failure) {
  slot.Size = 0;
  while (slot.Size < SlotSize) {
    const int64_t before = inner_.Position();
    try {
      const int64_t n = inner_.Read(slot.Data + slot.Size, SlotSize - slot.Size);
      if (n <= 0) return true;
      slot.Size += n;
    } catch (...) {
      failure = std::current_exception();
      // The bytes the failing read delivered stay: they precede the fault.
      slot.Size += std::clamp<int64_t>(inner_.Position() - before, 0, SlotSize - slot.Size);
      return true;
    }
  }
  return false;
}

void TReadAheadStream::Work() {
  for (uint64_t k = 0;; ++k) {
    Await([&] {
      return stop_.load(std::memory_order_relaxed) || k - released_.load(std::memory_order_acquire) < SlotCount;
    });
    if (stop_.load(std::memory_order_relaxed)) return;
    std::exception_ptr failure;
    bool last = true;
    try {
      last = Fill(slots_[k % SlotCount], failure);
    } catch (...) {
      // Position itself failed: nothing more can be told of inner.
      failure = std::current_exception();
    }
    if (last) failure_ = failure;
    filled_.store(k + 1, std::memory_order_release);
    if (last) finished_.store(true, std::memory_order_release);
    Wake();
    if (last) return;
  }
}

bool TReadAheadStream::NextSlot() {
  if (inLine_) {
    if (finished_.load(std::memory_order_relaxed)) return false;
    std::exception_ptr failure;
    bool last = true;
    try {
      last = Fill(slots_[0], failure);
    } catch (...) {
      failure = std::current_exception();
    }
    failure_ = failure;
    finished_.store(last, std::memory_order_relaxed);
    next_ = slots_[0].Data;
    left_ = slots_[0].Size;
    return true;
  }
  uint64_t released = released_.load(std::memory_order_relaxed);
  if (holding_) {
    released_.store(++released, std::memory_order_release);
    holding_ = false;
    Wake();
  }
  // filled_ is stored before finished_: once finished_ is seen, so is the last slot.
  Await([&] {
    return filled_.load(std::memory_order_acquire) > released || finished_.load(std::memory_order_acquire);
  });
  if (filled_.load(std::memory_order_acquire) == released) return false;
  const TSlot& slot = slots_[released % SlotCount];
  holding_ = true;
  next_ = slot.Data;
  left_ = slot.Size;
  return true;
}

int64_t TReadAheadStream::Read(void* buffer, int64_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    if (left_ == 0 && !NextSlot()) {
      // failure_ is the thread's no longer once it has finished.
      if (failure_) {
        position_ += done;
        std::rethrow_exception(failure_);
      }
      break;
    }
    const int64_t n = std::min(count - done, left_);
    std::memcpy(out + done, next_, static_cast<size_t>(n));
    next_ += n;
    left_ -= n;
    done += n;
  }
  position_ += done;
  return done;
}

int64_t TReadAheadStream::NextPiece(unsigned char*& data) {
  // A slot can be empty: the one a failing read ended.
  while (left_ == 0)
    if (!NextSlot()) {
      if (failure_) std::rethrow_exception(failure_);
      return 0;
    }
  data = next_;
  const int64_t n = left_;
  next_ += n;
  left_ = 0;
  position_ += n;
  return n;
}

int64_t TReadAheadStream::Write(const void*, int64_t) {
  throw rtl::EStreamError("A read-ahead stream cannot be written");
}

int64_t TReadAheadStream::Seek(int64_t offset, rtl::TSeekOrigin origin) {
  const int64_t from = origin == rtl::soFromBeginning ? 0 : origin == rtl::soFromCurrent ? position_ : size_;
  const int64_t to = from + offset;
  if (to < position_) throw rtl::EStreamError("A read-ahead stream cannot move back");
  rtl::SkipByReading(*this, to - position_);
  return position_;
}

void TReadAheadStream::SetSize(int64_t) { throw rtl::EStreamError("A read-ahead stream cannot change its size"); }

}  // namespace container
