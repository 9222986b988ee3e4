// The check entry's reader on arbitrary bytes: it either refuses them as a
// damaged file or returns an entry whose every name is one the engine would
// accept, and which the writer turns back into exactly the bytes read (the
// layout has one spelling for each entry, so anything else was let through).
// The input's last 16 bytes are replaced by the seal of the rest, so that the
// fuzzer reaches the parser; the unit tests cover a seal that does not match.
#include <set>
#include <string>

#include "container/CorruptFile.h"
#include "patch/CheckEntry.h"
#include "patch/PatchEngine.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (size >= 16) {
    const rtl::TDigest seal = rtl::DigestOf(bytes.data(), size - 16);
    for (int i = 0; i < 8; ++i) {
      bytes[size - 16 + i] = static_cast<char>(seal.Low >> (8 * i));
      bytes[size - 8 + i] = static_cast<char>(seal.High >> (8 * i));
    }
  }
  rtl::TMemoryStream input;
  fuzz::Fill(input, bytes);
  patch::TCheckEntry check;
  try {
    check = patch::ReadCheckEntry(input);
  } catch (const container::ECorruptFile&) {
    return 0;
  }
  for (const auto& file : check.Files) FUZZ_CHECK(patch::IsSafeTargetName(file.Name) && file.After.Present);
  for (const auto& file : check.Unchanged) FUZZ_CHECK(patch::IsSafeTargetName(file.Name) && file.Before == file.After);
  for (const auto& file : check.Removed) FUZZ_CHECK(patch::IsSafeTargetName(file.Name) && file.Before.Present);
  FUZZ_CHECK(check.SpaceNeeded >= 0);
  rtl::TMemoryStream output;
  patch::WriteCheckEntry(check, output);
  FUZZ_CHECK(fuzz::Contents(output) == bytes);
  return 0;
}
