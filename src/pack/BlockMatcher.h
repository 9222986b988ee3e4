// Finds the content of a new file in a reference buffer (the old versions it
// may copy from, laid end to end): the new bytes as copies of reference ranges
// and literal runs, in the new file's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace pack {

// One piece of a new file: a range of the reference, or new bytes.
struct TMatchPiece {
  bool FromReference;
  uint32_t Offset;  // in the reference when FromReference, else in the new data
  uint32_t Length;
};

// The new data as copies from the reference (32 bytes or more) and literal
// runs, covering it in order. The longest candidate wins, among equals the
// one nearest the continuation of the last copy, and a short copy gives way to
// a longer one that overlaps it and runs on past its end, so the result
// depends only on the two buffers. scanned, when given, is told now and
// then how many new bytes are done. Never raises except std::bad_alloc.
std::vector<TMatchPiece> MatchBlocks(const unsigned char* reference, size_t referenceSize, const unsigned char* data,
                                     size_t size, const std::function<void(size_t)>& scanned = {});

// The same search against one reference for many pieces of new data: the
// reference is indexed once. The reference must outlive the matcher.
class TBlockMatcher {
 public:
  TBlockMatcher(const unsigned char* reference, size_t referenceSize);
  ~TBlockMatcher();
  TBlockMatcher(const TBlockMatcher&) = delete;
  TBlockMatcher& operator=(const TBlockMatcher&) = delete;
  // As MatchBlocks; literal offsets count from data.
  // Large data is searched in stretches on every core, with the same result.
  std::vector<TMatchPiece> Match(const unsigned char* data, size_t size,
                                 const std::function<void(size_t)>& scanned = {}) const;
  // As Match, the data searched in stretches of the given length side by side
  // (one when it is size or more); the pieces do not depend on the length.
  std::vector<TMatchPiece> MatchInStretches(const unsigned char* data, size_t size, size_t stretch,
                                            const std::function<void(size_t)>& scanned = {}) const;

 private:
  struct TIndex;
  const unsigned char* reference_;
  size_t size_;
  std::unique_ptr<TIndex> index_;
};

// Length of the common prefix of a and b, at most limit bytes.
size_t CommonPrefix(const unsigned char* a, const unsigned char* b, size_t limit);

// Length of the common suffix of the bytes before a and before b, at most limit bytes.
size_t CommonSuffix(const unsigned char* a, const unsigned char* b, size_t limit);

// Number of zero bytes at a, at most limit.
size_t ZeroPrefix(const unsigned char* a, size_t limit);

}  // namespace pack
