// The -lh5- decoder behind DecompressStream and TDecompressionStream. Input is
// read through a register-wide bit buffer, from the source's memory where it has
// one; output is built in a buffer that keeps the last 8192 bytes in front of
// it as the dictionary, so matches copy linearly, and leaves it in batches of
// whole 8192-byte chunks.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>
#include <type_traits>

#include "container/Decompress.h"
#include "container/Lh5Format.h"
#include "container/ReadAhead.h"
#include "rtl/Exception.h"
#include "rtl/LittleEndian.h"

namespace container {

namespace {

using namespace lh5;

[[noreturn]] void Corrupt() { throw ECorruptFile("Compressed file is corrupt"); }

// The bit buffer is as wide as a register: 64-bit shifts on i686 take several
// instructions each and two of its few registers.
using TBitWord = std::conditional_t<sizeof(void*) >= 8, uint64_t, uint32_t>;
constexpr unsigned WordBits = sizeof(TBitWord) * 8;
// Bits buffered at least after a refill: 56, or 24 on 32-bit targets.
constexpr unsigned RefillBits = WordBits - 8;
// Whether one refill covers a whole match: length code, distance code and at
// most DistanceAlphabet - 2 extra bits; a narrow buffer refills between them.
constexpr bool WideBuffer = RefillBits >= 2 * MaxCodeLength + (DistanceAlphabet - 2);

inline TBitWord LoadBE(const uint8_t* p) {
  TBitWord v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) {
    if constexpr (sizeof v == 8)
      v = __builtin_bswap64(v);
    else
      v = __builtin_bswap32(v);
  }
  return v;
}

// Where the bit reader's bytes come from: a block of memory read in place, a
// stream read piece by piece into a buffer of its own, or the pieces of a
// read-ahead stream read where its thread put them.
class TInput {
 public:
  // The size bytes at data, read where they lie.
  TInput(const uint8_t* data, size_t size) : base_(data), data_(data), size_(size) {}
  // budget bytes from source's position, read as they are needed.
  TInput(rtl::TStream& source, uint64_t budget)
      : source_(&source), budget_(budget), buffer_(new uint8_t[StreamBufferSize]) {
    base_ = buffer_.get();
  }
  // budget bytes from ahead's position, piece by piece in place.
  TInput(TReadAheadStream& ahead, uint64_t budget) : budget_(budget), ahead_(&ahead) {}

  const uint8_t* Begin() const { return base_; }
  const uint8_t* End() const { return source_ || ahead_ ? base_ : data_ + size_; }

  // Moves the unread bytes [next, end) in front of the next bytes of the
  // source and points next and end at them all; false when the source has
  // nothing more to give. The bit reader asks for more with fewer than a
  // word's bytes unread.
  bool More(const uint8_t*& next, const uint8_t*& end) {
    if (ahead_) return MorePiece(next, end);
    if (!source_ || budget_ == 0) return false;
    const size_t left = static_cast<size_t>(end - next);
    offset_ += static_cast<uint64_t>(next - buffer_.get());
    std::memmove(buffer_.get(), next, left);
    base_ = buffer_.get();
    const size_t ask = static_cast<size_t>(std::min<uint64_t>(budget_, StreamBufferSize - left));
    const int64_t got = source_->Read(buffer_.get() + left, static_cast<int64_t>(ask));
    // A source that delivers less than its size promised ends there.
    budget_ = got > 0 ? budget_ - static_cast<uint64_t>(got) : 0;
    next = buffer_.get();
    end = buffer_.get() + left + static_cast<size_t>(std::max<int64_t>(got, 0));
    return got > 0;
  }
  // Bytes of the bit stream before p, a pointer into the current bytes.
  uint64_t Offset(const uint8_t* p) const { return offset_ + static_cast<uint64_t>(p - base_); }

 private:
  static constexpr size_t StreamBufferSize = 64 << 10;
  static_assert(sizeof(TBitWord) <= TReadAheadStream::PieceFront);

  bool MorePiece(const uint8_t*& next, const uint8_t*& end) {
    if (budget_ == 0) return false;
    // The unread bytes are saved first: taking the next piece gives the
    // current one back to the reading thread.
    const size_t left = static_cast<size_t>(end - next);
    uint8_t saved[sizeof(TBitWord)];
    if (left != 0) std::memcpy(saved, next, left);
    offset_ += static_cast<uint64_t>(next - base_);
    unsigned char* piece = nullptr;
    int64_t got = 0;
    try {
      got = ahead_->NextPiece(piece);
    } catch (...) {
      Carry(saved, left, next, end);
      throw;
    }
    if (got <= 0) {
      budget_ = 0;
      Carry(saved, left, next, end);
      return false;
    }
    const uint64_t taken = std::min<uint64_t>(budget_, static_cast<uint64_t>(got));
    budget_ -= taken;
    if (left != 0) std::memcpy(piece - left, saved, left);
    base_ = piece - left;
    next = base_;
    end = piece + taken;
    return true;
  }
  // Keeps the left unread bytes where no piece lies under them.
  void Carry(const uint8_t* saved, size_t left, const uint8_t*& next, const uint8_t*& end) {
    if (left != 0) std::memcpy(carry_, saved, left);
    base_ = carry_;
    next = carry_;
    end = carry_ + left;
  }

  const uint8_t* base_ = nullptr;  // where the current bytes begin, at offset_ in the bit stream
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  rtl::TStream* source_ = nullptr;
  uint64_t budget_ = 0;
  uint64_t offset_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  TReadAheadStream* ahead_ = nullptr;
  uint8_t carry_[sizeof(TBitWord)] = {};
};

// Most significant bit first. After Refill at least RefillBits bits are
// buffered, left aligned; past the end of the input zero bytes are fed and
// counted, so the decoder can tell when a symbol it needs lay beyond the last
// real bit.
class TBitReader {
 public:
  explicit TBitReader(TInput& input) : input_(&input), next_(input.Begin()), end_(input.End()) {}

  void Refill() {
    if (static_cast<size_t>(end_ - next_) >= sizeof(TBitWord)) [[likely]] {
      // Bytes already partly buffered are loaded again; their bits coincide.
      bits_ |= LoadBE(next_) >> count_;
      next_ += (WordBits - 1 - count_) >> 3;
      count_ |= RefillBits;
    } else {
      RefillTail();
    }
  }
  // The next n bits (0..16) as a number; needs n buffered bits.
  uint32_t Peek(unsigned n) const { return static_cast<uint32_t>(bits_ >> 1 >> (WordBits - 1 - n)); }
  void Skip(unsigned n) {
    bits_ <<= n;
    count_ -= n;
  }
  uint32_t Take(unsigned n) {
    Refill();
    const uint32_t v = Peek(n);
    Skip(n);
    return v;
  }
  TBitWord Bits() const { return bits_; }
  // True once a consumed bit lay past the end of the input.
  bool Overrun() const { return pastEnd_ != 0 && pastEnd_ * 8 > count_; }
  // Bits consumed so far, zero feed included.
  uint64_t Consumed() const { return (input_->Offset(next_) + pastEnd_) * 8 - count_; }

 private:
  friend class TFastBits;

  [[gnu::noinline]] void RefillTail() {
    if (pastEnd_ == 0 && input_->More(next_, end_) && static_cast<size_t>(end_ - next_) >= sizeof(TBitWord)) {
      Refill();
      return;
    }
    while (count_ <= RefillBits) {
      TBitWord byte = 0;
      if (next_ != end_)
        byte = *next_++;
      else if (!input_->More(next_, end_))
        ++pastEnd_;
      else
        continue;
      bits_ |= byte << (RefillBits - count_);
      count_ += 8;
    }
  }

  TInput* input_;
  const uint8_t* next_;
  const uint8_t* end_;
  TBitWord bits_ = 0;
  unsigned count_ = 0;
  size_t pastEnd_ = 0;
};

// A bit reader's state taken into locals for the decoder's inner loop, where
// the input is far from its end: the compiler keeps it in registers, which it
// does not for an object whose address a call has seen. Stored back after.
class TFastBits {
 public:
  explicit TFastBits(const TBitReader& r) : next_(r.next_), end_(r.end_), bits_(r.bits_), count_(r.count_) {}
  void Store(TBitReader& r) const {
    r.next_ = next_;
    r.bits_ = bits_;
    r.count_ = count_;
  }

  // Whether the next four refills come from real bytes of the buffer, so no
  // bit they bring lies past the end.
  bool Far() const { return static_cast<size_t>(end_ - next_) >= 4 * sizeof(TBitWord); }
  // Input bytes not yet loaded.
  size_t Ahead() const { return static_cast<size_t>(end_ - next_); }
  // As TBitReader::Refill, where Far holds.
  void Refill() {
    bits_ |= LoadBE(next_) >> count_;
    next_ += (WordBits - 1 - count_) >> 3;
    count_ |= RefillBits;
  }
  TBitWord Bits() const { return bits_; }
  uint32_t Peek(unsigned n) const { return static_cast<uint32_t>(bits_ >> 1 >> (WordBits - 1 - n)); }
  void Skip(unsigned n) {
    bits_ <<= n;
    count_ -= n;
  }

  // The next bit as a byte of the input and a bit in it (0 the most significant).
  const uint8_t* Byte() const { return next_ - (count_ + 7) / 8; }
  unsigned BitInByte() const { return (0u - count_) & 7; }
  const uint8_t* End() const { return end_; }
  // Goes on from bit `bit` of byte p, which lies where Far holds.
  void Seek(const uint8_t* p, unsigned bit) {
    next_ = p;
    bits_ = 0;
    count_ = 0;
    Refill();
    Skip(bit);
  }

 private:
  const uint8_t* next_;
  const uint8_t* end_;
  TBitWord bits_;
  unsigned count_;
};

// A canonical prefix code as a direct table on the first TableBits bits, with
// a 2^(16 - TableBits)-entry sub-table for each prefix of longer codes. What a
// leaf holds is the caller's (a symbol with its code's length, made by a leaf
// function); it is never 0 for a code of one bit or more and never has the top
// bit set, which marks a sub-table entry: SubTable | the sub-table's offset.
template <uint32_t AlphabetSize, unsigned TableBits, class TEntry>
class TDecodeTable {
 public:
  static_assert(AlphabetSize <= 512 && TableBits < MaxCodeLength);
  static constexpr unsigned Bits = TableBits;
  static constexpr uint32_t MainSize = 1u << TableBits;

  // Every code decodes to leaf(symbol, 0): it takes no bits.
  template <class TLeaf>
  void BuildSingle(uint32_t symbol, TLeaf leaf) {
    if (symbol >= AlphabetSize) Corrupt();
    std::fill_n(entries_, MainSize, leaf(symbol, 0));
    empty_ = false;
  }

  // Raises ECorruptFile unless the lengths (each 0..16) fill the code space
  // exactly. With no code at all the table stays empty and decoding from it raises.
  template <class TLeaf>
  void Build(const uint8_t* lengths, TLeaf leaf) {
    // Counted in two halves: runs of one length would otherwise wait on
    // their own previous increment.
    uint32_t count[MaxCodeLength + 1] = {}, countOdd[MaxCodeLength + 1] = {};
    for (uint32_t s = 0; s + 1 < AlphabetSize; s += 2) ++count[lengths[s]], ++countOdd[lengths[s + 1]];
    if (AlphabetSize % 2) ++count[lengths[AlphabetSize - 1]];
    for (unsigned len = 0; len <= MaxCodeLength; ++len) count[len] += countOdd[len];
    uint32_t space = 0;
    for (unsigned len = 1; len <= MaxCodeLength; ++len) space += count[len] << (MaxCodeLength - len);
    empty_ = space == 0;
    if (empty_) {
      std::fill_n(entries_, MainSize, Empty);
      return;
    }
    if (space != 1u << MaxCodeLength) Corrupt();

    uint32_t next[MaxCodeLength + 1];  // first free code of each length, left-aligned in 16 bits
    next[1] = 0;
    for (unsigned len = 1; len < MaxCodeLength; ++len) next[len + 1] = next[len] + (count[len] << (MaxCodeLength - len));

    // Codes up to TableBits long fill the direct table up to where the longer
    // ones begin; only the roots of those need clearing.
    const uint32_t firstLong = next[TableBits + 1] >> SubBits;
    std::fill(entries_ + firstLong, entries_ + MainSize, TEntry{0});
    uint32_t subNext = MainSize;
    for (uint32_t s = 0; s < AlphabetSize; ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      const uint32_t code = next[len];
      next[len] += 1u << (MaxCodeLength - len);
      const TEntry entry = leaf(s, len);
      if (len <= TableBits) {
        FillRun(entries_ + (code >> SubBits), 1u << (TableBits - len), entry);
        continue;
      }
      TEntry& root = entries_[code >> SubBits];
      if (root == 0) {
        // A complete code has at least two codes under every such prefix, so
        // AlphabetSize / 2 sub-tables always suffice.
        if (subNext + SubSize > TotalSize) Corrupt();
        root = static_cast<TEntry>(SubTable | subNext);
        subNext += SubSize;
      }
      std::fill_n(entries_ + (root & ~SubTable) + (code & (SubSize - 1)), 1u << (MaxCodeLength - len), entry);
    }
  }

  // The leaf of the code at the front of bits (at least 16 of them, left aligned).
  TEntry Lookup(TBitWord bits) const {
    TEntry e = entries_[bits >> (WordBits - TableBits)];
    if (e & SubTable) [[unlikely]] {
      if (e == Empty) Corrupt();
      e = entries_[(e & ~SubTable) + ((bits >> (WordBits - MaxCodeLength)) & (SubSize - 1))];
    }
    return e;
  }

  // Whether the table holds no code at all, so that Lookup raises.
  bool IsEmpty() const { return empty_; }
  // Lookup in a table that is not empty.
  TEntry LookupFilled(TBitWord bits) const {
    TEntry e = entries_[bits >> (WordBits - TableBits)];
    if (e & SubTable) [[unlikely]]
      e = entries_[(e & ~SubTable) + ((bits >> (WordBits - MaxCodeLength)) & (SubSize - 1))];
    return e;
  }


 private:
  // Sets the n entries at p to entry; n is a power of two and p a multiple of
  // n entries from the start, so runs of 16 bytes and more go 16 at a time.
  static void FillRun(TEntry* p, uint32_t n, TEntry entry) {
    constexpr uint32_t perBlock = 16 / sizeof(TEntry);
    if (n < perBlock) {
      for (uint32_t i = 0; i < n; ++i) p[i] = entry;
      return;
    }
    TEntry block[perBlock];
    std::fill_n(block, perBlock, entry);
    for (uint32_t i = 0; i < n; i += perBlock) std::memcpy(p + i, block, sizeof block);
  }

  static constexpr unsigned SubBits = MaxCodeLength - TableBits;
  static constexpr uint32_t SubSize = 1u << SubBits;
  static constexpr uint32_t TotalSize = MainSize + AlphabetSize / 2 * SubSize;
  static constexpr TEntry SubTable = TEntry{1} << (sizeof(TEntry) * 8 - 1);
  static constexpr TEntry Empty = static_cast<TEntry>(~TEntry{0});
  static_assert(TotalSize < SubTable);

  TEntry entries_[TotalSize];
  bool empty_ = true;
};

// Code-length codes: symbol | length << 9.
using TCodeLengthTable = TDecodeTable<CodeLengthAlphabet, 8, uint16_t>;
inline uint16_t CodeLengthLeaf(uint32_t symbol, unsigned len) { return static_cast<uint16_t>(symbol | len << 9); }

// Literal/length codes: a leaf is the symbol << 5 | the code's length, so a
// match is a leaf from MatchLeaf up. Two bytes a leaf keep the table small in
// the cache.
namespace literal {
constexpr uint32_t LengthMask = 31;
constexpr unsigned SymbolShift = 5;
constexpr uint32_t MatchLeaf = FirstMatchSymbol << SymbolShift;
inline uint16_t Leaf(uint32_t symbol, unsigned len) { return static_cast<uint16_t>(symbol << SymbolShift | len); }
inline bool IsMatch(uint32_t e) { return e >= MatchLeaf; }
inline uint8_t Literal(uint32_t e) { return static_cast<uint8_t>(e >> SymbolShift); }
inline uint32_t MatchLength(uint32_t e) { return (e >> SymbolShift) - MatchSymbolBias; }
}  // namespace literal
using TLiteralTable = TDecodeTable<LiteralAlphabet, 12, uint16_t>;

// Distance codes: the distance's base << 16, its extra bits << 5, and the
// code's length; the extra bits follow the code.
namespace distance {
constexpr uint32_t LengthMask = 31;
constexpr unsigned ExtraShift = 5;
constexpr unsigned BaseShift = 16;
inline uint32_t Leaf(uint32_t kind, unsigned len) {
  const uint32_t base = kind == 0 ? 0 : 1u << (kind - 1);
  const uint32_t extra = kind > 1 ? kind - 1 : 0;
  return base << BaseShift | extra << ExtraShift | len;
}
}  // namespace distance
using TDistanceTable = TDecodeTable<DistanceAlphabet, 10, uint32_t>;

// Output this many times the input (plus the base) is not reserved ahead: a
// valid stream can expand further, but rarely, and a damaged size must not cost
// a huge block before the bytes show what it is.
constexpr int64_t PlausibleExpansion = 4096;
constexpr int64_t PlausibleBase = 1 << 20;

// Bytes of output the work buffer collects before it hands whole chunks on.
constexpr size_t OutputRoom = 16 * WindowSize;
// A match begun at the last free byte may run this far, plus the copy's overshoot.
constexpr size_t OutputSlack = MaxMatch + 16;
static_assert(PieceSlack >= OutputSlack);

// Copies a match of length bytes from distance + 1 bytes back, byte by byte in
// effect, so a short distance repeats what it has just written. May write up
// to 15 bytes beyond the match.
inline void CopyMatch(uint8_t* out, uint32_t distance, uint32_t length) {
  const uint8_t* src = out - distance - 1;
  if (distance >= 15) {
    for (uint32_t i = 0; i < length; i += 16) std::memcpy(out + i, src + i, 16);
  } else if (distance == 0) {
    std::memset(out, out[-1], length);
  } else if (distance >= 7) {
    for (uint32_t i = 0; i < length; i += 8) std::memcpy(out + i, src + i, 8);
  } else {
    for (uint32_t i = 0; i < length; ++i) out[i] = src[i];
  }
}

// The state of one decompression, which hands its output on in batches.
class TDecoder {
 public:
  TDecoder(TInput input, int64_t unpackedSize)
      : input_(std::move(input)),
        reader_(input_),
        remaining_(std::max<int64_t>(unpackedSize, 0)) {}
  TDecoder(const TDecoder&) = delete;
  TDecoder& operator=(const TDecoder&) = delete;

  // Decodes the next batch and returns where it lies, valid until the next
  // call; count 0 once everything is out. A batch is whole 8192-byte chunks of
  // the output, the last one shorter. On damage the whole chunks decoded before
  // the fault come out first, and this call or the next raises.
  const uint8_t* Next(size_t& count) {
    if (failure_) std::rethrow_exception(failure_);
    if (!buffer_) {
      buffer_.reset(new uint8_t[WindowSize + OutputRoom + OutputSlack]);
      // Positions never written read as spaces, as in other LHA decoders.
      std::memset(buffer_.get(), ' ', WindowSize);
      out_ = Base();
    }
    uint8_t* const base = Base();
    // The bytes not yet handed on, and the 8192 before them, move to the front.
    const size_t kept = static_cast<size_t>(out_ - base) - ready_;
    if (ready_ != 0) std::memmove(buffer_.get(), base + ready_ - WindowSize, WindowSize + kept);
    out_ = base + kept;
    ready_ = 0;
    count = 0;
    if (remaining_ == 0) return base;
    uint8_t* const start = out_;
    try {
      DecodeRun<false>(out_, std::min<int64_t>(remaining_, base + OutputRoom - out_), remaining_);
    } catch (...) {
      failure_ = std::current_exception();
      ready_ = static_cast<size_t>(out_ - base) & ~size_t{WindowSize - 1};
      if (ready_ == 0) throw;
      count = ready_;
      return base;
    }
    remaining_ -= out_ - start;
    ready_ = remaining_ == 0 ? static_cast<size_t>(out_ - base) : (out_ - base) & ~size_t{WindowSize - 1};
    count = ready_;
    return base;
  }

  uint64_t ConsumedBits() const { return reader_.Consumed(); }

  // Drops the first n bits (0..16) of the input: a piece may begin inside a byte.
  void SkipBits(unsigned n) { reader_.Take(n); }
  // Decodes symbols into out until size bytes are there, none of its matches
  // reaching before out; the last one may run past size, into room of
  // OutputSlack bytes after it. Returns the bytes produced. Raises
  // ECorruptFile for a match reaching back further, and as Next does.
  size_t DecodeBounded(uint8_t* out, size_t size) {
    floor_ = out;
    uint8_t* end = out;
    const int64_t n = static_cast<int64_t>(size);
    DecodeRun<true>(end, n, n + MaxMatch);
    return static_cast<size_t>(end - out);
  }
  // Whether the last block read has no symbols left.
  bool BlockComplete() const { return blockSymbolsLeft_ == 0; }

 private:
  uint8_t* Base() const { return buffer_.get() + WindowSize; }

  // Raises unless a match of distance at out copies from floor_ on.
  template <bool Bounded>
  void CheckReach(const uint8_t* out, uint32_t distance) const {
    if constexpr (Bounded)
      if (static_cast<size_t>(out - floor_) <= distance) [[unlikely]] Corrupt();
  }

  // Decodes symbols while fewer than `starts` bytes have been produced in this
  // run; a match begun inside the run completes unless it passes `limit`, the
  // bytes still owed in all. The reader works on a local copy, which the
  // compiler keeps in registers (stores through `out` could alias a member).
  template <bool Bounded>
  void DecodeRun(uint8_t*& outRef, int64_t starts, int64_t limit) {
    uint8_t* out = outRef;
    uint8_t* const stop = out + starts;
    // No match is cut short before this; it lies at most MaxMatch past `stop`.
    uint8_t* const owedEnd = out + std::min<int64_t>(limit, starts + MaxMatch);
    uint32_t blockLeft = blockSymbolsLeft_;
    try {
      while (out < stop) {
        if (blockLeft == 0) [[unlikely]] {
          ReadBlockHeader();
          blockLeft = blockSymbolsLeft_;
        }
        if (flat_) FlatSymbols<Bounded>(out, stop, owedEnd, blockLeft);
        FastSymbols<Bounded>(out, stop, owedEnd, blockLeft);
        if (out >= stop || blockLeft == 0) continue;
        // One symbol at a time, checking that its bits were really there.
        reader_.Refill();
        --blockLeft;
        const uint32_t e = literals_.Lookup(reader_.Bits());
        if (!literal::IsMatch(e)) {
          reader_.Skip(e & literal::LengthMask);
          if (reader_.Overrun()) [[unlikely]] Corrupt();
          *out++ = literal::Literal(e);
          continue;
        }
        reader_.Skip(e & literal::LengthMask);
        if constexpr (!WideBuffer) reader_.Refill();
        const uint32_t d = distances_.Lookup(reader_.Bits());
        reader_.Skip(d & distance::LengthMask);
        const unsigned extra = (d >> distance::ExtraShift) & 31;
        if constexpr (!WideBuffer) reader_.Refill();
        const uint32_t distance = (d >> distance::BaseShift) + reader_.Peek(extra);
        reader_.Skip(extra);
        if (reader_.Overrun()) [[unlikely]] Corrupt();
        const uint32_t length = literal::MatchLength(e);
        CheckReach<Bounded>(out, distance);
        const size_t owed = static_cast<size_t>(owedEnd - out);
        CopyMatch(out, distance, owed < length ? static_cast<uint32_t>(owed) : length);
        out += owed < length ? owed : length;
      }
    } catch (...) {
      outRef = out;
      blockSymbolsLeft_ = blockLeft;
      throw;
    }
    blockSymbolsLeft_ = blockLeft;
    outRef = out;
  }

  // Most symbols: while no end of input, block or run is within reach of one,
  // nothing is checked per symbol, and a literal is followed by the next
  // symbol from the same refill.
  template <bool Bounded>
  void FastSymbols(uint8_t*& outRef, uint8_t* const stop, uint8_t* const owedEnd, uint32_t& blockLeftRef) {
    // An empty table raises at its first lookup, which the checked path makes.
    if (literals_.IsEmpty() || distances_.IsEmpty()) return;
    TFastBits bits(reader_);
    uint8_t* out = outRef;
    uint32_t blockLeft = blockLeftRef;
    auto inReach = [&] { return blockLeft >= 2 && out + 2 <= stop && bits.Far(); };
    if constexpr (WideBuffer) {
      // The next symbol's leaf is looked up as soon as the bits before it are
      // gone, before the refill: at least 16 bits are always left, and a
      // refill does not change them, so its loads stay off the critical path.
      if (!inReach()) {
        bits.Store(reader_);
        return;
      }
      bits.Refill();
      uint32_t e = literals_.LookupFilled(bits.Bits());
      do {
        bits.Refill();
        if (!literal::IsMatch(e)) {
          bits.Skip(e & literal::LengthMask);
          *out++ = literal::Literal(e);
          --blockLeft;
          e = literals_.LookupFilled(bits.Bits());
          if (!literal::IsMatch(e)) {
            bits.Skip(e & literal::LengthMask);
            *out++ = literal::Literal(e);
            --blockLeft;
            e = literals_.LookupFilled(bits.Bits());
            continue;
          }
        }
        bits.Skip(e & literal::LengthMask);
        --blockLeft;
        // The distance code lies in the 24 bits left at least; its extra
        // bits may not, so the refill comes between, beside the lookup.
        const uint32_t d = distances_.LookupFilled(bits.Bits());
        bits.Refill();
        bits.Skip(d & distance::LengthMask);
        const unsigned extra = (d >> distance::ExtraShift) & 31;
        const uint32_t distance = (d >> distance::BaseShift) + bits.Peek(extra);
        bits.Skip(extra);
        const uint32_t length = literal::MatchLength(e);
        e = literals_.LookupFilled(bits.Bits());
        const size_t owed = static_cast<size_t>(owedEnd - out);
        const uint32_t n = owed < length ? static_cast<uint32_t>(owed) : length;
        CheckReach<Bounded>(out, distance);
        CopyMatch(out, distance, n);
        out += n;
      } while (inReach());
    } else {
      // A full refill fills all 32 bits of the buffer with stream bits,
      // more than it counts. One code (at most 16 bits) later, the next
      // code's bits are all still there: the next leaf is looked up before
      // the refill, which then stays off the critical path, and a refill
      // comes between every two codes so that the count never runs out.
      if (!inReach()) {
        bits.Store(reader_);
        return;
      }
      bits.Refill();
      uint32_t e = literals_.LookupFilled(bits.Bits());
      // One symbol, e its leaf; leaves e the next one's. Where no match can
      // reach the bytes owed, the clamp is left out.
      auto symbol = [&]<bool Clamp>() {
        bits.Skip(e & literal::LengthMask);
        if (!literal::IsMatch(e)) {
          *out++ = literal::Literal(e);
          e = literals_.LookupFilled(bits.Bits());
          bits.Refill();
          return;
        }
        const uint32_t d = distances_.LookupFilled(bits.Bits());
        bits.Refill();
        bits.Skip(d & distance::LengthMask);
        const unsigned extra = (d >> distance::ExtraShift) & 31;
        bits.Refill();
        const uint32_t distance = (d >> distance::BaseShift) + bits.Peek(extra);
        bits.Skip(extra);
        uint32_t length = literal::MatchLength(e);
        e = literals_.LookupFilled(bits.Bits());
        bits.Refill();
        if constexpr (Clamp) {
          const size_t owed = static_cast<size_t>(owedEnd - out);
          if (owed < length) length = static_cast<uint32_t>(owed);
        }
        CheckReach<Bounded>(out, distance);
        CopyMatch(out, distance, length);
        out += length;
      };
      do {
        // As many symbols as surely stay inside the block and the run and
        // far from the input's end (a symbol loads at most 6 bytes, and the
        // buffer holds 4) go with one count, in place of three tests each:
        // i686 has too few registers for the limits those tests keep.
        const size_t ahead = bits.Ahead();
        size_t n = std::min<size_t>(blockLeft - 1, static_cast<size_t>(stop - out) / MaxMatch);
        n = std::min<size_t>(n, ahead > 8 * sizeof(TBitWord) ? (ahead - 8 * sizeof(TBitWord)) / 8 : 0);
        if (n == 0) {
          --blockLeft;
          symbol.template operator()<true>();
          continue;
        }
        blockLeft -= static_cast<uint32_t>(n);
        do symbol.template operator()<false>();
        while (--n != 0);
      } while (inReach());
    }
    bits.Store(reader_);
    outRef = out;
    blockLeftRef = blockLeft;
  }

  // Blocks of data that did not compress, where nearly every literal has a
  // code of 8 bits: the next 8 bits are taken as a literal's code at once,
  // before its leaf is known, and the leaf (from flatLiterals_) only confirms
  // it, so one literal does not wait for the one before. Any other code is
  // decoded as FastSymbols would, and the run of literals goes on after it.
  template <bool Bounded>
  void FlatSymbols(uint8_t*& outRef, uint8_t* const stop, uint8_t* const owedEnd, uint32_t& blockLeftRef) {
    if (literals_.IsEmpty() || distances_.IsEmpty()) return;
    // Literals a refill holds, all of which fit before the block, the run
    // and the input's end; then at most one other code.
    constexpr uint32_t Group = RefillBits / 8;
    // A run of 8-bit codes keeps the offset of the bits in their bytes, so
    // the run is read as whole words: a word's bytes, shifted by that offset,
    // are the codes of a word's worth of literals, looked up side by side.
    constexpr uint32_t Wide = sizeof(TBitWord);
    const uint8_t* const begin = input_.Begin();
    TFastBits bits(reader_);
    uint8_t* out = outRef;
    uint32_t blockLeft = blockLeftRef;
    while (blockLeft > Group && out + Group < stop && bits.Far()) {
      // Whole words that fit before the block's last symbol, the run's end
      // and the last 4 words of the input, which Far keeps for a refill. The
      // buffered bits must still lie in front of the reader's next byte: a
      // source read piece by piece moves the unread bytes, not those.
      const uint8_t* p = bits.Byte();
      const size_t room = static_cast<size_t>(bits.End() - p);
      size_t steps = std::min<size_t>((blockLeft - 1) / Wide, static_cast<size_t>(stop - out - 1) / Wide);
      steps = std::min<size_t>(steps, room > 4 * Wide ? (room - 4 * Wide) / Wide : 0);
      if (reinterpret_cast<uintptr_t>(p) < reinterpret_cast<uintptr_t>(begin)) steps = 0;
      if (steps != 0) {
        const unsigned bit = bits.BitInByte();
        const uint8_t* const start = p;
        do {
          // All the codes of a word are looked up before any is checked, and
          // stored before the check as well: the room past the run takes them.
          uint32_t any = 0;
          if constexpr (Wide == 4) {
            // Each code from two bytes: few registers, and no double shift.
            const unsigned right = 8 - bit;
#pragma GCC unroll 4
            for (uint32_t k = 0; k < Wide; ++k) {
              const uint32_t two = static_cast<uint32_t>(p[k]) << 8 | p[k + 1];
              const uint32_t v = flatLiterals_[(two >> right) & 255];
              any |= v;
              out[k] = static_cast<uint8_t>(v);
            }
          } else {
            const TBitWord w = LoadBE(p) << bit | static_cast<TBitWord>(p[Wide]) >> (8 - bit);
#pragma GCC unroll 8
            for (uint32_t k = 0; k < Wide; ++k) {
              const uint32_t v = flatLiterals_[(w >> (WordBits - 8 - 8 * k)) & 255];
              any |= v;
              out[k] = static_cast<uint8_t>(v);
            }
          }
          if (any > 255) break;
          out += Wide;
          p += Wide;
        } while (--steps != 0);
        if (p != start) {
          blockLeft -= static_cast<uint32_t>(p - start);
          bits.Seek(p, bit);
          if (blockLeft <= Group || out + Group >= stop || !bits.Far()) break;
        }
      }
      bits.Refill();
      uint32_t k = 0;
      for (; k < Group; ++k) {
        const uint16_t v = flatLiterals_[bits.Peek(8)];
        if (v > 255) break;
        *out++ = static_cast<uint8_t>(v);
        bits.Skip(8);
      }
      blockLeft -= k;
      if (k == Group) continue;
      // A code other than an 8-bit literal's: as in FastSymbols.
      bits.Refill();
      const uint32_t e = literals_.LookupFilled(bits.Bits());
      bits.Skip(e & literal::LengthMask);
      --blockLeft;
      if (!literal::IsMatch(e)) {
        *out++ = literal::Literal(e);
        continue;
      }
      bits.Refill();
      const uint32_t d = distances_.LookupFilled(bits.Bits());
      bits.Skip(d & distance::LengthMask);
      const unsigned extra = (d >> distance::ExtraShift) & 31;
      bits.Refill();
      const uint32_t distance = (d >> distance::BaseShift) + bits.Peek(extra);
      bits.Skip(extra);
      const uint32_t length = literal::MatchLength(e);
      const size_t owed = static_cast<size_t>(owedEnd - out);
      const uint32_t n = owed < length ? static_cast<uint32_t>(owed) : length;
      CheckReach<Bounded>(out, distance);
      CopyMatch(out, distance, n);
      out += n;
    }
    bits.Store(reader_);
    outRef = out;
    blockLeftRef = blockLeft;
  }

  // Whether the block's literal code is flat enough for FlatSymbols, and its
  // table: for each first byte of the bits, the literal whose whole code it
  // is, or 256 where it is not the whole code of a literal.
  void PrepareFlatLiterals() {
    flat_ = false;
    if (literals_.IsEmpty()) return;
    uint32_t eightBit = 0;
    for (uint32_t c = 0; c < 256; ++c) {
      const uint32_t e = literals_.LookupFilled(static_cast<TBitWord>(c) << (WordBits - 8));
      const bool whole = !literal::IsMatch(e) && (e & literal::LengthMask) == 8;
      flatLiterals_[c] = whole ? literal::Literal(e) : uint16_t{256};
      eightBit += whole;
    }
    flat_ = eightBit >= FlatLiteralsAtLeast;
  }

  void ReadBlockHeader() {
    blockSymbolsLeft_ = reader_.Take(BlockSizeBits);
    if (blockSymbolsLeft_ == 0) blockSymbolsLeft_ = MaxBlockSymbols;
    ReadAuxLengths(CodeLengthAlphabet, CodeLengthCountBits, CodeLengthZeroRunAfter, codeLengths_, CodeLengthLeaf);
    ReadLiteralLengths();
    ReadAuxLengths(DistanceAlphabet, DistanceCountBits, 0, distances_, distance::Leaf);
    PrepareFlatLiterals();
  }

  // Lengths of a small alphabet: a count, then per symbol 0..6 in three bits
  // or 111 followed by (length - 7) one bits and a zero bit.
  template <class TTable, class TLeaf>
  void ReadAuxLengths(uint32_t alphabetSize, unsigned countBits, uint32_t zeroRunAfter, TTable& table, TLeaf leaf) {
    const uint32_t n = reader_.Take(countBits);
    if (n == 0) {
      table.BuildSingle(reader_.Take(countBits), leaf);
      return;
    }
    if (n > alphabetSize) Corrupt();
    uint8_t lengths[CodeLengthAlphabet] = {};
    uint32_t i = 0;
    while (i < n) {
      reader_.Refill();
      uint32_t len = reader_.Peek(3);
      if (len < 7) {
        reader_.Skip(3);
      } else {
        const unsigned ones = static_cast<unsigned>(std::countl_one(reader_.Bits() << 3));
        if (ones > MaxCodeLength - 7) Corrupt();
        len += ones;
        reader_.Skip(3 + ones + 1);
      }
      lengths[i++] = static_cast<uint8_t>(len);
      if (i == zeroRunAfter) i += reader_.Take(2);  // those lengths stay 0; at most 6 < 19
    }
    table.Build(lengths, leaf);
  }

  void ReadLiteralLengths() {
    const uint32_t n = reader_.Take(LiteralCountBits);
    if (n == 0) {
      literals_.BuildSingle(reader_.Take(LiteralCountBits), literal::Leaf);
      return;
    }
    if (n > LiteralAlphabet) Corrupt();
    uint8_t lengths[LiteralAlphabet] = {};
    uint32_t i = 0;
    while (i < n) {
      reader_.Refill();
      const uint16_t entry = codeLengths_.Lookup(reader_.Bits());
      reader_.Skip(entry >> 9);
      const uint32_t c = entry & 511;
      if (c > CodeLengthBias) {
        lengths[i++] = static_cast<uint8_t>(c - CodeLengthBias);
        continue;
      }
      const uint32_t zeros = c == 0   ? 1
                             : c == 1 ? reader_.Take(ShortZeroRunBits) + ShortZeroRunBase
                                      : reader_.Take(LongZeroRunBits) + LongZeroRunBase;
      if (zeros > LiteralAlphabet - i) Corrupt();
      i += zeros;  // those lengths stay 0
    }
    literals_.Build(lengths, literal::Leaf);
  }

  TInput input_;
  TBitReader reader_;
  int64_t remaining_;  // bytes still to decode
  std::unique_ptr<uint8_t[]> buffer_;
  uint8_t* out_ = nullptr;    // end of the bytes decoded
  const uint8_t* floor_ = nullptr;  // DecodeBounded: where its output begins
  size_t ready_ = 0;          // bytes from Base() handed on by the last batch
  std::exception_ptr failure_;
  uint32_t blockSymbolsLeft_ = 0;
  TLiteralTable literals_;
  // Where fewer literals than this have 8-bit codes, most codes would leave
  // FlatSymbols' run, and FastSymbols is faster.
  static constexpr uint32_t FlatLiteralsAtLeast = 224;
  bool flat_ = false;
  uint16_t flatLiterals_[256];
  TCodeLengthTable codeLengths_;
  TDistanceTable distances_;
};

// The 32-bit unpacked size, then the bit stream to the end of the source.
struct TBody {
  int64_t Position;      // of the size field
  int64_t SizeBytes;     // of the size field that were there
  int64_t UnpackedSize;  // as declared, possibly negative
  uint64_t Budget;       // bytes of the bit stream
};

TBody ReadBody(rtl::TStream& source) {
  TBody body;
  body.Position = source.Position();
  const int64_t available = std::max<int64_t>(0, source.Size() - body.Position);
  unsigned char sizeField[4] = {};
  body.SizeBytes = std::max<int64_t>(0, source.Read(sizeField, std::min<int64_t>(4, available)));
  body.UnpackedSize = static_cast<int32_t>(rtl::LoadLE32(sizeField));
  body.Budget = static_cast<uint64_t>(available - body.SizeBytes);
  return body;
}

TInput MemoryInput(const TBody& body, rtl::TMemoryStream& source) {
  const uint8_t* data = body.Budget != 0 ? source.Memory() + body.Position + body.SizeBytes : nullptr;
  return TInput(data, static_cast<size_t>(body.Budget));
}

void Decode(const TBody& body, rtl::TMemoryStream& source, rtl::TStream& target) {
  auto decoder = std::make_unique<TDecoder>(MemoryInput(body, source), body.UnpackedSize);
  for (;;) {
    size_t count = 0;
    const uint8_t* batch = decoder->Next(count);
    if (count == 0) break;
    target.WriteBuffer(batch, static_cast<int64_t>(count));
  }
  // Input is taken in blocks of 8192: the source ends after the block holding
  // the last byte of lookahead, two bytes past the last bit used.
  const uint64_t fetched = std::min<uint64_t>(body.Budget, (decoder->ConsumedBits() + 16 + 7) / 8);
  const uint64_t blocks = std::min<uint64_t>(body.Budget, (fetched + WindowSize - 1) / WindowSize * WindowSize);
  source.SetPosition(body.Position + body.SizeBytes + static_cast<int64_t>(blocks));
}

}  // namespace

int64_t ReservableUnpackedSize(int64_t declared, int64_t compressedSize) {
  if (declared <= 0) return 0;
  const int64_t plausible = std::max<int64_t>(compressedSize, 0) * PlausibleExpansion + PlausibleBase;
  return std::min(declared, plausible);
}

void DecompressStream(rtl::TMemoryStream& source, rtl::TMemoryStream& target) {
  const TBody body = ReadBody(source);
  const int64_t reserve = ReservableUnpackedSize(body.UnpackedSize, static_cast<int64_t>(body.Budget));
  if (reserve > 0) target.SetCapacity(target.Position() + reserve);
  Decode(body, source, target);
}

void DecompressToStream(rtl::TMemoryStream& source, rtl::TStream& target) { Decode(ReadBody(source), source, target); }

void DecompressPiece(const uint8_t* data, size_t count, const TPieceBounds& piece, uint8_t* out) {
  auto decoder = std::make_unique<TDecoder>(TInput(count != 0 ? data : nullptr, count), 0);
  if (piece.FirstBit > 7) Corrupt();
  decoder->SkipBits(piece.FirstBit);
  const size_t made = decoder->DecodeBounded(out, piece.Size);
  if (piece.Last ? made < piece.Size
                 : made != piece.Size || !decoder->BlockComplete() || decoder->ConsumedBits() != piece.EndBit)
    Corrupt();
}

// --- TDecompressionStream ----------------------------------------------------

struct TDecompressionStream::TState {
  TState(TInput input, int64_t unpackedSize) : Decoder(std::move(input), unpackedSize) {}
  TDecoder Decoder;
  const uint8_t* Data = nullptr;  // the bytes of the current batch not yet read
  size_t Left = 0;
};

TDecompressionStream::TDecompressionStream(rtl::TStream& source) {
  const TBody body = ReadBody(source);
  size_ = std::max<int64_t>(body.UnpackedSize, 0);
  // A memory source is read where it lies, a read-ahead one where its thread
  // put the bytes; any other through a buffer.
  if (auto* memory = dynamic_cast<rtl::TMemoryStream*>(&source))
    state_ = std::make_unique<TState>(MemoryInput(body, *memory), body.UnpackedSize);
  else if (auto* ahead = dynamic_cast<TReadAheadStream*>(&source))
    state_ = std::make_unique<TState>(TInput(*ahead, body.Budget), body.UnpackedSize);
  else
    state_ = std::make_unique<TState>(TInput(source, body.Budget), body.UnpackedSize);
}

TDecompressionStream::~TDecompressionStream() = default;

int64_t TDecompressionStream::Take(uint8_t* buffer, rtl::TStream* target, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    if (state_->Left == 0) {
      if (position_ >= size_) break;
      state_->Data = state_->Decoder.Next(state_->Left);
      if (state_->Left == 0) break;
    }
    const size_t n = static_cast<size_t>(std::min<int64_t>(count - done, static_cast<int64_t>(state_->Left)));
    if (buffer)
      std::memcpy(buffer + done, state_->Data, n);
    else if (target)
      target->WriteBuffer(state_->Data, static_cast<int64_t>(n));
    state_->Data += n;
    state_->Left -= n;
    position_ += static_cast<int64_t>(n);
    done += static_cast<int64_t>(n);
  }
  return done;
}

int64_t TDecompressionStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  return Take(static_cast<uint8_t*>(buffer), nullptr, count);
}

int64_t TDecompressionStream::CopyTo(rtl::TStream& target, int64_t count) {
  if (count <= 0) return 0;
  return Take(nullptr, &target, count);
}

int64_t TDecompressionStream::Write(const void*, int64_t) {
  throw rtl::EStreamError("A decompression stream cannot be written");
}

int64_t TDecompressionStream::Seek(int64_t offset, rtl::TSeekOrigin origin) {
  const int64_t from = origin == rtl::soFromBeginning ? 0 : origin == rtl::soFromCurrent ? position_ : size_;
  const int64_t to = from + offset;
  if (to < position_) throw rtl::EStreamError("A decompression stream cannot move back");
  if (to > position_) Take(nullptr, nullptr, to - position_);
  return position_;
}

void TDecompressionStream::SetSize(int64_t) {
  throw rtl::EStreamError("A decompression stream cannot change its size");
}

}  // namespace container
