#include "container/PieceDecompression.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <utility>

#include "container/Decompress.h"
#include "rtl/Exception.h"

namespace container {

TPieceDecompressionStream::TPieceDecompressionStream(const std::string& fileName, int64_t bodyStart,
                                                     int64_t bodyEnd, TRestartIndex index, unsigned threads)
    : fileName_(fileName), size_(std::max<int64_t>(index.UnpackedSize, 0)) {
  const int64_t stream = bodyStart + 4;
  TRestartPoint from;  // the stream's start
  for (size_t k = 0; k <= index.Points.size(); ++k) {
    const bool last = k == index.Points.size();
    const TRestartPoint to = last ? TRestartPoint{} : index.Points[k];
    TPiece piece;
    piece.From = stream + static_cast<int64_t>(from.Bit / 8);
    piece.To = last ? bodyEnd : stream + static_cast<int64_t>((to.Bit + 7) / 8);
    piece.FirstBit = static_cast<unsigned>(from.Bit % 8);
    piece.EndBit = last ? 0 : to.Bit - from.Bit / 8 * 8;
    piece.Offset = from.Offset;
    piece.Size = last ? static_cast<uint32_t>(size_ - from.Offset) : to.Offset - from.Offset;
    slotSize_ = std::max<size_t>(slotSize_, piece.Size);
    pieces_.push_back(piece);
    from = to;
  }
  slotSize_ += PieceSlack;
  // Each thread works on one piece while the reader reads another and the
  // next ones wait, decoded, for it.
  threads = std::max(threads, 1u);
  slots_.resize(std::min<size_t>(pieces_.size(), size_t{threads} + 2));
  for (TSlot& slot : slots_) slot.Out.reset(new uint8_t[slotSize_]);

  const size_t wanted = std::min<size_t>(threads, pieces_.size());
  std::atomic<size_t> running{0};
  for (size_t t = 0; t < wanted; ++t) {
    try {
      workers_.emplace_back([this, &running] {
        running.fetch_add(1, std::memory_order_release);
        Work();
      });
    } catch (const std::system_error&) {
      break;  // those started do the work; with none, the reader does
    }
  }
  // As for a read-ahead stream: once the threads run, libraries may be
  // loaded beside them without holding their start back.
  while (running.load(std::memory_order_acquire) < workers_.size()) std::this_thread::yield();
}

TPieceDecompressionStream::~TPieceDecompressionStream() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  slotFree_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void TPieceDecompressionStream::Decode(size_t k, TSlot& slot, std::unique_ptr<rtl::TFileStream>& file,
                                       std::vector<uint8_t>& input) {
  const TPiece& piece = pieces_[k];
  if (!file) file = std::make_unique<rtl::TFileStream>(fileName_, rtl::fmOpenRead | rtl::fmShareDenyNone);
  input.resize(static_cast<size_t>(piece.To - piece.From));
  file->SetPosition(piece.From);
  file->ReadBuffer(input.data(), static_cast<int64_t>(input.size()));
  const TPieceBounds bounds{piece.FirstBit, piece.EndBit, piece.Size, k + 1 == pieces_.size()};
  DecompressPiece(input.data(), input.size(), bounds, slot.Out.get());
}

void TPieceDecompressionStream::Work() {
  std::unique_ptr<rtl::TFileStream> file;
  std::vector<uint8_t> input;
  for (;;) {
    size_t k;
    {
      std::unique_lock<std::mutex> hold(lock_);
      slotFree_.wait(hold, [&] { return stop_ || claimed_ >= pieces_.size() || claimed_ < released_ + slots_.size(); });
      if (stop_ || claimed_ >= pieces_.size()) return;
      k = claimed_++;
    }
    TSlot& slot = slots_[k % slots_.size()];
    std::exception_ptr failure;
    try {
      Decode(k, slot, file, input);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      slot.Failure = failure;
      slot.Piece = k;
    }
    pieceDone_.notify_all();
  }
}

bool TPieceDecompressionStream::NextPiece() {
  if (holding_) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++released_;
    }
    slotFree_.notify_all();
    holding_ = false;
    ++current_;
  }
  if (current_ >= pieces_.size()) return false;
  TSlot& slot = slots_[current_ % slots_.size()];
  // While its piece is not ready, the reader decodes the next one no thread
  // has taken, where a slot is free for it, rather than wait.
  std::unique_lock<std::mutex> hold(lock_);
  while (slot.Piece != current_) {
    if (claimed_ < pieces_.size() && claimed_ < released_ + slots_.size()) {
      const size_t k = claimed_++;
      hold.unlock();
      TSlot& into = slots_[k % slots_.size()];
      std::exception_ptr failure;
      try {
        Decode(k, into, readerFile_, readerInput_);
      } catch (...) {
        failure = std::current_exception();
      }
      hold.lock();
      into.Failure = failure;
      into.Piece = k;
      continue;
    }
    pieceDone_.wait(hold);
  }
  hold.unlock();
  if (slot.Failure) {
    failure_ = slot.Failure;
    return false;
  }
  holding_ = true;
  next_ = slot.Out.get();
  left_ = pieces_[current_].Size;
  return true;
}

int64_t TPieceDecompressionStream::Read(void* buffer, int64_t count) {
  if (failure_) std::rethrow_exception(failure_);
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    if (left_ == 0 && !NextPiece()) {
      position_ += done;
      if (failure_) std::rethrow_exception(failure_);
      return done;
    }
    const size_t n = static_cast<size_t>(std::min<int64_t>(count - done, static_cast<int64_t>(left_)));
    if (out) std::memcpy(out + done, next_, n);
    next_ += n;
    left_ -= n;
    done += static_cast<int64_t>(n);
  }
  position_ += done;
  return done;
}

int64_t TPieceDecompressionStream::Write(const void*, int64_t) {
  throw rtl::EStreamError("A decompression stream cannot be written");
}

int64_t TPieceDecompressionStream::Seek(int64_t offset, rtl::TSeekOrigin origin) {
  const int64_t from = origin == rtl::soFromBeginning ? 0 : origin == rtl::soFromCurrent ? position_ : size_;
  const int64_t to = std::min(from + offset, size_);
  if (to < position_) throw rtl::EStreamError("A decompression stream cannot move back");
  if (to > position_) Read(nullptr, to - position_);
  return position_;
}

void TPieceDecompressionStream::SetSize(int64_t) {
  throw rtl::EStreamError("A decompression stream cannot change its size");
}

}  // namespace container
