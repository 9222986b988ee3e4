// Finds the content of a new file in a reference buffer (the old versions it
// may copy from, laid end to end): the new bytes as copies of reference ranges
// and literal runs, in the new file's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace pack {

// One piece of a new file: a range of the reference, or new bytes.
struct TMatchPiece {
  bool FromReference;
  uint32_t Offset;  // in the reference when FromReference, else in the new data
  uint32_t Length;
};

// The new data as copies from the reference and literal runs, covering it in
// order. A copy that continues the last one (or lands a few bytes from where it
// would continue) must be at least 16 bytes, one from elsewhere 64; among
// candidates of equal length the one nearest the continuation wins, so the
// result depends only on the two buffers. scanned, when given, is told now and
// then how many new bytes are done. Never raises except std::bad_alloc.
std::vector<TMatchPiece> MatchBlocks(const unsigned char* reference, size_t referenceSize, const unsigned char* data,
                                     size_t size, const std::function<void(size_t)>& scanned = {});

// Length of the common prefix of a and b, at most limit bytes.
size_t CommonPrefix(const unsigned char* a, const unsigned char* b, size_t limit);

// Number of zero bytes at a, at most limit.
size_t ZeroPrefix(const unsigned char* a, size_t limit);

}  // namespace pack
