#include "pack/BlockMatcher.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "pack/BuildJobs.h"

namespace pack {
namespace {

// Blocks of the reference are indexed at every BlockSize-th byte; a match
// found through one is then grown both ways, so the grid costs nothing in the
// end. Whether a copy is worth its record is for the caller to weigh; shorter
// ones are not looked at: on real trees copies under 32 bytes doubled the
// records for a payload no smaller.
constexpr uint32_t BlockSize = 16;
constexpr uint32_t MinCopy = 32;
// A copy shorter than this is not taken at once: the bytes it covers are
// searched on for a match that runs past its end and is longer, which then
// takes its place (the short one keeps what lies before the longer one). A new
// copy may also reach back over short pieces just before it, which give way.
// Taking the first match found splits content that repeats in long runs
// (documents of many records sharing their texts) into short copies and
// literals around them, a record each: on such a file this takes a quarter of
// the payload off.
constexpr size_t LazyLength = 512;
// How many pieces back a copy may reach over.
constexpr size_t ReachPieces = 8;

// A hash of the BlockSize bytes at p from two words. Each position's hash is
// computed afresh, not rolled from the last one: the two multiplications of
// one position do not wait for the position before, so the scan and the
// index build are not held up by a chain of sixteen dependent steps.
uint32_t HashBlock(const unsigned char* p) {
  static_assert(BlockSize == 16);
  uint64_t lo, hi;
  std::memcpy(&lo, p, 8);
  std::memcpy(&hi, p + 8, 8);
  return static_cast<uint32_t>(((lo * 0x9E3779B97F4A7C15ull) ^ (hi * 0xC2B2AE3D27D4EB4Full)) >> 32);
}

// The aligned blocks of one buffer by hash: a head per slot and a chain from
// each block to the one before it in the same slot, latest first. A bit
// filter, eight times sparser in memory than the heads, answers most lookups
// of content the buffer does not hold without touching the heads at all.
// Together they take at most 0.41 bytes per byte of the buffer.
class TBlockIndex {
 public:
  TBlockIndex(const unsigned char* data, size_t size) : data_(data) {
    const size_t blocks = size / BlockSize;
    // Two to four blocks to a head on average: the chains stay short, and the
    // index takes at most 0.41 bytes per byte, which the callers' memory
    // budgets count on.
    while ((size_t{1} << bits_) < blocks / 4) ++bits_;
    const size_t slots = size_t{1} << bits_, words = (slots << FilterExtraBits) / 64;
    // Left unfilled until the passes below: zeroing first would cost a pass
    // over memory that is written anyway.
    head_.reset(new uint32_t[slots]);
    filter_.reset(new uint64_t[words]);
    previous_.reset(new uint32_t[blocks]);
    // The hashes first, kept where the chain links go, and the empty heads
    // and filter: on a large buffer in pieces on every core, as most of the
    // time goes to mapping fresh pages.
    InPieces(blocks, [&](size_t from, size_t to) {
      for (size_t b = from; b < to; ++b) previous_[b] = HashBlock(data + b * BlockSize);
    });
    InPieces(slots, [&](size_t from, size_t to) { std::fill(head_.get() + from, head_.get() + to, NoBlock); });
    InPieces(words, [&](size_t from, size_t to) { std::fill(filter_.get() + from, filter_.get() + to, 0); });
    // Then the chains, in order: each hash's head and filter word, read at
    // random, fetched a few blocks ahead so the lookups overlap.
    constexpr size_t Ahead = 16;
    for (size_t b = 0; b < blocks; ++b) {
      if (b + Ahead < blocks) {
        const uint32_t later = previous_[b + Ahead];
        __builtin_prefetch(&head_[Slot(later)], 1);
        __builtin_prefetch(&filter_[FilterBit(later) >> 6], 1);
      }
      const uint32_t h = previous_[b];
      const size_t slot = Slot(h);
      previous_[b] = head_[slot];
      head_[slot] = static_cast<uint32_t>(b);
      const size_t bit = FilterBit(h);
      filter_[bit >> 6] |= uint64_t{1} << (bit & 63);
    }
  }

  bool MayHold(uint32_t h) const {
    const size_t bit = FilterBit(h);
    return (filter_[bit >> 6] >> (bit & 63)) & 1;
  }

  // Calls visit(offset) for the blocks equal to the BlockSize bytes at p, whose
  // hash is h, latest first, at most MaxChain looked at, until visit returns false.
  template <typename TVisit>
  void ForEach(uint32_t h, const unsigned char* p, TVisit&& visit) const {
    int chain = 0;
    for (uint32_t b = head_[Slot(h)]; b != NoBlock && chain < MaxChain; b = previous_[b], ++chain) {
      const size_t offset = size_t{b} * BlockSize;
      if (std::memcmp(data_ + offset, p, BlockSize) == 0 && !visit(offset)) return;
    }
  }

 private:
  static constexpr uint32_t NoBlock = UINT32_MAX;
  static constexpr int MaxChain = 16;
  static constexpr unsigned FilterExtraBits = 3;  // eight filter bits per head slot
  size_t Slot(uint32_t h) const { return bits_ == 0 ? 0 : (h * 0x9E3779B1u) >> (32 - bits_); }
  // Bits taken from another mix of the hash than the slot, so the two reject independently.
  size_t FilterBit(uint32_t h) const { return (h * 0x85EBCA77u) >> (32 - bits_ - FilterExtraBits); }
  // Calls fill(from, to) over [0, count): a large count in pieces on every core.
  template <typename TFill>
  static void InPieces(size_t count, TFill&& fill) {
    constexpr size_t Piece = 1 << 20;
    if (count < 4 * Piece) return fill(size_t{0}, count);
    build::RunJobs((count + Piece - 1) / Piece, INT64_MAX, [](size_t) { return 0; },
                   [&](size_t k) { fill(k * Piece, std::min(count, (k + 1) * Piece)); });
  }
  const unsigned char* data_;
  unsigned bits_ = 6;
  std::unique_ptr<uint32_t[]> head_;
  std::unique_ptr<uint64_t[]> filter_;
  std::unique_ptr<uint32_t[]> previous_;
};

}  // namespace

size_t CommonPrefix(const unsigned char* a, const unsigned char* b, size_t limit) {
  size_t k = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; k + 8 <= limit; k += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + k, 8);
      std::memcpy(&y, b + k, 8);
      if (x != y) return k + static_cast<size_t>(std::countr_zero(x ^ y) >> 3);
    }
  }
  while (k < limit && a[k] == b[k]) ++k;
  return k;
}

size_t CommonSuffix(const unsigned char* a, const unsigned char* b, size_t limit) {
  size_t k = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; k + 8 <= limit; k += 8) {
      uint64_t x, y;
      std::memcpy(&x, a - k - 8, 8);
      std::memcpy(&y, b - k - 8, 8);
      if (x != y) return k + static_cast<size_t>(std::countl_zero(x ^ y) >> 3);
    }
  }
  while (k < limit && a[-1 - static_cast<ptrdiff_t>(k)] == b[-1 - static_cast<ptrdiff_t>(k)]) ++k;
  return k;
}

size_t ZeroPrefix(const unsigned char* a, size_t limit) {
  size_t k = 0;
  for (; k + 8 <= limit; k += 8) {
    uint64_t x;
    std::memcpy(&x, a + k, 8);
    if (x != 0) break;
  }
  while (k < limit && a[k] == 0) ++k;
  return k;
}

struct TBlockMatcher::TIndex : TBlockIndex {
  using TBlockIndex::TBlockIndex;
};

TBlockMatcher::TBlockMatcher(const unsigned char* reference, size_t referenceSize)
    : reference_(reference), size_(referenceSize),
      index_(referenceSize >= BlockSize ? std::make_unique<TIndex>(reference, referenceSize) : nullptr) {}

TBlockMatcher::~TBlockMatcher() = default;

std::vector<TMatchPiece> MatchBlocks(const unsigned char* reference, size_t referenceSize, const unsigned char* data,
                                     size_t size, const std::function<void(size_t)>& scanned) {
  return TBlockMatcher(reference, referenceSize).Match(data, size, scanned);
}

std::vector<TMatchPiece> TBlockMatcher::Match(const unsigned char* nw, size_t n,
                                              const std::function<void(size_t)>& scanned) const {
  constexpr size_t GoodEnough = 1 << 12;  // a match this long ends the search
  const unsigned char* od = reference_;
  const size_t m = size_;
  std::vector<TMatchPiece> pieces;
  size_t literalStart = 0;
  if (n >= BlockSize && index_) {
    const TBlockIndex& index = *index_;
    int64_t shift = 0;  // reference offset minus new offset of the last copy
    size_t i = 0, reported = 0;
    uint32_t h = HashBlock(nw);
    // The short copy waiting for a longer one to replace it, if pendingEnd is not 0.
    size_t pendingStart = 0, pendingOld = 0, pendingEnd = 0;
    size_t floor = 0;  // how far back a match may grow: over the short pieces before literalStart
    // Ends the pieces with a copy, after the literal run before it. A copy
    // that starts before literalStart takes the place of what it covers.
    auto commit = [&](size_t start, size_t old, size_t end) {
      if (start < literalStart) {
        size_t pieceEnd = literalStart;  // where pieces.back() ends
        while (!pieces.empty() && pieceEnd - pieces.back().Length >= start)
          pieceEnd -= pieces.back().Length, pieces.pop_back();
        literalStart = start;
        if (!pieces.empty()) {
          TMatchPiece& p = pieces.back();
          const size_t pieceStart = pieceEnd - p.Length;
          p.Length = static_cast<uint32_t>(start - pieceStart);
          if (p.FromReference && p.Length < MinCopy) p.FromReference = false, p.Offset = static_cast<uint32_t>(pieceStart);
          // A literal left last joins the run before the copy.
          while (!pieces.empty() && !pieces.back().FromReference) literalStart = pieces.back().Offset, pieces.pop_back();
        }
      }
      if (start > literalStart)
        pieces.push_back({false, static_cast<uint32_t>(literalStart), static_cast<uint32_t>(start - literalStart)});
      pieces.push_back({true, static_cast<uint32_t>(old), static_cast<uint32_t>(end - start)});
      shift = static_cast<int64_t>(old) - static_cast<int64_t>(start);
      literalStart = floor = end;
      for (size_t k = pieces.size(), seen = 0; k-- > 0 && seen < ReachPieces; ++seen) {
        if (pieces[k].FromReference && pieces[k].Length >= LazyLength) break;
        floor -= pieces[k].Length;
      }
    };
    while (i + BlockSize <= n) {
      if (pendingEnd != 0 && i >= pendingEnd) commit(pendingStart, pendingOld, pendingEnd), pendingEnd = 0;
      size_t bestStart = 0, bestOld = 0, bestEnd = 0;
      int64_t bestDistance = 0;
      // o: a reference offset whose BlockSize bytes equal those at i.
      auto consider = [&](size_t o) {
        // While a short copy waits, only a match that runs past its end may
        // replace it: the bytes where it ends tell most candidates apart at once.
        if (pendingEnd != 0) {
          const size_t reach = pendingEnd - i;
          if (pendingEnd >= n || o + reach >= m || nw[pendingEnd] != od[o + reach]) return true;
          if (reach >= 8 && std::memcmp(nw + pendingEnd - 8, od + o + reach - 8, 8) != 0) return true;
        }
        const size_t e =
            i + BlockSize + CommonPrefix(nw + i + BlockSize, od + o + BlockSize, std::min(n - i, m - o) - BlockSize);
        if (e <= pendingEnd) return true;
        const size_t back = CommonSuffix(nw + i, od + o, std::min(i - floor, o));
        const size_t s = i - back, so = o - back;
        const int64_t distance = std::abs(static_cast<int64_t>(o) - static_cast<int64_t>(i) - shift);
        if (e - s > bestEnd - bestStart || (e - s == bestEnd - bestStart && distance < bestDistance)) {
          bestStart = s, bestOld = so, bestEnd = e, bestDistance = distance;
        }
        return bestEnd - bestStart < GoodEnough;
      };
      const int64_t expected = static_cast<int64_t>(i) + shift;
      bool searching = true;
      if (expected >= 0 && static_cast<size_t>(expected) + BlockSize <= m &&
          std::memcmp(nw + i, od + expected, BlockSize) == 0)
        searching = consider(static_cast<size_t>(expected));
      if (searching && index.MayHold(h)) index.ForEach(h, nw + i, consider);
      if (bestEnd - bestStart >= MinCopy) {
        if (pendingEnd == 0) {
          pendingStart = bestStart, pendingOld = bestOld, pendingEnd = bestEnd;
        } else if (bestEnd > pendingEnd && bestEnd - bestStart > pendingEnd - pendingStart) {
          if (bestStart > pendingStart && bestStart - pendingStart >= MinCopy) commit(pendingStart, pendingOld, bestStart);
          pendingStart = bestStart, pendingOld = bestOld, pendingEnd = bestEnd;
        }
        if (pendingEnd - pendingStart >= LazyLength) {
          commit(pendingStart, pendingOld, pendingEnd);
          i = pendingEnd, pendingEnd = 0;
          if (i + BlockSize <= n) h = HashBlock(nw + i);
          if (scanned && i - reported >= (8u << 20)) scanned(reported = i);
          continue;
        }
      }
      ++i;
      if (i + BlockSize <= n) h = HashBlock(nw + i);
      if (scanned && i - reported >= (8u << 20)) scanned(reported = i);
    }
    if (pendingEnd != 0) commit(pendingStart, pendingOld, pendingEnd);
  }
  if (literalStart < n)
    pieces.push_back({false, static_cast<uint32_t>(literalStart), static_cast<uint32_t>(n - literalStart)});
  return pieces;
}

}  // namespace pack
