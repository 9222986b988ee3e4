/*
 * Serves entry bytes either straight from memory or from an inner stream that is read once, front
 * to back. In the second case Read drains a read-ahead buffer and refills it through ReadInner,
 * which passes what it got to Take for digesting and counting. The digest is compared once the
 * fetched count reaches the entry's size, so earlier bytes may be handed out before a mismatch is
 * raised. Fetching runs ahead of the handed-out position by what is still buffered.
 */
#include "container/EntryReader.h"

#include <algorithm>
#include <cstring>

#include "container/CorruptFile.h"
#include "rtl/Exception.h"

namespace container {

namespace {

// Large enough that a file is read in few calls, small beside the memory bound.
constexpr int64_t ReadAheadSize = 256 * 1024;

}  // namespace

// --- TMemoryView -----------------------------------------------------------

int64_t TMemoryView::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ >= size_) return 0;
  const int64_t n = std::min(count, size_ - position_);
  std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryView::Write(const void*, int64_t) { throw rtl::EWriteError(); }

int64_t TMemoryView::Seek(int64_t offset, rtl::TSeekOrigin origin) {
  switch (origin) {
    case rtl::soFromBeginning: position_ = offset; break;
    case rtl::soFromCurrent: position_ += offset; break;
    case rtl::soFromEnd: position_ = size_ + offset; break;
  }
  return position_;
}

void TMemoryView::SetSize(int64_t) { throw rtl::EStreamError("An entry kept by the collection cannot change its size"); }

// --- TEntryReader ----------------------------------------------------------

TEntryReader::TEntryReader(std::vector<std::unique_ptr<rtl::TStream>> owned, rtl::TStream& inner, int64_t size,
                           const rtl::TDigest& digest)
    : owned_(std::move(owned)),
      inner_(inner),
      size_(std::max<int64_t>(size, 0)),
      digest_(digest),
      buffer_(new unsigned char[ReadAheadSize]) {
  // An empty entry never reaches ReadInner, so its digest is checked here and a mismatch is raised
  // from the constructor.
  if (size_ == 0) Take(nullptr, 0);
}

TEntryReader::~TEntryReader() {
  // A decoder reads its file: it goes before the file does.
  while (!owned_.empty()) owned_.pop_back();
}

void TEntryReader::Take(const unsigned char* data, int64_t count) {
  if (count > 0) digester_.Update(data, static_cast<size_t>(count));
  fetched_ += count;
  if (fetched_ == size_ && digester_.Digest() != digest_) throw ECorruptFile("File is corrupt.");
}

int64_t TEntryReader::ReadInner(unsigned char* buffer, int64_t count) {
  // Bytes of the inner stream beyond the entry are left unread: with 300000 bytes in all and
  // 262144 fetched, a full refill asks for only 37856.
  count = std::min(count, size_ - fetched_);
  int64_t done = 0;
  while (done < count) {
    const int64_t n = inner_.Read(buffer + done, count - done);
    if (n <= 0) throw ECorruptFile("File is corrupt.");  // the payload file is shorter than at load
    done += n;
  }
  Take(buffer, done);
  return done;
}

int64_t TEntryReader::Read(void* bufferIn, int64_t count) {
  if (count <= 0 || position_ >= size_) return 0;
  count = std::min(count, size_ - position_);
  auto* out = static_cast<unsigned char*>(bufferIn);
  int64_t done = 0;
  while (done < count) {
    if (bufferUsed_ < bufferFilled_) {
      const int64_t n = std::min(count - done, bufferFilled_ - bufferUsed_);
      std::memcpy(out + done, buffer_.get() + bufferUsed_, static_cast<size_t>(n));
      bufferUsed_ += n;
      done += n;
    } else if (count - done >= ReadAheadSize) {
      done += ReadInner(out + done, count - done);
    } else {
      bufferUsed_ = 0;
      bufferFilled_ = ReadInner(buffer_.get(), ReadAheadSize);
    }
  }
  position_ += done;
  return done;
}

int64_t TEntryReader::Write(const void*, int64_t) { throw rtl::EWriteError(); }

int64_t TEntryReader::Seek(int64_t offset, rtl::TSeekOrigin origin) {
  const int64_t from = origin == rtl::soFromBeginning ? 0 : origin == rtl::soFromCurrent ? position_ : size_;
  // A target past the end stops at the end; getting there reads the remaining bytes, so the digest
  // check runs then too.
  const int64_t to = std::min(from + offset, size_);
  if (to < position_) throw rtl::EStreamError("An entry read from the payload file cannot move back");
  rtl::SkipByReading(*this, to - position_);
  return position_;
}

void TEntryReader::SetSize(int64_t) { throw rtl::EStreamError("An entry read from the payload file cannot change its size"); }

}  // namespace container
