// The encoder's match finder over the 8192-byte window: binary trees of the
// earlier positions, one per hash of three bytes, sorted by the bytes that
// follow and newest at the root. One walk from the root yields, for every
// length it meets, the nearest earlier copy, and enters the position itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "container/Lh5Format.h"

namespace pack::lh5 {

struct TMatch {
  uint16_t Length;    // 3..256
  uint16_t Distance;  // 0..8191: the copy starts Distance + 1 bytes back
};

class TMatchFinder {
 public:
  // Searches data[0 .. end); a match never reaches past end. A walk stops
  // after maxDepth candidates, and a match of niceLength (3..256) ends it.
  TMatchFinder(const uint8_t* data, size_t end, uint32_t maxDepth, uint32_t niceLength);

  // Stores in out (room for 256) the matches at pos by growing length, each
  // at the nearest distance that length is found; a match of niceLength is
  // followed to its full length. Returns their count. Positions must be given
  // to Find and Skip in increasing order, one by one.
  size_t Find(size_t pos, TMatch* out) { return Walk<true>(pos, out); }
  // Enters pos without reporting its matches.
  void Skip(size_t pos) { Walk<false>(pos, nullptr); }

 private:
  static constexpr uint32_t HashBits = 15;
  static constexpr size_t NodeMask = 2 * container::lh5::WindowSize - 1;
  static constexpr int32_t Empty = -(1 << 30);  // farther back than any window

  template <bool Report>
  size_t Walk(size_t pos, TMatch* out);

  const uint8_t* data_;
  size_t end_;
  uint32_t maxDepth_, nice_;
  std::vector<int32_t> head_;  // newest position per hash
  std::vector<int32_t> son_;   // per position: the smaller subtree's root, then the larger one's
};

}  // namespace pack::lh5
