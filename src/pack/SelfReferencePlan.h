// The chunked build of a large, densely changed file from its own earlier
// content, through unchanged files lent as helpers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pack/FileDiff.h"
#include "pack/PatchFavour.h"
#include "pack/RecordWriter.h"

namespace pack::build {

// A large file whose changes are dense (line endings, escapes, paths changed
// all through it) costs a record for every few dozen bytes, while much of it
// repeats, in long runs, what the file itself holds farther back than the
// compressor's window: a document of many records that share their texts.
// Such a file is built in chunks: each chunk goes into a helper (an unchanged
// file, its old bytes kept) after the chunks before it, followed by the whole
// old version; the helper then becomes the backup, gets its own bytes back,
// and the next chunk copies from the chunks before it and the old version.
constexpr int64_t MinSelfReferenceSize = 1 << 20;
// Only files with at least one piece per this many bytes are dense enough.
constexpr int64_t SelfReferenceDensity = 1024;
// The chunks and the old version are copied again on the player's disk; a
// byte so copied weighs this much of a payload byte.
constexpr double CopiedByteCost(TPatchFavour favour) {
  return favour == TPatchFavour::LightestInstall ? 1.0 / 32 : 1.0 / 1024;
}
// The chunk counts tried; more chunks reach more of the file's repeats.
constexpr std::array<size_t, 2> SelfReferenceChunks = {2, 4};

struct TSelfPlan {
  std::vector<int> Helpers;      // the unchanged old files that hold the chunks on their way, one fewer than chunks
  std::vector<uint32_t> Bounds;  // where each chunk begins, and the file's end
  // Chunk 0 copies from the old version; chunk c > 0 at offsets of the
  // content before it followed by the old version, in helper c - 1's backup
  // after that helper's own bytes.
  std::vector<std::vector<TPiece>> Chunks;
  // The stretches of the old version helper c holds after the chunks, in
  // order: what the chunks after c copy from it.
  std::vector<std::vector<TRange>> Held;
  int64_t ExtraCopied = 0;  // bytes the script copies beyond the plain rebuild
};

// The chunked plan for a target rebuilt from its own old version alone, with
// as many chunks as the free helpers allow (the smallest first), when its
// compressed records, the extra disk work weighed in as favour says, come out smaller than
// the plain rebuild's; else nothing.
std::optional<TSelfPlan> PlanSelfReference(const TTarget& t, const TTreeFile& oldFile,
                                           const std::vector<int>& freeHelpers, const std::vector<TOldFile>& olds,
                                           TPatchFavour favour);

// Writes a target by its chunked plan, right after its own backup has opened.
void WriteSelfReference(TRecordWriter& out, const TTarget& t, const std::vector<TOldFile>& olds,
                        const TSelfPlan& plan);

}  // namespace pack::build
