/*
 * Implements the checked and chunked transfers once, on top of the virtual Read, Write and Seek,
 * and then those primitives for a memory block and for a system file. Read and Write report
 * shortfalls by their count; ReadBuffer and WriteBuffer turn a short count into an exception, and
 * CopyFrom is built on these two. The memory stream sends all growth through Reserve before it
 * touches new bytes. The file stream keeps no position of its own: the handle's position is the
 * stream's.
 */
#include "rtl/Streams.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "rtl/Exception.h"

namespace rtl {

// Measures by moving to the end and back, so the stream must be able to seek; the position is
// restored afterwards.
int64_t TStream::Size() {
  const int64_t pos = Seek(0, soFromCurrent);
  const int64_t size = Seek(0, soFromEnd);
  Seek(pos, soFromBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  // A zero count never reaches Read. After a short read the bytes that did arrive are already
  // consumed.
  if (count != 0 && Read(buffer, count) != count) throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError();
}

int64_t SkipByReading(TStream& stream, int64_t count) {
  unsigned char scratch[4096];
  int64_t done = 0;
  while (done < count) {
    const int64_t n = stream.Read(scratch, std::min<int64_t>(count - done, sizeof scratch));
    // Zero or a negative count ends the loop; otherwise a stream at its end would be asked
    // forever.
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // Zero means the whole source: it is rewound first, and an empty source then copies nothing and
  // returns 0.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  if (count < 0) throw EReadError();
  const int64_t result = count;
  const int64_t bufferSize = std::min(count, CopyChunkSize);
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[static_cast<size_t>(std::max<int64_t>(bufferSize, 1))]);
  while (count != 0) {
    // The last piece may be shorter: 100,000 bytes move as 61,440 and then 38,560.
    const int64_t n = std::min(count, bufferSize);
    source.ReadBuffer(buffer.get(), n);
    WriteBuffer(buffer.get(), n);
    count -= n;
  }
  return result;
}

// --- TMemoryStream ---------------------------------------------------------

TMemoryStream::~TMemoryStream() { std::free(data_); }

void TMemoryStream::Reserve(int64_t capacity) {
  if (capacity <= capacity_) return;
  if (capacity > limit_ || static_cast<uint64_t>(capacity) > SIZE_MAX) throw EOutOfMemory();
  // Grow by half again at least, so writing a large entry piece by piece stays
  // linear; where memory does not allow that, by smaller steps, but never by
  // less than a sixteenth: growing by each piece would copy the whole block
  // for every few KB written.
  const int64_t most = std::min<int64_t>(limit_, static_cast<int64_t>(std::min<uint64_t>(SIZE_MAX, INT64_MAX)));
  void* p = nullptr;
  int64_t grown = 0;
  // For a full block of 100,000 bytes that needs one more, the sizes tried are 150,000, 125,000,
  // 112,500 and 106,250.
  for (int shift = 1; shift <= 4 && !p; ++shift) {
    grown = std::max(std::min(std::max<int64_t>(capacity_ + (capacity_ >> shift), 8192), most), capacity);
    p = std::realloc(data_, static_cast<size_t>(grown));
    // Smaller steps could not go below the required capacity, so they would only ask for the same
    // size again.
    if (grown == capacity) break;
  }
  // A failed realloc leaves the old block in place, and data_ and capacity_ still describe it, so
  // the stream keeps its contents when this raises.
  if (!p) throw EOutOfMemory();
  data_ = static_cast<unsigned char*>(p);
  capacity_ = grown;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ >= size_) return 0;
  const int64_t n = std::min(count, size_ - position_);
  std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0 || position_ < 0) return 0;
  const int64_t end = position_ + count;
  if (end < position_) throw EOutOfMemory();
  // Must come before any pointer into the block is formed, since growing may move it.
  Reserve(end);
  // A write past the end fills the gap with zeros: with size 10 and position 16, four bytes leave
  // 10 to 15 zero and make the size 20.
  if (position_ > size_) std::memset(data_ + size_, 0, static_cast<size_t>(position_ - size_));
  std::memcpy(data_ + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  size_ = std::max(size_, end);
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soFromBeginning: position_ = offset; break;
    case soFromCurrent: position_ += offset; break;
    case soFromEnd: position_ = size_ + offset; break;
  }
  return position_;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EStreamError("Invalid stream size");
  Reserve(newSize);
  // Realloc does not clear memory, and after a shrink the old bytes are still there, so the added
  // range is zeroed here.
  if (newSize > size_) std::memset(data_ + size_, 0, static_cast<size_t>(newSize - size_));
  const int64_t oldPosition = position_;
  size_ = newSize;
  if (oldPosition > newSize) position_ = newSize;
}

void TMemoryStream::Clear() {
  std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = position_ = 0;
}

// --- TFileStream -----------------------------------------------------------

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : fileName_(fileName) {
  uint32_t err;
  // Compared as a whole before the bits are split, because 0xFFFF would otherwise be taken apart
  // as access and sharing flags.
  if (mode == fmCreate) {
    err = host::OpenFile(fileName, host::TAccess::ReadWrite, host::TShare::None, host::TDisposition::CreateAlways,
                         handle_);
    if (err != 0) throw EStreamError("Cannot create file " + fileName);
    return;
  }
  const unsigned accessBits = mode & 0x03;
  const host::TAccess access = accessBits == fmOpenWrite       ? host::TAccess::Write
                               : accessBits == fmOpenReadWrite ? host::TAccess::ReadWrite
                                                               : host::TAccess::Read;
  // The flags name what others are denied, TShare what they are still allowed: 0x40 gives
  // ReadWrite, 0x20 gives Read. Compat and exclusive both end as None.
  const unsigned shareBits = mode & 0xF0;
  const host::TShare share = shareBits == fmShareDenyWrite  ? host::TShare::Read
                             : shareBits == fmShareDenyRead ? host::TShare::Write
                             : shareBits == fmShareDenyNone ? host::TShare::ReadWrite
                                                            : host::TShare::None;
  err = host::OpenFile(fileName, access, share, host::TDisposition::OpenExisting, handle_);
  if (err != 0) throw EFOpenError(fileName);
}

TFileStream::~TFileStream() {
  if (handle_ != host::InvalidFile) host::CloseFile(handle_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  int64_t total = 0;
  auto* p = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    // The system call counts in 32 bits, so large requests go in pieces of at most 1 GiB.
    const uint32_t ask = static_cast<uint32_t>(std::min<int64_t>(count, 1 << 30));
    uint32_t done = 0;
    if (host::ReadFile(handle_, p + total, ask, done) != 0 || done == 0) break;
    total += done;
    count -= done;
  }
  return total;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  int64_t total = 0;
  const auto* p = static_cast<const unsigned char*>(buffer);
  while (count > 0) {
    const uint32_t ask = static_cast<uint32_t>(std::min<int64_t>(count, 1 << 30));
    uint32_t done = 0;
    const uint32_t err = host::WriteFile(handle_, p + total, ask, done);
    // Added before the error is looked at, so bytes taken by a call that then failed still count.
    total += done;
    if (err != 0 || done == 0) break;
    count -= done;
  }
  return total;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  const host::TOrigin o = origin == soFromBeginning ? host::TOrigin::Begin
                          : origin == soFromCurrent ? host::TOrigin::Current
                                                    : host::TOrigin::End;
  int64_t position = -1;
  if (host::SeekFile(handle_, offset, o, position) != 0) return -1;
  return position;
}

int64_t TFileStream::Size() {
  int64_t size = 0;
  // Where the system gives no size for the handle, the base class measures it by seeking.
  if (host::FileSize(handle_, size) != 0) return TStream::Size();
  return size;
}

void TFileStream::Flush() {
  if (const uint32_t err = host::FlushFile(handle_); err != 0) throw EInOutError(static_cast<int32_t>(err));
}

void TFileStream::SetSize(int64_t newSize) {
  // The end is set at the handle's current position, so the seek must come first; the position
  // stays at the new end, also after growing.
  if (Seek(newSize, soFromBeginning) != newSize || host::SetEndOfFile(handle_) != 0) throw EWriteError();
}

}  // namespace rtl
