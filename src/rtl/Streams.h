// Byte streams every format is read from and written to: the abstract stream
// with its checked reads and chunked copy, a growable memory stream, and a
// stream over a file opened with the platform's mode and sharing flags.
#pragma once

#include <cstdint>
#include <string>

#include "host/FileSystem.h"

namespace rtl {

enum TSeekOrigin : int { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

// The largest piece CopyFrom moves at a time.
inline constexpr int64_t CopyChunkSize = 61440;

class TStream {
 public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Reads up to count bytes; returns how many arrived. Never raises; the rest of
  // the buffer is left as it was.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes up to count bytes; returns how many were taken.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position (a position past the end is allowed); returns the new one.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size();
  // Sets the size; raises EStreamError when it cannot.
  virtual void SetSize(int64_t newSize) = 0;

  int64_t Position() { return Seek(0, soFromCurrent); }
  void SetPosition(int64_t position) { Seek(position, soFromBeginning); }

  // Reads exactly count bytes or raises EReadError.
  void ReadBuffer(void* buffer, int64_t count);
  // Writes exactly count bytes or raises EWriteError.
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from source's position to this position in pieces of at
  // most 61,440 bytes; count 0 copies all of source from its first byte. Raises
  // EReadError when source runs short (after writing the whole pieces read) and
  // EWriteError when a write is refused. Returns the count copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// Reads and drops up to count bytes from stream's position, for streams that
// can only move forward; returns how many were dropped (fewer only where Read
// gave none). Raises what stream's Read raises.
int64_t SkipByReading(TStream& stream, int64_t count);

// A stream in one block of memory that grows as it is written.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  ~TMemoryStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return size_; }
  // Keeps the first bytes; a position past the new end moves to it. A negative
  // size raises EStreamError, and so does a block that cannot grow.
  void SetSize(int64_t newSize) override;

  // Empties the stream and releases its memory.
  void Clear();
  // Direct access to the bytes (Size() of them).
  unsigned char* Memory() { return data_; }
  const unsigned char* Memory() const { return data_; }
  // Makes room for capacity bytes without changing the size, so a known final
  // size costs one allocation; raises as SetSize does.
  void SetCapacity(int64_t capacity) { Reserve(capacity); }
  // The bytes the stream holds room for without growing.
  int64_t Capacity() const { return capacity_; }
  // The most bytes this stream may hold; growing past it raises as when memory runs out.
  void SetCapacityLimit(int64_t limit) { limit_ = limit; }

 private:
  void Reserve(int64_t capacity);
  unsigned char* data_ = nullptr;
  int64_t size_ = 0;
  int64_t capacity_ = 0;
  int64_t position_ = 0;
  int64_t limit_ = INT64_MAX / 2;
};

// Open modes and sharing flags, combined with "or".
inline constexpr uint16_t fmCreate = 0xFFFF;
inline constexpr uint16_t fmOpenRead = 0x00;
inline constexpr uint16_t fmOpenWrite = 0x01;
inline constexpr uint16_t fmOpenReadWrite = 0x02;
inline constexpr uint16_t fmShareCompat = 0x00;
inline constexpr uint16_t fmShareExclusive = 0x10;
inline constexpr uint16_t fmShareDenyWrite = 0x20;
inline constexpr uint16_t fmShareDenyRead = 0x30;
inline constexpr uint16_t fmShareDenyNone = 0x40;

// A stream over an open file; the destructor closes it.
class TFileStream : public TStream {
 public:
  // Opens (or with fmCreate creates anew) the named file; raises EFOpenError
  // "Cannot open file %s" (EFCreateError text for fmCreate) when it cannot.
  TFileStream(const std::string& fileName, uint16_t mode);
  // Takes over a handle opened elsewhere (for fileName); the stream closes it.
  struct TTakeHandle {};
  TFileStream(TTakeHandle, const std::string& fileName, host::FileHandle handle)
      : fileName_(fileName), handle_(handle) {}
  ~TFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Returns -1 when the system refuses the move; never raises.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t newSize) override;

  // The name the stream was opened with.
  const std::string& FileName() const { return fileName_; }
  // The system's handle, still owned by the stream.
  host::FileHandle Handle() const { return handle_; }
  // Writes what the system still holds for the file through to the disk;
  // raises EInOutError with the system's code when it cannot.
  void Flush();

 private:
  std::string fileName_;
  host::FileHandle handle_ = host::InvalidFile;
};

}  // namespace rtl
