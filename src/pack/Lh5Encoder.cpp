#include "pack/Lh5Encoder.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "container/Lh5Format.h"
#include "pack/HuffmanCode.h"
#include "rtl/Exception.h"
#include "rtl/LittleEndian.h"

namespace pack {

namespace {

using namespace container::lh5;

// Counts the bits a writer would put; header costs are measured with it.
struct TBitCounter {
  uint64_t Count = 0;
  void Put(uint32_t, unsigned bits) { Count += bits; }
};

// Most significant bit first, as the decoder reads.
class TBitWriter {
 public:
  explicit TBitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void Put(uint32_t value, unsigned bits) {
    if (bits == 0) return;
    acc_ = acc_ << bits | (value & ((uint64_t{1} << bits) - 1));
    count_ += bits;
    while (count_ >= 8) {
      count_ -= 8;
      out_.push_back(static_cast<uint8_t>(acc_ >> count_));
    }
  }
  void PadToByte() { Put(0, (8 - count_) % 8); }

 private:
  std::vector<uint8_t>& out_;
  uint64_t acc_ = 0;
  unsigned count_ = 0;
};

size_t UsedCount(const std::vector<uint8_t>& lengths) {
  size_t n = lengths.size();
  while (n > 0 && lengths[n - 1] == 0) --n;
  return n;
}

inline uint32_t DistanceClass(uint32_t distance) { return distance == 0 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(distance)); }

// A small alphabet's lengths: count, then 0..6 in three bits and longer ones
// as 111, (length - 7) one bits and a zero bit; after the zeroRunAfter-th
// length a two-bit count of the zero lengths that follow.
template <class TWriter>
void PutAuxLengths(TWriter& w, const std::vector<uint8_t>& lengths, unsigned countBits, size_t zeroRunAfter) {
  const size_t n = UsedCount(lengths);
  w.Put(static_cast<uint32_t>(n), countBits);
  for (size_t i = 0; i < n;) {
    const unsigned len = lengths[i++];
    if (len < 7)
      w.Put(len, 3);
    else
      w.Put((1u << (len - 3)) - 2, len - 3);
    if (i == zeroRunAfter) {
      uint32_t zeros = 0;
      while (zeros < 3 && i < n && lengths[i] == 0) ++zeros, ++i;
      w.Put(zeros, 2);
    }
  }
}

// One item of the literal lengths in the code-length alphabet.
struct TLengthItem {
  uint8_t Symbol;
  uint8_t ExtraBits;
  uint16_t Extra;
};

std::vector<TLengthItem> LiteralLengthItems(const std::vector<uint8_t>& lengths) {
  std::vector<TLengthItem> items;
  const size_t n = UsedCount(lengths);
  for (size_t i = 0; i < n;) {
    if (lengths[i] != 0) {
      items.push_back({static_cast<uint8_t>(lengths[i++] + CodeLengthBias), 0, 0});
      continue;
    }
    size_t zeros = 0;
    while (i < n && lengths[i] == 0) ++zeros, ++i;
    if (zeros <= 2) {
      items.insert(items.end(), zeros, {0, 0, 0});
    } else if (zeros < ShortZeroRunBase + 16) {
      items.push_back({1, ShortZeroRunBits, static_cast<uint16_t>(zeros - ShortZeroRunBase)});
    } else if (zeros < LongZeroRunBase) {  // 19: one, then a run of 18
      items.push_back({0, 0, 0});
      items.push_back({1, ShortZeroRunBits, 15});
    } else {
      items.push_back({2, LongZeroRunBits, static_cast<uint16_t>(zeros - LongZeroRunBase)});
    }
  }
  return items;
}

// A literal (Distance unused) or a match of Symbol - 253 bytes.
struct TSymbol {
  uint16_t Symbol;
  uint16_t Distance;
};

struct TFrequencies {
  uint32_t Literal[LiteralAlphabet] = {};
  uint32_t Distance[DistanceAlphabet] = {};

  void Count(const TSymbol* symbols, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      ++Literal[symbols[i].Symbol];
      if (symbols[i].Symbol >= FirstMatchSymbol) ++Distance[DistanceClass(symbols[i].Distance)];
    }
  }
};

// The only symbol with a non-zero count, -1 when there is none, -2 when there are more.
int SingleSymbol(const uint32_t* freq, size_t n) {
  int found = -1;
  for (size_t s = 0; s < n; ++s)
    if (freq[s]) {
      if (found >= 0) return -2;
      found = static_cast<int>(s);
    }
  return found;
}

// The codes of one block and what the block costs in bits.
class TBlockCode {
 public:
  explicit TBlockCode(const TFrequencies& freq) {
    TFrequencies f = freq;
    // libarchive refuses a single-code literal/length table, so a lone symbol
    // gets a partner that never occurs and both take one bit.
    if (const int lone = SingleSymbol(f.Literal, LiteralAlphabet); lone >= 0) f.Literal[lone == 0 ? 1 : 0] = 1;
    literalLengths_ = LimitedCodeLengths(f.Literal, LiteralAlphabet, MaxCodeLength);
    distanceLengths_ = LimitedCodeLengths(f.Distance, DistanceAlphabet, MaxCodeLength);
    const int distance = SingleSymbol(f.Distance, DistanceAlphabet);
    singleDistance_ = distance == -2 ? -1 : std::max(distance, 0);  // without matches any single code will do
    items_ = LiteralLengthItems(literalLengths_);
    uint32_t itemFreq[CodeLengthAlphabet] = {};
    for (const auto& it : items_) ++itemFreq[it.Symbol];
    itemLengths_ = LimitedCodeLengths(itemFreq, CodeLengthAlphabet, MaxCodeLength);
    singleItem_ = SingleSymbol(itemFreq, CodeLengthAlphabet);
    TBitCounter counter;
    PutHeader(counter, 0);
    bits_ = counter.Count;
    for (size_t s = 0; s < LiteralAlphabet; ++s) bits_ += uint64_t{f.Literal[s]} * literalLengths_[s];
    for (uint32_t k = 0; k < DistanceAlphabet; ++k)
      bits_ += uint64_t{f.Distance[k]} * (distanceLengths_[k] + (k > 1 ? k - 1 : 0));
  }

  // The block's size in bits, header included.
  uint64_t Bits() const { return bits_; }

  void Put(TBitWriter& w, const TSymbol* symbols, size_t n) const {
    PutHeader(w, static_cast<uint32_t>(n));
    const auto litCodes = CanonicalCodes(literalLengths_);
    const auto distCodes = CanonicalCodes(distanceLengths_);
    for (size_t i = 0; i < n; ++i) {
      const TSymbol s = symbols[i];
      w.Put(litCodes[s.Symbol], literalLengths_[s.Symbol]);
      if (s.Symbol < FirstMatchSymbol) continue;
      const uint32_t k = DistanceClass(s.Distance);
      w.Put(distCodes[k], distanceLengths_[k]);
      if (k > 1) w.Put(s.Distance, k - 1);  // the bits below the leading one
    }
  }

 private:
  template <class TWriter>
  void PutHeader(TWriter& w, uint32_t symbolCount) const {
    w.Put(symbolCount & 0xFFFF, BlockSizeBits);
    if (singleItem_ >= 0)
      w.Put(0, CodeLengthCountBits), w.Put(static_cast<uint32_t>(singleItem_), CodeLengthCountBits);
    else
      PutAuxLengths(w, itemLengths_, CodeLengthCountBits, CodeLengthZeroRunAfter);
    const auto itemCodes = CanonicalCodes(itemLengths_);
    w.Put(static_cast<uint32_t>(UsedCount(literalLengths_)), LiteralCountBits);
    for (const auto& it : items_) {
      w.Put(itemCodes[it.Symbol], itemLengths_[it.Symbol]);
      w.Put(it.Extra, it.ExtraBits);
    }
    if (singleDistance_ >= 0)
      w.Put(0, DistanceCountBits), w.Put(static_cast<uint32_t>(singleDistance_), DistanceCountBits);
    else
      PutAuxLengths(w, distanceLengths_, DistanceCountBits, 0);
  }

  std::vector<uint8_t> literalLengths_, distanceLengths_, itemLengths_;
  std::vector<TLengthItem> items_;  // the literal lengths in the code-length alphabet
  int singleItem_ = -1, singleDistance_ = -1;
  uint64_t bits_ = 0;
};

// Blocks shorter than this are not split further.
constexpr size_t MinSplitSymbols = 1024;

// Splits the symbols into the blocks that cost the fewest bits, trying each
// half on its own down to MinSplitSymbols; appends the block sizes to sizes
// and returns the bits.
uint64_t PlanBlocks(const TSymbol* symbols, size_t n, const TFrequencies& freq, std::vector<size_t>& sizes) {
  const uint64_t whole = TBlockCode(freq).Bits();
  if (n >= 2 * MinSplitSymbols) {
    const size_t half = n / 2;
    TFrequencies left, right;
    left.Count(symbols, half);
    right.Count(symbols + half, n - half);
    std::vector<size_t> parts;
    const uint64_t split =
        PlanBlocks(symbols, half, left, parts) + PlanBlocks(symbols + half, n - half, right, parts);
    if (split < whole) {
      sizes.insert(sizes.end(), parts.begin(), parts.end());
      return split;
    }
  }
  sizes.push_back(n);
  return whole;
}

void PutBlocks(TBitWriter& w, const TSymbol* symbols, size_t n) {
  TFrequencies all;
  all.Count(symbols, n);
  std::vector<size_t> sizes;
  PlanBlocks(symbols, n, all, sizes);
  for (size_t size : sizes) {
    TFrequencies freq;
    freq.Count(symbols, size);
    TBlockCode(freq).Put(w, symbols, size);
    symbols += size;
  }
}

// Hash chains over the window: for each position the most recent earlier
// position with the same three bytes.
class TMatchFinder {
 public:
  TMatchFinder(const uint8_t* data, size_t size, uint32_t maxChain)
      : data_(data), size_(size), maxChain_(std::max<uint32_t>(maxChain, 1)), head_(HashSize, -1), prev_(ChainSize, -1) {}

  struct TMatch {
    uint32_t Length = 0;
    uint32_t Distance = 0;
  };

  // The longest match for pos among the window's earlier positions; positions
  // up to pos enter the chains.
  TMatch Find(size_t pos, uint32_t atLeast, uint32_t chain) {
    while (inserted_ < pos) Insert(inserted_++);
    TMatch best;
    if (pos + MinMatch > size_) return best;
    const uint32_t maxLength = static_cast<uint32_t>(std::min<size_t>(MaxMatch, size_ - pos));
    uint32_t bestLength = std::max(atLeast, MinMatch - 1);
    const uint8_t* const here = data_ + pos;
    int64_t candidate = head_[Hash(pos)];
    const int64_t oldest = static_cast<int64_t>(pos) - WindowSize;
    for (; candidate >= oldest && candidate >= 0 && chain > 0; --chain) {
      const uint8_t* there = data_ + candidate;
      if (bestLength < maxLength && there[bestLength] == here[bestLength] && there[0] == here[0] &&
          there[1] == here[1]) {
        const uint32_t len = CommonLength(there, here, maxLength);
        if (len > bestLength) {
          bestLength = len;
          best = {len, static_cast<uint32_t>(pos - static_cast<size_t>(candidate) - 1)};
          if (len == maxLength) break;
        }
      }
      candidate = prev_[static_cast<size_t>(candidate) & (ChainSize - 1)];
    }
    Insert(pos);
    inserted_ = pos + 1;
    return best;
  }

  uint32_t MaxChain() const { return maxChain_; }

 private:
  static constexpr size_t HashBits = 15, HashSize = size_t{1} << HashBits;
  static constexpr size_t ChainSize = 2 * WindowSize;  // entries stay valid for a whole window

  uint32_t Hash(size_t pos) const {
    const uint32_t v = data_[pos] | data_[pos + 1] << 8 | data_[pos + 2] << 16;
    return (v * 2654435761u) >> (32 - HashBits);
  }
  void Insert(size_t pos) {
    if (pos + MinMatch > size_) return;
    const uint32_t h = Hash(pos);
    prev_[pos & (ChainSize - 1)] = head_[h];
    head_[h] = static_cast<int32_t>(pos);
  }
  static uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t maxLength) {
    uint32_t n = 0;
    while (n + 8 <= maxLength) {
      uint64_t x, y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (x != y) return n + static_cast<uint32_t>(__builtin_ctzll(x ^ y)) / 8;  // little-endian hosts
      n += 8;
    }
    while (n < maxLength && a[n] == b[n]) ++n;
    return n;
  }

  const uint8_t* data_;
  size_t size_;
  uint32_t maxChain_;
  size_t inserted_ = 0;
  std::vector<int32_t> head_;
  std::vector<int32_t> prev_;
};

// A match this long is taken without looking one byte further.
constexpr uint32_t LazyLimit = 256;

}  // namespace

std::vector<uint8_t> EncodeLh5(const uint8_t* data, size_t size, const TLh5Options& options) {
  std::vector<uint8_t> out;
  out.reserve(size / 2 + 64);
  TBitWriter writer(out);
  const size_t blockSymbols = std::clamp<uint32_t>(options.MaxBlockSymbols, 1, MaxBlockSymbols);
  std::vector<TSymbol> symbols;
  symbols.reserve(blockSymbols);
  auto emit = [&](TSymbol s) {
    symbols.push_back(s);
    if (symbols.size() == blockSymbols) {
      PutBlocks(writer, symbols.data(), symbols.size());
      symbols.clear();
    }
  };

  TMatchFinder finder(data, size, options.MaxChain);
  const uint32_t chain = finder.MaxChain();
  size_t pos = 0;
  TMatchFinder::TMatch match = finder.Find(0, 0, chain);
  while (pos < size) {
    if (match.Length < MinMatch) {
      emit({data[pos], 0});
      ++pos;
      match = finder.Find(pos, 0, chain);
      continue;
    }
    // Lazy step: a longer match one byte on is worth a literal first.
    if (match.Length < LazyLimit && pos + 1 < size) {
      const auto next = finder.Find(pos + 1, match.Length, match.Length >= 16 ? chain / 4 + 1 : chain);
      if (next.Length > match.Length) {
        emit({data[pos], 0});
        ++pos;
        match = next;
        continue;
      }
    }
    emit({static_cast<uint16_t>(match.Length + MatchSymbolBias), static_cast<uint16_t>(match.Distance)});
    pos += match.Length;
    match = finder.Find(pos, 0, chain);
  }
  if (!symbols.empty()) PutBlocks(writer, symbols.data(), symbols.size());
  writer.PadToByte();
  return out;
}

void CompressStream(rtl::TMemoryStream& source, rtl::TMemoryStream& target, const TLh5Options& options) {
  const int64_t position = source.Position();
  const int64_t size = std::max<int64_t>(0, source.Size() - position);
  if (size > std::numeric_limits<int32_t>::max()) throw rtl::EStreamError("Source too large to compress");
  const auto stream = EncodeLh5(source.Memory() + (size ? position : 0), static_cast<size_t>(size), options);
  source.Seek(size, rtl::soFromCurrent);
  unsigned char sizeField[4];
  rtl::StoreLE32(sizeField, static_cast<uint32_t>(size));
  target.WriteBuffer(sizeField, 4);
  target.WriteBuffer(stream.data(), static_cast<int64_t>(stream.size()));
}

}  // namespace pack
