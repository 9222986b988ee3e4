// DecompressStream on arbitrary bodies: it must answer with the unpacked bytes
// or one of the system's errors, append only whole 8192-byte chunks before a
// failure, and never touch the target's bytes in front of its position.
#include <cstring>

#include "container/Decrypt.h"
#include "rtl/LittleEndian.h"
#include "FuzzSupport.h"

namespace {

// A stream that unpacks far beyond this hits the target's limit and fails as
// a full memory would; the fuzzer's memory stays bounded.
constexpr int64_t TargetLimit = int64_t{512} << 10;
constexpr char Prefix[] = "keep";
constexpr int64_t PrefixSize = sizeof Prefix - 1;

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

  bool done = true;
  try {
    container::DecompressStream(source, target);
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
  return 0;
}
