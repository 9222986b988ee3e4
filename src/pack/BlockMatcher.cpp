#include "pack/BlockMatcher.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "pack/BuildJobs.h"
#include "pack/KeptBuffers.h"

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
    headBytes_ = build::TakeBuffer(slots * sizeof(uint32_t));
    filterBytes_ = build::TakeBuffer(words * sizeof(uint64_t));
    previousBytes_ = build::TakeBuffer(blocks * sizeof(uint32_t));
    head_ = reinterpret_cast<uint32_t*>(headBytes_.get());
    filter_ = reinterpret_cast<uint64_t*>(filterBytes_.get());
    previous_ = reinterpret_cast<uint32_t*>(previousBytes_.get());
    // The hashes first, kept where the chain links go, and the empty heads
    // and filter: on a large buffer in pieces on every core, as most of the
    // time goes to mapping fresh pages.
    InPieces(blocks, [&](size_t from, size_t to) {
      for (size_t b = from; b < to; ++b) previous_[b] = HashBlock(data + b * BlockSize);
    });
    InPieces(slots, [&](size_t from, size_t to) { std::fill(head_ + from, head_ + to, NoBlock); });
    InPieces(words, [&](size_t from, size_t to) { std::fill(filter_ + from, filter_ + to, 0); });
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

  // Asks for the filter word and the head a later lookup of h reads.
  void Prefetch(uint32_t h) const {
    __builtin_prefetch(&filter_[FilterBit(h) >> 6]);
    __builtin_prefetch(&head_[Slot(h)]);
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
  // Taken as bytes, so that large ones are kept for the next index.
  build::TBuffer headBytes_, filterBytes_, previousBytes_;
  uint32_t* head_;
  uint64_t* filter_;
  uint32_t* previous_;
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

namespace {

// One pass of the search over the new data, which can stop at the top of its
// loop and go on later. After a copy of LazyLength or more has been taken,
// nothing before its end is looked at again (a later copy reaches back over
// short pieces only) and the search goes on from its end: what follows
// depends only on where it ends and on its distance (the reference offset
// less the new one), never on how the search got there. So a search started
// anywhere with nothing behind it gives, from the first such copy it shares
// with the search from the start, exactly what that one gives.
class TMatchRun {
 public:
  TMatchRun(const TBlockIndex& index, const unsigned char* reference, size_t referenceSize, const unsigned char* data,
            size_t size, size_t from)
      : index_(index), od_(reference), m_(referenceSize), nw_(data), n_(size),
        i_(from), literalStart_(from), floor_(from) {
    if (i_ + BlockSize <= n_) h_ = HashBlock(nw_ + i_);
  }

  // Searches from where the run stands until it stands at or past until (or
  // the data ends), calling longCopy(end) after each copy of LazyLength or
  // more, and stopping there when it returns true. Returns whether it stopped so.
  template <typename TLong, typename TScanned>
  bool Run(size_t until, TLong&& longCopy, TScanned&& scanned) {
    constexpr size_t GoodEnough = 1 << 12;  // a match this long ends the search
    constexpr size_t Ahead = 8;
    const unsigned char* const od = od_;
    const unsigned char* const nw = nw_;
    const size_t m = m_, n = n_;
    while (i_ < until && i_ + BlockSize <= n) {
      const size_t i = i_;
      // Where the search goes byte by byte (new content), the lookups a few
      // bytes on are fetched while this one runs.
      if (i + Ahead + BlockSize <= n) index_.Prefetch(HashBlock(nw + i + Ahead));
      if (pendingEnd_ != 0 && i >= pendingEnd_) Commit(pendingStart_, pendingOld_, pendingEnd_), pendingEnd_ = 0;
      size_t bestStart = 0, bestOld = 0, bestEnd = 0;
      int64_t bestDistance = 0;
      const size_t pendingEnd = pendingEnd_, floor = floor_;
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
        const int64_t distance = std::abs(static_cast<int64_t>(o) - static_cast<int64_t>(i) - shift_);
        if (e - s > bestEnd - bestStart || (e - s == bestEnd - bestStart && distance < bestDistance)) {
          bestStart = s, bestOld = so, bestEnd = e, bestDistance = distance;
        }
        return bestEnd - bestStart < GoodEnough;
      };
      const int64_t expected = static_cast<int64_t>(i) + shift_;
      bool searching = true;
      if (expected >= 0 && static_cast<size_t>(expected) + BlockSize <= m &&
          std::memcmp(nw + i, od + expected, BlockSize) == 0)
        searching = consider(static_cast<size_t>(expected));
      if (searching && index_.MayHold(h_)) index_.ForEach(h_, nw + i, consider);
      if (bestEnd - bestStart >= MinCopy) {
        if (pendingEnd_ == 0) {
          pendingStart_ = bestStart, pendingOld_ = bestOld, pendingEnd_ = bestEnd;
        } else if (bestEnd > pendingEnd_ && bestEnd - bestStart > pendingEnd_ - pendingStart_) {
          if (bestStart > pendingStart_ && bestStart - pendingStart_ >= MinCopy) Commit(pendingStart_, pendingOld_, bestStart);
          pendingStart_ = bestStart, pendingOld_ = bestOld, pendingEnd_ = bestEnd;
        }
        if (pendingEnd_ - pendingStart_ >= LazyLength) {
          Commit(pendingStart_, pendingOld_, pendingEnd_);
          i_ = pendingEnd_, pendingEnd_ = 0;
          if (i_ + BlockSize <= n) h_ = HashBlock(nw + i_);
          scanned(i_);
          if (longCopy(i_)) return true;
          continue;
        }
      }
      ++i_;
      if (i_ + BlockSize <= n) h_ = HashBlock(nw + i_);
      scanned(i_);
    }
    return false;
  }

  // The pieces, the last ones completed up to the end of the data.
  std::vector<TMatchPiece> Finish() {
    if (pendingEnd_ != 0) Commit(pendingStart_, pendingOld_, pendingEnd_), pendingEnd_ = 0;
    if (literalStart_ < n_)
      pieces_.push_back({false, static_cast<uint32_t>(literalStart_), static_cast<uint32_t>(n_ - literalStart_)});
    return std::move(pieces_);
  }

  int64_t Shift() const { return shift_; }
  size_t PieceCount() const { return pieces_.size(); }

  // Takes over where other stands, other having taken the same long copy
  // ending at the end of this run's pieces, as its piece taken (the pieces
  // after it are other's).
  void TakeOver(TMatchRun& other, size_t taken) {
    pieces_.insert(pieces_.end(), other.pieces_.begin() + static_cast<ptrdiff_t>(taken), other.pieces_.end());
    i_ = other.i_, h_ = other.h_, shift_ = other.shift_;
    pendingStart_ = other.pendingStart_, pendingOld_ = other.pendingOld_, pendingEnd_ = other.pendingEnd_;
    literalStart_ = other.literalStart_, floor_ = other.floor_;
  }

 private:
  // Ends the pieces with a copy, after the literal run before it. A copy
  // that starts before literalStart takes the place of what it covers.
  void Commit(size_t start, size_t old, size_t end) {
    if (start < literalStart_) {
      size_t pieceEnd = literalStart_;  // where pieces_.back() ends
      while (!pieces_.empty() && pieceEnd - pieces_.back().Length >= start)
        pieceEnd -= pieces_.back().Length, pieces_.pop_back();
      literalStart_ = start;
      if (!pieces_.empty()) {
        TMatchPiece& p = pieces_.back();
        const size_t pieceStart = pieceEnd - p.Length;
        p.Length = static_cast<uint32_t>(start - pieceStart);
        if (p.FromReference && p.Length < MinCopy) p.FromReference = false, p.Offset = static_cast<uint32_t>(pieceStart);
        // A literal left last joins the run before the copy.
        while (!pieces_.empty() && !pieces_.back().FromReference)
          literalStart_ = pieces_.back().Offset, pieces_.pop_back();
      }
    }
    if (start > literalStart_)
      pieces_.push_back({false, static_cast<uint32_t>(literalStart_), static_cast<uint32_t>(start - literalStart_)});
    pieces_.push_back({true, static_cast<uint32_t>(old), static_cast<uint32_t>(end - start)});
    shift_ = static_cast<int64_t>(old) - static_cast<int64_t>(start);
    literalStart_ = floor_ = end;
    for (size_t k = pieces_.size(), seen = 0; k-- > 0 && seen < ReachPieces; ++seen) {
      if (pieces_[k].FromReference && pieces_[k].Length >= LazyLength) break;
      floor_ -= pieces_[k].Length;
    }
  }

  const TBlockIndex& index_;
  const unsigned char* od_;
  size_t m_;
  const unsigned char* nw_;
  size_t n_;
  size_t i_;
  uint32_t h_ = 0;
  int64_t shift_ = 0;  // reference offset minus new offset of the last copy
  // The short copy waiting for a longer one to replace it, if pendingEnd_ is not 0.
  size_t pendingStart_ = 0, pendingOld_ = 0, pendingEnd_ = 0;
  size_t literalStart_;
  size_t floor_;  // how far back a match may grow: over the short pieces before literalStart_
  std::vector<TMatchPiece> pieces_;
};

// New data this long is searched in stretches of Stretch bytes on every core
// (each from its start, with nothing behind it), then joined: from the start,
// the search of each stretch is taken over from its first long copy that the
// search coming from before also takes; until then that search goes on itself.
// The pieces are the same as those of one search, whatever the core count.
constexpr size_t Stretch = 1 << 20;
constexpr size_t SplitFrom = 16 * Stretch;

struct TStretch {
  std::optional<TMatchRun> Run;
  // After each long copy: where it ends, its distance, and the pieces then.
  struct TLong {
    size_t End;
    int64_t Shift;
    size_t Pieces;
  };
  std::vector<TLong> Longs;
};

}  // namespace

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
  return MatchInStretches(nw, n, n >= SplitFrom ? Stretch : n, scanned);
}

std::vector<TMatchPiece> TBlockMatcher::MatchInStretches(const unsigned char* nw, size_t n, size_t stretch,
                                                         const std::function<void(size_t)>& scanned) const {
  if (n < BlockSize || !index_)
    return n == 0 ? std::vector<TMatchPiece>{} : std::vector<TMatchPiece>{{false, 0, static_cast<uint32_t>(n)}};
  const TBlockIndex& index = *index_;
  size_t reported = 0;
  auto report = [&](size_t at) {
    if (scanned && at - reported >= (8u << 20)) scanned(reported = at);
  };
  auto never = [](size_t) { return false; };
  TMatchRun run(index, reference_, size_, nw, n, 0);
  if (stretch >= n) {
    run.Run(n, never, report);
    return run.Finish();
  }
  const size_t count = (n + stretch - 1) / stretch;
  std::vector<TStretch> stretches(count);
  build::RunJobs(count - 1, INT64_MAX, [](size_t) { return 0; }, [&](size_t j) {
    TStretch& s = stretches[j + 1];
    const size_t from = (j + 1) * stretch;
    s.Run.emplace(index, reference_, size_, nw, n, from);
    s.Run->Run(std::min(n, from + stretch), [&](size_t end) {
      s.Longs.push_back({end, s.Run->Shift(), s.Run->PieceCount()});
      return false;
    }, [](size_t) {});
  });
  for (size_t k = 0; k < count; ++k) {
    const size_t until = std::min(n, (k + 1) * stretch);
    if (k == 0) {
      run.Run(until, never, report);
      continue;
    }
    TStretch& s = stretches[k];
    size_t taken = SIZE_MAX;
    run.Run(until, [&](size_t end) {
      auto at = std::lower_bound(s.Longs.begin(), s.Longs.end(), end,
                                 [](const TStretch::TLong& l, size_t e) { return l.End < e; });
      if (at == s.Longs.end() || at->End != end || at->Shift != run.Shift()) return false;
      taken = at->Pieces;
      return true;
    }, report);
    if (taken != SIZE_MAX) run.TakeOver(*s.Run, taken);
    s.Run.reset();
    std::vector<TStretch::TLong>().swap(s.Longs);
    report(until);
  }
  return run.Finish();
}

}  // namespace pack
