// DecompressStream on arbitrary bodies: it must answer with the unpacked bytes
// or one of the system's errors, append only whole 8192-byte chunks before a
// failure, and never touch the target's bytes in front of its position.
// TDecompressionStream, read in pieces, must give the same bytes and fail where
// it fails.
#include <algorithm>
#include <cstring>
#include <string>

#include "container/Decompress.h"
#include "rtl/LittleEndian.h"
#include "FuzzSupport.h"

namespace {

// A stream that unpacks far beyond this hits the target's limit and fails as
// a full memory would; the fuzzer's memory stays bounded.
constexpr int64_t TargetLimit = int64_t{512} << 10;
constexpr char Prefix[] = "keep";
constexpr int64_t PrefixSize = sizeof Prefix - 1;

// A source that is not a memory stream, so the decoder reads it through its
// own buffer; it hands out at most piece bytes a read.
class TViewStream : public rtl::TStream {
 public:
  TViewStream(const uint8_t* data, size_t size, int64_t piece) : data_(data), size_(static_cast<int64_t>(size)), piece_(piece) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = std::max<int64_t>(0, std::min({count, piece_, size_ - pos_}));
    if (n > 0) std::memcpy(buffer, data_ + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
    pos_ = (origin == rtl::soFromBeginning ? 0 : origin == rtl::soFromCurrent ? pos_ : size_) + offset;
    return pos_;
  }
  void SetSize(int64_t) override {}

 private:
  const uint8_t* data_;
  int64_t size_;
  int64_t piece_;
  int64_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rtl::TMemoryStream source;
  fuzz::Fill(source, data, size);
  rtl::TMemoryStream target;
  target.SetCapacityLimit(PrefixSize + TargetLimit);
  target.WriteBuffer(Prefix, PrefixSize);

  unsigned char sizeField[4] = {};
  std::memcpy(sizeField, data, size < 4 ? size : 4);
  const int64_t unpackedSize = static_cast<int32_t>(rtl::LoadLE32(sizeField));

  bool done = true, corrupt = false;
  try {
    container::DecompressStream(source, target);
  } catch (const container::ECorruptFile&) {
    done = false;
    corrupt = true;
  } catch (const rtl::Exception&) {
    done = false;
  }
  FUZZ_CHECK(std::memcmp(target.Memory(), Prefix, PrefixSize) == 0);
  const int64_t produced = target.Size() - PrefixSize;
  if (done) {
    FUZZ_CHECK(produced == (unpackedSize > 0 ? unpackedSize : 0));
    FUZZ_CHECK(target.Position() == target.Size());
  } else {
    FUZZ_CHECK(produced >= 0 && produced % 8192 == 0 && produced < (unpackedSize > 0 ? unpackedSize : 1));
  }
  FUZZ_CHECK(source.Position() >= 0 && source.Position() <= source.Size());

  // The pull stream, over the same bytes, read in pieces the input chooses.
  const uint8_t last = size != 0 ? data[size - 1] : 0;
  const int64_t piece = 61 + (last & 0x7F) * 509;
  TViewStream view(data, size, 1 + (last >> 7) * 4000 + (last & 7));
  source.SetPosition(0);
  container::TDecompressionStream pull(last & 0x80 ? static_cast<rtl::TStream&>(view) : source);
  std::string pulled, buffer(static_cast<size_t>(piece), '\0');
  bool pullCorrupt = false;
  while (static_cast<int64_t>(pulled.size()) <= TargetLimit) {
    const int64_t before = pull.Position();
    try {
      const int64_t got = pull.Read(buffer.data(), piece);
      pulled.append(buffer, 0, static_cast<size_t>(got));
      if (got < piece) break;
    } catch (const container::ECorruptFile&) {
      pulled.append(buffer, 0, static_cast<size_t>(pull.Position() - before));
      pullCorrupt = true;
      break;
    }
  }
  const std::string written = fuzz::Contents(target).substr(PrefixSize);
  if (done || corrupt) {
    FUZZ_CHECK(pullCorrupt == corrupt);
    FUZZ_CHECK(pulled == written);
  } else {
    FUZZ_CHECK(pulled.compare(0, written.size(), written) == 0);
  }
  return 0;
}
