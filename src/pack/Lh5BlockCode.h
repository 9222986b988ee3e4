// One -lh5- block as the encoder builds it: the symbols, their prefix codes and
// the header that sends them, what a block costs in bits and what its symbols
// cost the parser, the bit writer, and where a run of symbols is best cut into
// blocks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "container/Lh5Format.h"

namespace pack::lh5 {

using namespace container::lh5;

// A literal (Symbol 0..255, Distance unused) or a match of Symbol - 253 bytes
// copied from Distance + 1 bytes back.
struct TSymbol {
  uint16_t Symbol;
  uint16_t Distance;
};

// The distance class: 0 for 0, else the bit length of the distance.
inline uint32_t DistanceClass(uint32_t distance) {
  return distance == 0 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(distance));
}

// The extra bits a distance of class k carries after its code.
inline uint32_t DistanceExtraBits(uint32_t k) { return k > 1 ? k - 1 : 0; }

struct TFrequencies {
  uint32_t Literal[LiteralAlphabet] = {};
  uint32_t Distance[DistanceAlphabet] = {};

  void Count(const TSymbol* symbols, size_t n);
  // Takes back what Count added for these symbols.
  void Uncount(const TSymbol* symbols, size_t n);
  void Add(const TFrequencies& other);
};

// Most significant bit first, as the decoder reads, into a growing byte buffer.
class TBitWriter {
 public:
  // value must fit in bits (0..32).
  void Put(uint32_t value, unsigned bits) {
    acc_ = acc_ << bits | value;
    count_ += bits;
    if (count_ >= 32) {
      count_ -= 32;
      if (size_ + 4 > bytes_.size()) Grow();
      const uint32_t word = static_cast<uint32_t>(acc_ >> count_);
      uint8_t* at = bytes_.data() + size_;
      at[0] = static_cast<uint8_t>(word >> 24), at[1] = static_cast<uint8_t>(word >> 16);
      at[2] = static_cast<uint8_t>(word >> 8), at[3] = static_cast<uint8_t>(word);
      size_ += 4;
    }
  }
  // Appends all bits other holds, its unfinished byte included.
  void Append(const TBitWriter& other);
  // Zero bits up to a whole byte, then every pending bit goes into the finished bytes.
  void PadToByte();
  // The finished bytes; the last BitCount() % 32 bits written are still pending.
  const uint8_t* Data() const { return bytes_.data(); }
  size_t Size() const { return size_; }
  // Drops the finished bytes, keeping what is pending.
  void ClearFinished() { size_ = 0; }
  uint64_t BitCount() const { return uint64_t{size_} * 8 + count_; }

 private:
  void Grow() { bytes_.resize(std::max<size_t>(bytes_.size() * 2, 4096)); }

  std::vector<uint8_t> bytes_;
  size_t size_ = 0;   // finished bytes at the front of bytes_
  uint64_t acc_ = 0;
  unsigned count_ = 0;  // bits in the low end of acc_ not yet finished, 0..31
};

// The codes of one block and what the block costs in bits.
class TBlockCode {
 public:
  explicit TBlockCode(const TFrequencies& freq);

  // The block's size in bits, header included, for the frequencies it was made from.
  uint64_t Bits() const { return bits_; }
  // Writes the header and the n symbols (which must only use symbols the frequencies had).
  void Put(TBitWriter& w, const TSymbol* symbols, size_t n) const;

 private:
  template <class TWriter>
  void PutHeader(TWriter& w, uint32_t symbolCount) const;

  std::vector<uint8_t> literalLengths_, distanceLengths_, itemLengths_;
  struct TLengthItem {
    uint8_t Symbol;
    uint8_t ExtraBits;
    uint16_t Extra;
  };
  std::vector<TLengthItem> items_;  // the literal lengths in the code-length alphabet
  int singleItem_ = -1, singleDistance_ = -1;
  uint64_t bits_ = 0;
};

// The parser's prices are in this fraction of a bit.
inline constexpr uint32_t PriceScale = 16;

// The parser's prices for a block counted so, in 1/PriceScale bits: each
// literal/length symbol, and each distance class with its extra bits. A
// symbol is priced by its share of the counts (-log2 of it, 1..16 bits), not
// by its length in the block's code: the whole bits of a code would hold a
// parse to the symbols it used before, and fractions steer the next parse
// better (smaller output). A symbol the counts lack is priced two bits above
// the rarest possible, so a parse may still choose it.
void Prices(const TFrequencies& freq, uint32_t* literal, uint32_t* distance);

// Cuts n symbols into blocks of at most maxBlock symbols where that costs the
// fewest bits (headers included, as far as a cheap estimate tells) and returns
// the block sizes in order.
std::vector<uint32_t> PlanBlocks(const TSymbol* symbols, size_t n, uint32_t maxBlock);

// Moves the cuts between the planned blocks, and joins neighbours, where the
// blocks' real sizes (codes and headers) get smaller.
void RefineBlocks(const TSymbol* symbols, std::vector<uint32_t>& sizes, uint32_t maxBlock);

}  // namespace pack::lh5
