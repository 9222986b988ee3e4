// A stream that reads another one ahead of its reader on a thread of its own,
// so that producing the bytes (decoding the payload, reading the file) and
// using them (parsing the collection, digesting its entries) run side by side.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "rtl/Streams.h"

namespace container {

class TReadAheadStream : public rtl::TStream {
 public:
  // Starts reading inner from its position, up to a few hundred KiB ahead,
  // and returns once the reading thread runs. Nobody else may touch inner
  // until this stream is destroyed. When no thread can be started, inner is
  // read in line instead. Raises what inner's Position and Size raise.
  explicit TReadAheadStream(rtl::TStream& inner);
  // Stops the reading thread and waits for it.
  ~TReadAheadStream() override;

  // The next bytes of inner, up to count; fewer only where inner gave fewer.
  // Where inner's Read raised, the bytes it had delivered before come first,
  // then the same exception, from this call on every call after: the call
  // that reaches it leaves its bytes in buffer and Position after them.
  int64_t Read(void* buffer, int64_t count) override;
  // The next bytes of inner where the thread put them, instead of a copy:
  // sets data to them and returns how many (0 at the end). They stay valid,
  // and the PieceFront bytes just before data are the caller's to write, until
  // the next call of NextPiece or Read. Raises as Read does.
  int64_t NextPiece(unsigned char*& data);
  // Room before every piece that NextPiece hands out.
  static constexpr int64_t PieceFront = 16;
  // Refused: raises EStreamError.
  int64_t Write(const void* buffer, int64_t count) override;
  // Reports the position, or moves it forward by reading and dropping the
  // bytes between; returns the new position. Raises EStreamError for a move
  // back, and what Read raises.
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;
  // Inner's size when reading began.
  int64_t Size() override { return size_; }
  // Refused: raises EStreamError.
  void SetSize(int64_t newSize) override;

 private:
  static constexpr int SlotCount = 4;
  static constexpr int64_t SlotSize = 256 * 1024;

  struct TSlot {
    std::unique_ptr<unsigned char[]> Room;  // PieceFront bytes, then the slot's
    unsigned char* Data = nullptr;
    int64_t Size = 0;
  };

  void Work();
  // Fills slot with the next bytes of inner; true when inner is at its end or
  // raised (failure then holds the exception).
  bool Fill(TSlot& slot, std::exception_ptr& failure);
  // Makes the next filled slot current; false once none will come.
  bool NextSlot();

  rtl::TStream& inner_;
  int64_t size_;
  int64_t position_;
  TSlot slots_[SlotCount];

  // Waits until ready() holds: a short spin (on Windows then a couple of
  // milliseconds giving the processor away between tests), then asleep until
  // the other side has moved a counter.
  template <class TReady>
  void Await(TReady ready);
  // Wakes the other side if it sleeps; after a counter was moved.
  void Wake();

  // The two sides hand slots over through these counters. A side that finds
  // nothing to do spins briefly and then sleeps, and the other wakes it only
  // when it says it sleeps: a wake costs a system call, which a handover
  // between busy sides does not pay.
  std::atomic<uint64_t> filled_{0};    // slots published by the thread, in all
  std::atomic<uint64_t> released_{0};  // slots the reader has finished with, in all
  std::atomic<bool> finished_{false};  // the thread publishes no more slots
  std::atomic<bool> stop_{false};      // the reader is going away
  std::atomic<bool> running_{false};   // the thread has begun
  std::exception_ptr failure_;         // set before the last slot is published
  std::atomic<int> sleepers_{0};       // sides inside Await's sleep, or about to be
  std::mutex sleep_;
  std::condition_variable woken_;

  // The reader's side: the current slot and what of it is not yet read.
  bool holding_ = false;
  unsigned char* next_ = nullptr;
  int64_t left_ = 0;
  bool inLine_ = false;
  std::thread worker_;
};

}  // namespace container
