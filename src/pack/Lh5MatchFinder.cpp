#include "pack/Lh5MatchFinder.h"

#include <algorithm>
#include <cstring>

namespace pack::lh5 {

using namespace container::lh5;

namespace {

// How far a and b agree, from `from` up to limit.
inline uint32_t Extend(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t limit) {
  uint32_t n = from;
  while (n + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) return n + static_cast<uint32_t>(__builtin_ctzll(x ^ y)) / 8;  // little-endian hosts
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

}  // namespace

TMatchFinder::TMatchFinder(const uint8_t* data, size_t end, uint32_t maxDepth, uint32_t niceLength)
    : data_(data),
      end_(end),
      maxDepth_(std::max<uint32_t>(maxDepth, 1)),
      nice_(std::clamp<uint32_t>(niceLength, MinMatch, MaxMatch)),
      head_(size_t{1} << HashBits, Empty),
      son_(2 * (NodeMask + 1), Empty) {}

template <bool Report>
size_t TMatchFinder::Walk(size_t pos, TMatch* out) {
  if (end_ - pos < MinMatch) return 0;
  const uint32_t avail = static_cast<uint32_t>(std::min<size_t>(end_ - pos, MaxMatch));
  const uint32_t limit = std::min(nice_, avail);
  const uint8_t* const cur = data_ + pos;
  const uint32_t key = cur[0] | cur[1] << 8 | cur[2] << 16;
  const uint32_t h = (key * 2654435761u) >> (32 - HashBits);
  int64_t candidate = head_[h];
  head_[h] = static_cast<int32_t>(pos);
  if (end_ - pos > MinMatch) {
    // The next position's chain head, fetched while this walk runs.
    const uint32_t nextKey = cur[1] | cur[2] << 8 | cur[3] << 16;
    __builtin_prefetch(&head_[(nextKey * 2654435761u) >> (32 - HashBits)]);
  }

  // The new node becomes the root: the walk splits the old tree into the
  // part below the position's bytes (hung at *smaller) and above (at *larger).
  int32_t* larger = &son_[2 * (pos & NodeMask) + 1];
  int32_t* smaller = &son_[2 * (pos & NodeMask)];
  uint32_t lenLarger = 0, lenSmaller = 0, best = MinMatch - 1;
  size_t found = 0;
  for (uint32_t depth = maxDepth_;; --depth) {
    const int64_t delta = static_cast<int64_t>(pos) - candidate;
    if (delta > static_cast<int64_t>(WindowSize) || depth == 0) {
      *larger = *smaller = Empty;
      break;
    }
    int32_t* const pair = &son_[2 * (static_cast<size_t>(candidate) & NodeMask)];
    const uint8_t* const there = data_ + candidate;
    // Every node in this subtree agrees with cur on the shorter of the two bounds.
    uint32_t len = std::min(lenLarger, lenSmaller);
    if (there[len] == cur[len]) {
      len = Extend(there, cur, len + 1, limit);
      if (Report && len > best) {
        best = len;
        out[found++] = {static_cast<uint16_t>(len), static_cast<uint16_t>(delta - 1)};
      }
      if (len == limit) {
        // Equal as far as we look: the candidate's subtrees take its place.
        *smaller = pair[0];
        *larger = pair[1];
        break;
      }
    }
    if (there[len] < cur[len]) {
      *smaller = static_cast<int32_t>(candidate);
      smaller = &pair[1];
      candidate = *smaller;
      lenSmaller = len;
    } else {
      *larger = static_cast<int32_t>(candidate);
      larger = &pair[0];
      candidate = *larger;
      lenLarger = len;
    }
  }
  if (Report && found > 0 && best == nice_ && nice_ < avail) {
    TMatch& m = out[found - 1];
    m.Length = static_cast<uint16_t>(Extend(cur - m.Distance - 1, cur, nice_, avail));
  }
  return found;
}

template size_t TMatchFinder::Walk<true>(size_t, TMatch*);
template size_t TMatchFinder::Walk<false>(size_t, TMatch*);

}  // namespace pack::lh5
