// Streams an entry of the collection is read through: a view of the bytes the
// collection keeps, and a front-to-back reader of an entry left in the payload
// file, which checks the bytes against the size and digest taken at load.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rtl/Digest.h"
#include "rtl/Streams.h"

namespace container {

// Reads bytes someone else keeps (they must outlive the view); never writes.
class TMemoryView : public rtl::TStream {
 public:
  TMemoryView(const unsigned char* data, int64_t size) : data_(data), size_(size) {}

  int64_t Read(void* buffer, int64_t count) override;
  // Raises EWriteError: the bytes are not this stream's.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;
  int64_t Size() override { return size_; }
  // Raises EStreamError: the bytes are not this stream's.
  void SetSize(int64_t newSize) override;

 private:
  const unsigned char* data_;
  int64_t size_;
  int64_t position_ = 0;
};

// The next size bytes of an inner stream, read once from front to back. When
// the last byte has been read, their digest must equal the one the collection
// took at load: a payload file that changed since is reported, not used.
class TEntryReader : public rtl::TStream {
 public:
  // inner is read from its position, in large pieces: the engine's many small
  // reads then cost neither a system call nor a digest update each. owned
  // keeps the streams inner depends on (the file, the decoder) alive as long
  // as the reader and is freed last first.
  TEntryReader(std::vector<std::unique_ptr<rtl::TStream>> owned, rtl::TStream& inner, int64_t size,
               const rtl::TDigest& digest);
  ~TEntryReader() override;

  // Returns fewer bytes only at the entry's end. Raises ECorruptFile "File is
  // corrupt." when the inner stream ends early or the bytes are not those of
  // the load, and whatever the inner stream raises (a decoder's ECorruptFile).
  int64_t Read(void* buffer, int64_t count) override;
  // Raises EWriteError: the entry is read only.
  int64_t Write(const void* buffer, int64_t count) override;
  // Moves forward by reading; raises EStreamError for a move back, which a
  // front-to-back reader cannot make.
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;
  int64_t Size() override { return size_; }
  // Raises EStreamError: the entry's size is fixed.
  void SetSize(int64_t newSize) override;

 private:
  int64_t ReadInner(unsigned char* buffer, int64_t count);
  void Take(const unsigned char* data, int64_t count);

  std::vector<std::unique_ptr<rtl::TStream>> owned_;
  rtl::TStream& inner_;
  int64_t size_;
  rtl::TDigest digest_;
  rtl::TDigester digester_;
  int64_t position_ = 0;  // bytes handed out
  int64_t fetched_ = 0;   // bytes taken from the inner stream (and digested)
  std::unique_ptr<unsigned char[]> buffer_;
  int64_t bufferUsed_ = 0;
  int64_t bufferFilled_ = 0;
};

}  // namespace container
