// The patch engine on arbitrary scripts against a scratch game directory. The
// run may fail only with the system's errors, and whatever the script says,
// nothing may change outside the game directory: the scratch tree holds the
// game directory beside a sentinel directory, and the working directory is an
// empty one; both are checked after every run. Scripts that would make files
// larger than a few megabytes are skipped so that the disk stays small.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "patch/PatchEngine.h"
#include "rtl/LittleEndian.h"
#include "FuzzSupport.h"

using fuzz::Get;
using fuzz::Put;

namespace fs = std::filesystem;

namespace {

constexpr int64_t MaxTargetSize = 1 << 20;
constexpr int64_t MaxOffset = 1 << 20;
constexpr int64_t MaxCopied = 8 << 20;
constexpr int64_t MaxTargets = 16 << 20;
const std::string SentinelText = "must stay as it is";

struct TScratch {
  fs::path Root, Game, Outside, WorkingDirectory;
  std::string GameLocation;
};

const TScratch& Scratch() {
  static const TScratch scratch = [] {
    static const fuzz::TScratchDirectory root("zaplata-fuzz-patch");
    TScratch s;
    s.Root = root.Path;
    s.Game = s.Root / "game";
    s.Outside = s.Root / "outside";
    s.WorkingDirectory = s.Root / "cwd";
    fs::create_directories(s.Outside);
    fs::create_directories(s.WorkingDirectory);
    Put(s.Outside / "sentinel", SentinelText);
    // A backslash before the game directory's own name, so that the engine's
    // directory creation also tries the scratch root.
    s.GameLocation = s.Root.string() + "\\game";
    return s;
  }();
  return scratch;
}

// The game as every run finds it: two files to rebuild, extend or back up.
void ResetGame(const TScratch& s) {
  fs::remove_all(s.Game);
  fs::create_directories(s.Game / "sub");
  std::string pattern;
  for (int i = 0; i < 300; ++i) pattern += static_cast<char>('a' + i % 26);
  Put(s.Game / "a.dat", pattern.substr(0, 100));
  Put(s.Game / "sub" / "b.dat", pattern);
}

// Walks the script's records as far as they go, in the layout the engine
// reads, and returns how many bytes its files may hold in all afterwards;
// nothing when that is more than the limits above.
std::optional<int64_t> SizeBound(const uint8_t* data, size_t size) {
  constexpr int64_t GameBytes = 400;  // what ResetGame writes
  int64_t bound = GameBytes, targets = 0, copied = 0;
  auto int32At = [&](size_t offset) { return static_cast<int32_t>(rtl::LoadLE32(data + offset)); };
  size_t at = 4;
  while (at + 2 <= size) {
    const int16_t kind = static_cast<int16_t>(rtl::LoadLE16(data + at));
    at += 2;
    if (kind > 0) {
      at += static_cast<size_t>(kind);
      if (at + 4 > size || int32At(at) < 0) break;
      if (int32At(at) > MaxTargetSize || (targets += int32At(at)) > MaxTargets) return std::nullopt;
      bound += int32At(at);
      at += 5;
    } else if (kind == 0 || kind == -2) {
      if (at + 8 > size) break;
      const int32_t offset = int32At(at), length = int32At(at + 4);
      if (offset < 0 || length < 0) break;  // the engine stops there
      at += 8;
      if (kind == 0) {
        if (offset > MaxOffset) return std::nullopt;
        bound += offset + int64_t{length};
        at += static_cast<size_t>(length);
      } else {
        if ((copied += length) > MaxCopied) return std::nullopt;
        bound += length;
      }
    } else if (kind == -1) {
      if (at + 4 > size || int32At(at) < 0) break;
      bound += int32At(at);
      at += 4 + static_cast<size_t>(int32At(at));
    }
  }
  return bound;
}

class TQuietProgress : public patch::TPatchProgress {
 public:
  void TargetChanged(const std::string&) override {}
  void PercentChanged(int32_t) override {}
};

void CheckNothingOutside(const TScratch& s, int64_t sizeBound) {
  for (const auto& entry : fs::directory_iterator(s.Root))
    FUZZ_CHECK(entry.path() == s.Game || entry.path() == s.Outside || entry.path() == s.WorkingDirectory);
  FUZZ_CHECK(fs::is_empty(s.WorkingDirectory));
  FUZZ_CHECK(fs::current_path() == s.WorkingDirectory);
  size_t outside = 0;
  for (const auto& entry : fs::recursive_directory_iterator(s.Outside)) {
    ++outside;
    FUZZ_CHECK(entry.path() == s.Outside / "sentinel");
  }
  FUZZ_CHECK(outside == 1 && Get(s.Outside / "sentinel") == SentinelText);
  FUZZ_CHECK(fs::is_directory(s.Game));
  uintmax_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(s.Game))
    if (entry.is_regular_file()) total += entry.file_size();
  // The engine writes no byte the script does not ask for.
  FUZZ_CHECK(total <= uintmax_t(sizeBound));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<int64_t> sizeBound = SizeBound(data, size);
  if (!sizeBound) return 0;
  const TScratch& s = Scratch();
  ResetGame(s);
  rtl::TMemoryStream script;
  fuzz::Fill(script, data, size);
  TQuietProgress progress;
  // libFuzzer names its corpus relative to its own working directory.
  const fs::path fuzzerDirectory = fs::current_path();
  fs::current_path(s.WorkingDirectory);
  try {
    patch::RunPatchScript(script, s.GameLocation, progress);
  } catch (const rtl::Exception&) {
  }
  CheckNothingOutside(s, *sizeBound);
  fs::current_path(fuzzerDirectory);
  return 0;
}
