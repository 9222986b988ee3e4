// What a patch's author favours when the builder weighs a smaller payload
// against more work on the player's disk.
#pragma once

namespace pack {

enum class TPatchFavour {
  // The smallest download: a byte the plan copies again on the player's disk
  // weighs 1/256 of a payload byte, so a densely changed large file is built
  // in chunks where that saves clearly more than the copying. (At 1/1024 a
  // real pair's payload came out 4 % smaller for 40 % more copying and a
  // native install about a tenth slower.)
  SmallestDownload,
  // The lightest install: such a byte weighs 1/32 of a payload byte, so the
  // chunks are built only where they save much.
  LightestInstall,
};

// What a byte the plan copies again on the player's disk (a chunk, a staged
// range, an old file's content given back) weighs, in payload bytes.
constexpr double CopiedByteCost(TPatchFavour favour) {
  return favour == TPatchFavour::LightestInstall ? 1.0 / 32 : 1.0 / 256;
}

}  // namespace pack
