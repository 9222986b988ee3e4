// The unpacked bytes of a compressed body that carries a restart index: its
// pieces are decoded side by side on a few threads, each into a buffer of its
// own, and handed out in order. Memory stays at a few pieces whatever the
// unpacked size.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "container/RestartIndex.h"
#include "rtl/Streams.h"

namespace container {

class TPieceDecompressionStream : public rtl::TStream {
 public:
  // Starts decoding the body that lies in the file fileName from bodyStart
  // (its size field) to bodyEnd, by its checked index, on up to threads
  // threads (at least one; fewer when the system refuses), each reading its
  // pieces through a handle of its own; returns once they run. The reader
  // decodes the next piece none has taken while its own is not ready. The
  // file must not change meanwhile. Raises std::bad_alloc.
  TPieceDecompressionStream(const std::string& fileName, int64_t bodyStart, int64_t bodyEnd, TRestartIndex index,
                            unsigned threads);
  // Stops the threads and waits for them.
  ~TPieceDecompressionStream() override;

  // The next unpacked bytes, up to count; fewer only at the end. The pieces
  // before a damaged one are read first; the call that reaches it leaves
  // those bytes in buffer and Position after them, and raises ECorruptFile
  // "Compressed file is corrupt" (where DecompressStream would find damage,
  // and where a piece does not end as the index says), or what opening and
  // reading the file raised; every later call raises it again.
  int64_t Read(void* buffer, int64_t count) override;
  // Refused: raises EStreamError.
  int64_t Write(const void* buffer, int64_t count) override;
  // Reports the position, or moves it forward by reading and dropping the
  // bytes between (not past the end); returns the new position. Raises
  // EStreamError for a move back, and what Read raises.
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;
  // The unpacked size; 0 when the body declares 0 or less.
  int64_t Size() override { return size_; }
  // Refused: raises EStreamError.
  void SetSize(int64_t newSize) override;

 private:
  // A piece's unpacked bytes, while they wait to be read.
  struct TSlot {
    std::unique_ptr<uint8_t[]> Out;
    size_t Piece = SIZE_MAX;  // which piece it holds, once decoded
    std::exception_ptr Failure;
  };
  // What one piece is: where its bytes lie in the file and what they give.
  struct TPiece {
    int64_t From, To;  // file offsets of its bytes
    unsigned FirstBit;
    uint64_t EndBit;
    uint32_t Offset, Size;
  };

  void Work();
  // Decodes piece k into slot, reading it through file (opened on first use).
  void Decode(size_t k, TSlot& slot, std::unique_ptr<rtl::TFileStream>& file, std::vector<uint8_t>& input);
  // Makes the next piece current; false at the end.
  bool NextPiece();

  std::string fileName_;
  std::vector<TPiece> pieces_;
  int64_t size_ = 0;
  int64_t position_ = 0;
  size_t slotSize_ = 0;
  std::vector<TSlot> slots_;

  std::mutex lock_;
  std::condition_variable pieceDone_;  // a thread filled a slot
  std::condition_variable slotFree_;   // the reader let a slot go, or stops
  size_t claimed_ = 0;   // pieces handed to threads
  size_t released_ = 0;  // pieces the reader is done with
  bool stop_ = false;
  std::vector<std::thread> workers_;

  // The reader's side.
  size_t current_ = 0;      // the piece being read, or pieces_.size()
  bool holding_ = false;    // whether it holds slot current_ % slots
  const uint8_t* next_ = nullptr;
  size_t left_ = 0;
  std::exception_ptr failure_;
  std::unique_ptr<rtl::TFileStream> readerFile_;
  std::vector<uint8_t> readerInput_;
};

}  // namespace container
