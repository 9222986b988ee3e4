// The check entry's reader on arbitrary bytes: it either refuses them as a
// damaged file or returns an entry whose every name is one the engine would
// accept, and which the writer turns back into exactly the bytes read (the
// layout has one spelling for each entry, so anything else was let through).
#include <set>
#include <string>

#include "container/CorruptFile.h"
#include "patch/CheckEntry.h"
#include "patch/PatchEngine.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rtl::TMemoryStream input;
  fuzz::Fill(input, data, size);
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
  FUZZ_CHECK(fuzz::Contents(output) == std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
