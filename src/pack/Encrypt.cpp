#include "pack/Encrypt.h"

#include <algorithm>
#include <cstring>

#include "container/Blowfish.h"
#include "rtl/Exception.h"

namespace pack {

namespace {

constexpr size_t BlockSize = 8;

void SetUp(container::TBlowfish& cipher, const std::string& key) {
  if (key.size() % 256 == 0) throw rtl::Exception("the key's length must not be a multiple of 256 bytes");
  // The reader would leave a body under a weak key enciphered, so refuse before writing anything.
  if (!cipher.SetupKeyFromString(key)) throw rtl::Exception("the key is weak (the reader refuses it); choose another");
}

// The padding after size bytes of body: zeros, the last byte counting the others.
size_t Padding(uint64_t size, unsigned char (&tail)[BlockSize]) {
  const size_t padding = BlockSize - static_cast<size_t>(size % BlockSize);
  std::memset(tail, 0, sizeof tail);
  tail[padding - 1] = static_cast<unsigned char>(padding - 1);
  return padding;
}

}  // namespace

void EncryptStream(rtl::TMemoryStream& stream, const std::string& key) {
  container::TBlowfish cipher;
  SetUp(cipher, key);
  const int64_t size = stream.Size();
  unsigned char tail[BlockSize];
  const size_t padding = Padding(static_cast<uint64_t>(size), tail);
  stream.SetPosition(size);
  stream.WriteBuffer(tail, static_cast<int64_t>(padding));
  cipher.EncryptBuffer(stream.Memory(), static_cast<size_t>(stream.Size()));
}

TEncryptingWriter::TEncryptingWriter(rtl::TStream& out, const std::string& key)
    : out_(out), cipher_(std::make_unique<container::TBlowfish>()), buffer_(64 * 1024) {
  SetUp(*cipher_, key);
}

TEncryptingWriter::~TEncryptingWriter() = default;

void TEncryptingWriter::Write(const void* data, size_t count) {
  auto* bytes = static_cast<const uint8_t*>(data);
  while (count > 0) {
    const size_t take = std::min(count, buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, bytes, take);
    used_ += take, bytes += take, count -= take;
    if (used_ == buffer_.size()) Flush(used_);
  }
}

void TEncryptingWriter::Finish() {
  unsigned char tail[BlockSize];
  // The buffer holds whole blocks when it is flushed, so its fill tells the body's size modulo 8.
  Write(tail, Padding(used_, tail));
  Flush(used_);
}

void TEncryptingWriter::Flush(size_t count) {
  cipher_->EncryptBuffer(buffer_.data(), count);
  out_.WriteBuffer(buffer_.data(), static_cast<int64_t>(count));
  used_ = 0;
}

}  // namespace pack
