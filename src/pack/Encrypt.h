// The enciphering direction of the container body: pads the body to whole
// blocks, its last byte counting the padding, and enciphers it with Blowfish;
// for a body in memory at once, or as it is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtl/Streams.h"

namespace container {
class TBlowfish;
}

namespace pack {

// Appends 1 to 8 padding bytes (zeros, then the last one N, counting the N + 1
// bytes added) and enciphers stream in place with key (Windows-1250 bytes,
// length taken modulo 256), leaving the position at the end. Raises
// rtl::Exception for a key the reader could not use: one whose length is a
// multiple of 256 (the empty key included), or one it would refuse as weak.
void EncryptStream(rtl::TMemoryStream& stream, const std::string& key);

// Enciphers a body on its way to out, as EncryptStream would have done it
// whole: each complete block goes out as soon as it is written, the padding
// with Finish.
class TEncryptingWriter {
 public:
  // Raises rtl::Exception for an unusable key, as EncryptStream does, before
  // anything is written.
  TEncryptingWriter(rtl::TStream& out, const std::string& key);
  ~TEncryptingWriter();
  TEncryptingWriter(const TEncryptingWriter&) = delete;
  TEncryptingWriter& operator=(const TEncryptingWriter&) = delete;

  // Raises what out's writes raise.
  void Write(const void* data, size_t count);
  // Adds the padding and writes the last blocks. Raises as Write does.
  void Finish();

 private:
  void Flush(size_t count);

  rtl::TStream& out_;
  std::unique_ptr<container::TBlowfish> cipher_;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
};

}  // namespace pack
