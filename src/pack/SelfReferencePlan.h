// The chunked build of a large, densely changed file from its own earlier
// content, through unchanged files lent as helpers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "pack/FileDiff.h"
#include "pack/JoinedCopies.h"
#include "pack/PatchFavour.h"
#include "pack/RecordWriter.h"

namespace pack::build {

// A large file whose changes are dense (line endings, escapes, paths changed
// all through it) costs a record for every few dozen bytes, while much of it
// repeats, in long runs, what the file itself holds farther back than the
// compressor's window: a document of many records that share their texts.
// Such a file is built in chunks: each chunk but the last goes into a helper
// (an unchanged file, its old bytes kept), followed by what later chunks read
// of the content before it (the old version, earlier chunks); the helper then
// becomes the backup, gets its own bytes back, and lends its chunk to the
// file and everything it holds to the next chunk.
constexpr int64_t MinSelfReferenceSize = 1 << 20;
// Only files with at least one piece per this many bytes are dense enough.
constexpr int64_t SelfReferenceDensity = 1024;
// The chunk counts tried, in this order until one saves less than the one
// before: more chunks reach more of the file's repeats, for more copying.
constexpr std::array<size_t, 4> SelfReferenceChunks = {2, 4, 8, 16};
constexpr size_t MaxSelfReferenceChunks = 16;

struct TSelfPlan {
  uint32_t OldSize = 0;
  std::vector<int> Helpers;           // the unchanged old files that hold the chunks on their way, one fewer than chunks
  std::vector<uint32_t> HelperSizes;  // their own bytes, which they keep first
  std::vector<uint32_t> Bounds;       // where each chunk begins, and the file's end
  // Chunk 0 copies from the old version at its offsets; chunk c > 0 from
  // what precedes it, at addresses in the old version followed by the new
  // file (below OldSize + Bounds[c]), found in helper c - 1's backup.
  std::vector<std::vector<TPiece>> Chunks;
  // The bytes written over each chunk's joined copies (offsets in the new file).
  std::vector<std::vector<TOverwrite>> Writes;
  // What helper c holds after its own bytes and chunk c, in order, as such
  // addresses: what the later chunks read of the content before chunk c.
  std::vector<std::vector<TRange>> Held;
  int64_t ExtraCopied = 0;  // bytes the script copies beyond the plain rebuild

  // Where address at lies in helper c's file, and how many bytes run on from there.
  std::pair<uint32_t, uint32_t> Locate(size_t c, uint32_t at) const;
  // The copies that take [at, at + length) while chunk c is built: from the
  // old version for chunk 0, else from helper c - 1.
  void CopyFrom(size_t c, uint32_t at, uint32_t length, const std::function<void(uint32_t, uint32_t)>& copy) const;
  // The records of chunk c: its copies, its literals from data (the new
  // file) and its writes, at offsets from where the chunk begins.
  void Emit(size_t c, const unsigned char* data, const std::function<void(uint32_t, uint32_t)>& copy,
            const std::function<void(const unsigned char*, uint32_t)>& append,
            const std::function<void(uint32_t, const unsigned char*, uint32_t)>& write) const;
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
