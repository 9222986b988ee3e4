#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "container/Decompress.h"
#include "container/ReadAhead.h"
#include "pack/Lh5Encoder.h"
#include "rtl/Exception.h"

using container::DecompressStream;
using container::TDecompressionStream;
using container::ECorruptFile;
using container::TReadAheadStream;

namespace {

// Hand-built -lh5- bodies, independent of the encoder: a most-significant-bit
// first writer and a block writer that sends the tables it is given.
class TBits {
 public:
  // Sends the low n bits of value, highest first, and opens a new byte whenever the count is a
  // multiple of 8: Put(5, 3) into an empty writer gives 0xA0. Positions from 32 up are sent as
  // zeros without shifting, because a 32-bit value must not be shifted that far; Put(0, 64) needs
  // this.
  void Put(uint32_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) {
      if (count_ % 8 == 0) bytes_.push_back(0);
      if (i < 32 && ((value >> i) & 1)) bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
      ++count_;
    }
  }
  // Counts bits, not bytes: after 9 bits there are two bytes, and the unused 7 bits of the second
  // are zero.
  size_t Count() const { return count_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t count_ = 0;
};

using TLengths = std::vector<uint8_t>;

// Canonical codes of a set of lengths: by length, then by symbol.
std::vector<uint32_t> Codes(const TLengths& lengths) {
  // Lengths {1, 2, 2} give the codes 0, 10 and 11: after the one-bit code the counter is 1,
  // doubled to 2, then 2 and 3 are handed out. A symbol of length 0 keeps the value 0, which is no
  // code and takes no bits when sent.
  std::vector<uint32_t> codes(lengths.size());
  uint32_t code = 0;
  for (unsigned len = 1; len <= 16; ++len) {
    for (size_t s = 0; s < lengths.size(); ++s)
      if (lengths[s] == len) codes[s] = code++;
    code <<= 1;
  }
  return codes;
}

// Lengths 1, 2, ..., n - 1, n - 1 for symbols first..first + n - 1: a complete
// code whose longest codes take n - 1 bits.
TLengths Chain(size_t alphabet, size_t first, unsigned n) {
  // For n = 4 the lengths are 1, 2, 3, 3. The last length comes twice because 1/2 + 1/4 + 1/8 +
  // 1/8 fills the code space exactly.
  TLengths l(alphabet, 0);
  for (unsigned i = 0; i < n; ++i) l[first + i] = static_cast<uint8_t>(i + 1 < n ? i + 1 : n - 1);
  return l;
}

// A complete code over the given symbols with lengths that differ by at most one.
TLengths Flat(size_t alphabet, const std::vector<size_t>& used) {
  TLengths l(alphabet, 0);
  unsigned bits = 0;
  while ((size_t{1} << bits) < used.size()) ++bits;
  // With 2^bits places for fewer symbols, each place left over lets one symbol do with a bit less.
  // Three symbols need 2 bits, one place is free, and the lengths are 1, 2, 2. A single symbol
  // would get length 0, which is why FlatBlock uses a single-code table for it.
  const size_t shorter = (size_t{1} << bits) - used.size();
  for (size_t i = 0; i < used.size(); ++i) l[used[i]] = static_cast<uint8_t>(i < shorter ? bits - 1 : bits);
  return l;
}

// A non-zero Length makes the symbol a match, and Literal is then ignored. Distances count from 0:
// 0 means the byte just written, and 8191 the one 8192 back.
struct TSymbol {
  uint32_t Literal;  // 0..255, or a match of Length bytes
  uint32_t Length = 0;
  uint32_t Distance = 0;
};
TSymbol Lit(uint8_t b) { return {b}; }
TSymbol Match(uint32_t length, uint32_t distance) { return {0, length, distance}; }

// The class is the number of significant bits: 0 gives 0, 1 gives 1, 2 and 3 give 2, and 8191
// gives 13. Classes 0 to 13 therefore cover a window of 8192 bytes.
uint32_t DistanceClass(uint32_t d) {
  uint32_t k = 0;
  while ((1u << k) <= d) ++k;
  return k;
}

// Sends a small alphabet's lengths (count, then three-bit lengths with the
// extended form, and the zero-run field after the third when zeroRunAfter is 3).
void PutAuxLengths(TBits& b, const TLengths& l, unsigned countBits, size_t zeroRunAfter) {
  // Zero lengths at the end are not sent; the count in front tells where the list stops.
  size_t n = l.size();
  while (n > 0 && l[n - 1] == 0) --n;
  b.Put(static_cast<uint32_t>(n), countBits);
  for (size_t i = 0; i < n; ++i) {
    if (l[i] < 7) {
      b.Put(l[i], 3);
    } else {
      // From 7 up the length is three 1 bits, another 1 for each step above 7, and a closing 0:
      // length 9 goes out as 111 11 0.
      b.Put(7, 3);
      for (unsigned k = 7; k < l[i]; ++k) b.Put(1, 1);
      b.Put(0, 1);
    }
    // After the given number of lengths, two bits tell how many of the following ones are zero, at
    // most 3, and those are skipped. Distance tables pass 0, which i + 1 cannot equal, so they get
    // no such field.
    if (i + 1 == zeroRunAfter) {
      uint32_t z = 0;
      while (z < 3 && i + 1 + z < n && l[i + 1 + z] == 0) ++z;
      b.Put(z, 2);
      i += z;
    }
  }
}

// The code-length code used for every hand-built block: symbols 0..12 in four
// bits, 13..18 in five, so any literal length can be sent.
const TLengths CodeLengthCode = [] {
  // Thirteen codes of 4 bits and six of 5 fill the code space: 26/32 + 6/32 = 1.
  TLengths l(19, 4);
  for (size_t s = 13; s < 19; ++s) l[s] = 5;
  return l;
}();

// One block as PutBlock sends it. A single-code table has one symbol that costs no bits; with -1
// the full table of lengths is sent instead. SizeField and LiteralCount let a test announce counts
// that differ from the contents.
struct TBlock {
  TLengths Literals;        // 510 lengths, unless the table is single-code
  TLengths Distances;       // 14 lengths, unless the table is single-code
  int SingleLiteral = -1;   // the symbol of a single-code literal table
  int SingleDistance = -1;  // the class of a single-code distance table
  std::vector<TSymbol> Symbols;
  uint32_t SizeField = 0;     // 0: the number of symbols
  uint32_t LiteralCount = 0;  // 0: up to the last non-zero length
};

void PutBlock(TBits& b, const TBlock& block) {
  // The field has 16 bits, so a list of 65536 symbols is sent as 0, the value that stands for a
  // block of that size.
  b.Put(block.SizeField ? block.SizeField : static_cast<uint32_t>(block.Symbols.size()), 16);
  const bool singleLiteral = block.SingleLiteral >= 0;
  const bool singleDistance = block.SingleDistance >= 0;
  if (singleLiteral) {
    // Two zero-bit-coded tables in a row: a code-length count of 0 with a symbol in 5 bits, then a
    // literal count of 0 with the literal in 9. The code-length symbol is a filler here, since no
    // lengths follow that would use it.
    b.Put(0, 5), b.Put(0, 5);
    b.Put(0, 9), b.Put(static_cast<uint32_t>(block.SingleLiteral), 9);
  } else {
    PutAuxLengths(b, CodeLengthCode, 5, 3);
    const auto clCodes = Codes(CodeLengthCode);
    size_t n = 510;
    while (n > 0 && block.Literals[n - 1] == 0) --n;
    // An all-zero table would otherwise be sent with the count 0, which announces a single code. A
    // forced count sends the zeros themselves.
    if (block.LiteralCount) n = block.LiteralCount;
    b.Put(static_cast<uint32_t>(n), 9);
    for (size_t i = 0; i < n; ++i) {
      // A literal length L is sent as code-length symbol L + 2, and 0 as symbol 0, so length 16
      // uses the last symbol, 18. Symbols 1 and 2 mean runs of zeros; they are not used here, and
      // zeros go out one by one.
      const uint32_t c = block.Literals[i] == 0 ? 0 : block.Literals[i] + 2u;
      b.Put(clCodes[c], CodeLengthCode[c]);
    }
  }
  if (singleDistance) {
    b.Put(0, 4), b.Put(static_cast<uint32_t>(block.SingleDistance), 4);
  } else {
    PutAuxLengths(b, block.Distances, 4, 0);
  }
  const auto litCodes = singleLiteral ? std::vector<uint32_t>{} : Codes(block.Literals);
  const auto distCodes = singleDistance ? std::vector<uint32_t>{} : Codes(block.Distances);
  for (const auto& s : block.Symbols) {
    // Matches share the alphabet with the literals: a length of 3 is symbol 256, and 256 is symbol
    // 509, the last of the 510.
    const uint32_t sym = s.Length ? s.Length + 253 : s.Literal;
    if (!singleLiteral) b.Put(litCodes[sym], block.Literals[sym]);
    if (!s.Length) continue;
    const uint32_t k = DistanceClass(s.Distance);
    if (!singleDistance) b.Put(distCodes[k], block.Distances[k]);
    // The class already tells the highest set bit, so just the bits below it follow. Distance 1000
    // has class 10 and sends 1000 - 512 = 488 in 9 bits. Classes 0 and 1 stand for one distance
    // each and need nothing more.
    if (k > 1) b.Put(s.Distance - (1u << (k - 1)), k - 1);
  }
}

// A block with flat codes over exactly the symbols it uses.
TBlock FlatBlock(const std::vector<TSymbol>& symbols) {
  std::vector<size_t> lits, dists;
  // Symbols are collected in the order of their first use, so the shorter codes of Flat go to
  // those that appear first.
  std::vector<bool> seenLit(510), seenDist(14);
  for (const auto& s : symbols) {
    const size_t sym = s.Length ? s.Length + 253 : s.Literal;
    if (!seenLit[sym]) seenLit[sym] = true, lits.push_back(sym);
    if (s.Length && !seenDist[DistanceClass(s.Distance)])
      seenDist[DistanceClass(s.Distance)] = true, dists.push_back(DistanceClass(s.Distance));
  }
  TBlock block;
  block.Symbols = symbols;
  if (lits.size() == 1)
    block.SingleLiteral = static_cast<int>(lits[0]);
  else
    block.Literals = Flat(510, lits);
  // The format has a distance table in each block. Without a match, class 0 is sent as a single
  // code that no symbol refers to.
  if (dists.size() <= 1)
    block.SingleDistance = dists.empty() ? 0 : static_cast<int>(dists[0]);
  else
    block.Distances = Flat(14, dists);
  return block;
}

std::vector<uint8_t> Body(int32_t unpackedSize, const TBits& bits) {
  std::vector<uint8_t> body(4 + bits.Bytes().size());
  // The size goes out low byte first: 5 becomes 05 00 00 00. Shifting the unsigned value sends a
  // negative size in two's complement.
  for (int i = 0; i < 4; ++i) body[i] = static_cast<uint8_t>(static_cast<uint32_t>(unpackedSize) >> (8 * i));
  std::copy(bits.Bytes().begin(), bits.Bytes().end(), body.begin() + 4);
  return body;
}

// The symbols in flat-coded blocks of at most 65535.
std::vector<TBlock> FlatBlocks(const std::vector<TSymbol>& symbols) {
  std::vector<TBlock> blocks;
  // 65535 is the largest count that the 16-bit field holds as itself. Each block gets codes of its
  // own.
  for (size_t i = 0; i < symbols.size(); i += 65535)
    blocks.push_back(FlatBlock({symbols.begin() + static_cast<std::ptrdiff_t>(i),
                                symbols.begin() + static_cast<std::ptrdiff_t>(std::min(symbols.size(), i + 65535))}));
  return blocks;
}

std::vector<uint8_t> Body(int32_t unpackedSize, const std::vector<TBlock>& blocks) {
  // One writer serves all the blocks, because a block starts at the bit after the previous one,
  // without filling up the byte.
  TBits bits;
  for (const auto& b : blocks) PutBlock(bits, b);
  return Body(unpackedSize, bits);
}

// What the symbols produce, computed the plain way, with a window of spaces.
std::string Expand(const std::vector<TSymbol>& symbols) {
  // The spaces in front let a match reach back before the first byte, and are cut off at the end.
  // Copying one byte at a time lets a match read what it has just written: 'x' followed by
  // Match(10, 0) gives eleven x.
  std::string out(8192, ' ');
  for (const auto& s : symbols) {
    if (!s.Length) {
      out.push_back(static_cast<char>(s.Literal));
      continue;
    }
    for (uint32_t i = 0; i < s.Length; ++i) out.push_back(out[out.size() - s.Distance - 1]);
  }
  return out.substr(8192);
}

std::string Decompress(const std::vector<uint8_t>& body) {
  rtl::TMemoryStream source, target;
  source.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
  source.SetPosition(0);
  DecompressStream(source, target);
  // The decoder has to leave the target positioned right behind its output.
  EXPECT_EQ(target.Position(), target.Size());
  return std::string(reinterpret_cast<const char*>(target.Memory()), static_cast<size_t>(target.Size()));
}

// Expects ECorruptFile with the decoder's message; returns what was written before.
std::string DecompressCorrupt(const std::vector<uint8_t>& body, const std::string& what) {
  rtl::TMemoryStream source, target;
  source.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
  source.SetPosition(0);
  try {
    DecompressStream(source, target);
    ADD_FAILURE() << what << ": decoded without complaint";
  } catch (const ECorruptFile& e) {
    EXPECT_EQ(e.Message, "Compressed file is corrupt") << what;
  }
  return std::string(reinterpret_cast<const char*>(target.Memory()), static_cast<size_t>(target.Size()));
}

std::vector<TSymbol> Literals(const std::string& text) {
  std::vector<TSymbol> v;
  for (unsigned char c : text) v.push_back(Lit(c));
  return v;
}

// 8192 literals that differ from their neighbours 8192 apart.
std::vector<TSymbol> Ramp(size_t n, unsigned step = 1) {
  std::vector<TSymbol> v;
  // The values repeat every 251 bytes, and 8192 = 32 * 251 + 160, so a copy taken from one window
  // too far has other bytes.
  for (size_t i = 0; i < n; ++i) v.push_back(Lit(static_cast<uint8_t>((i * step) % 251)));
  return v;
}

}  // namespace

TEST(DecompressStream, DecodesMatchesAsTheFormatDefines) {
  struct TCase {
    const char* Name;
    std::vector<TSymbol> Symbols;
  };
  // Cases 3 and 7 start empty and 5 and 6 hold just a ramp; the code below completes them by
  // index. Inserting a case before them shifts these numbers.
  std::vector<TCase> cases = {
      {"literals only", Literals("Hello, world")},
      {"distance 0 repeats the last byte", {Lit('x'), Match(10, 0)}},
      {"overlapping match repeats a pattern", {Lit('a'), Lit('b'), Lit('c'), Match(256, 2)}},
      {"distances of every class", {}},
      {"match before the first byte reads spaces", {Lit('q'), Match(5, 3), Match(3, 8191)}},
      {"match crossing a chunk boundary", Ramp(8190)},
      {"match ending exactly at a chunk boundary", Ramp(8189)},
      {"matches across many chunks", {}},
  };
  // Each round adds 150 literals and 256 copied bytes, 406000 in all. The first 60 matches repeat
  // the last byte; the others have distances from 8131 down to 7192, so their sources often lie in
  // the chunk before.
  for (int i = 0; i < 1000; ++i) {
    auto r = Ramp(150, static_cast<unsigned>(i % 7 + 1));
    cases[7].Symbols.insert(cases[7].Symbols.end(), r.begin(), r.end());
    cases[7].Symbols.push_back(Match(256, i < 60 ? 0 : 8191 - static_cast<uint32_t>(i)));
  }
  for (uint32_t k = 0; k < 14; ++k) {
    auto& s = cases[3].Symbols;
    // From class 2 up this takes the second distance of the class, 3 for class 2 and 4097 for
    // class 13, so the bits sent after the code are not just zeros.
    const uint32_t d = k == 0 ? 0 : (1u << (k - 1)) + (k > 1 ? 1 : 0);
    for (int i = 0; i < 40; ++i) s.push_back(Lit(static_cast<uint8_t>(i * 37 + k)));
    s.push_back(Match(3 + k, d));
  }
  // The match covers the output bytes 8190 to 8209 and so is split at 8192.
  cases[5].Symbols.push_back(Match(20, 100));
  cases[5].Symbols.push_back(Lit('z'));
  // 8189 + 3 = 8192: this match fills the chunk to its last byte, and the next one begins a new
  // chunk while copying from the finished one.
  cases[6].Symbols.push_back(Match(3, 0));
  cases[6].Symbols.push_back(Match(4, 1000));

  for (const auto& c : cases) {
    const std::string want = Expand(c.Symbols);
    EXPECT_EQ(Decompress(Body(static_cast<int32_t>(want.size()), FlatBlocks(c.Symbols))), want) << c.Name;
  }
}

TEST(DecompressStream, BlocksOfMostlyEightBitLiteralsDecodeExactly) {
  // As an encoder codes data that does not compress: nearly every literal in
  // 8 bits, a few literals and the matches in 9. The rare codes fall at every
  // bit alignment and next to chunk boundaries.
  std::vector<TSymbol> symbols;
  uint32_t x = 12345;
  while (symbols.size() < 60000) {
    // A fixed start gives the same symbols on each run, and the unsigned product wraps around by
    // definition.
    x = x * 1103515245 + 12345;
    if (symbols.size() % 37 == 5) {
      symbols.push_back(x % 3 == 0 ? Match(200, (x >> 8) % 8192) : Match(3, (x >> 8) % 40));
      continue;
    }
    symbols.push_back(Lit(static_cast<uint8_t>(x >> 16)));
  }
  // Adding each byte value once puts all 256 literals into the table. With the two match lengths
  // that makes 258 symbols, so 512 - 258 = 254 codes have 8 bits and four have 9. The 60256
  // symbols still fit one block.
  for (uint32_t b = 0; b < 256; ++b) symbols.push_back(Lit(static_cast<uint8_t>(b)));
  const TBlock block = FlatBlock(symbols);
  size_t eightBit = 0, other = 0;
  for (uint8_t len : block.Literals) (len == 8 ? eightBit : other) += len != 0;
  ASSERT_GE(eightBit, 224u);
  ASSERT_GE(other, 3u);
  const std::string want = Expand(symbols);
  EXPECT_TRUE(Decompress(Body(static_cast<int32_t>(want.size()), std::vector<TBlock>{block})) == want);
  std::vector<TSymbol> both = symbols;
  both.insert(both.end(), symbols.begin(), symbols.end());
  const std::string wantBoth = Expand(both);
  EXPECT_TRUE(Decompress(Body(static_cast<int32_t>(wantBoth.size()), std::vector<TBlock>{block, block})) == wantBoth);
  // Cut short: the whole chunks before the end arrive, then the fault.
  const auto one = Body(static_cast<int32_t>(want.size()), std::vector<TBlock>{block});
  const std::vector<uint8_t> cut(one.begin(), one.end() - 3000);
  const std::string written = DecompressCorrupt(cut, "cut inside the block");
  // How many chunks arrive depends on where the cut falls in the output, so the written part is
  // compared with a beginning of the same length.
  EXPECT_TRUE(written == want.substr(0, written.size()));
  EXPECT_EQ(written.size() % 8192, 0u);
  EXPECT_GT(written.size(), 8192u * 4);
}

TEST(DecompressStream, Distance8191CopiesTheOldestByteOfTheWindow) {
  auto symbols = Ramp(8192, 7);
  symbols.push_back(Match(3, 8191));  // the bytes 8192 back: the first three written
  // This match starts at output byte 8195 and copies from byte 3 on, so its source follows on from
  // that of the match before.
  symbols.push_back(Match(256, 8191));
  const std::string want = Expand(symbols);
  ASSERT_EQ(want.substr(8192, 3), want.substr(0, 3));
  EXPECT_EQ(Decompress(Body(static_cast<int32_t>(want.size()), {FlatBlock(symbols)})), want);
}

TEST(DecompressStream, ResolvesCodesOfEveryLength) {
  // Literal codes 1..16 bits long, distance codes up to 13 bits, each used.
  TBlock block;
  // Symbols 240 to 255 get lengths 1 to 16, and 256, the match of 3 bytes, gets 16 as well. The
  // distance classes get lengths 1 to 13, with 13 twice.
  block.Literals = Chain(510, 240, 17);
  block.Distances = Chain(14, 0, 14);
  for (uint32_t s = 240; s < 257; ++s) {
    if (s < 256) block.Symbols.push_back(Lit(static_cast<uint8_t>(s)));
    else
      for (uint32_t k = 0; k < 14; ++k) block.Symbols.push_back(Match(3, k < 2 ? k : (1u << (k - 1)) + k));
  }
  // The way back starts with the 16-bit code and ends with the one-bit code, so the codes also
  // follow each other in falling length.
  for (uint32_t s = 255; s >= 240; --s) block.Symbols.push_back(Lit(static_cast<uint8_t>(s)));
  const std::string want = Expand(block.Symbols);
  EXPECT_EQ(Decompress(Body(static_cast<int32_t>(want.size()), {block})), want);
}

TEST(DecompressStream, SingleCodeTablesAndBlockSizeZero) {
  // Block size 0 holds 65536 symbols; single-code tables take no bits per symbol.
  TBlock a;
  a.SingleLiteral = 'A';
  a.SingleDistance = 0;
  a.SizeField = 0;
  // These 65536 symbols add no bits to the body: the block consists of its size and its tables.
  a.Symbols.assign(65536, Lit('A'));
  TBlock matches;
  matches.SingleLiteral = 509;  // the match of 256 bytes
  // Class 1 is distance 1 without further bits, two bytes back, so the matches go on with the "BC"
  // of the block before.
  matches.SingleDistance = 1;
  matches.Symbols.assign(3, Match(256, 1));
  TBits bits;
  PutBlock(bits, a);
  PutBlock(bits, FlatBlock({Lit('B'), Lit('C')}));
  PutBlock(bits, matches);
  std::string want(65536, 'A');
  // The second block gives one "BC" and the three matches 3 * 256 = 768 bytes, which are 384 more.
  for (int i = 0; i < 385; ++i) want += "BC";
  EXPECT_EQ(Decompress(Body(static_cast<int32_t>(want.size()), bits)), want);
}

TEST(DecompressStream, SizeFieldEdgeCases) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Body;
    std::string Want;
  };
  TBits aaa;
  PutBlock(aaa, FlatBlock(Literals("aaa")));
  const auto valid = Body(3, aaa);
  // Replaces the size field of a good body, so the block behind it could still be decoded if the
  // decoder went on.
  auto withSize = [&](std::vector<uint8_t> b, std::initializer_list<uint8_t> size) {
    std::copy(size.begin(), size.end(), b.begin());
    return b;
  };
  // The size decides where output ends. Zero and negative sizes end without an error, although a
  // valid block may follow. With size 5, 'a' and four of the match's ten bytes are written, and
  // the 'b' after it does not appear.
  const TCase cases[] = {
      {"size 0 produces nothing", withSize(valid, {0, 0, 0, 0}), ""},
      {"negative size produces nothing", withSize(valid, {0, 0, 0, 0x80}), ""},
      {"size -1 produces nothing", withSize(valid, {0xFF, 0xFF, 0xFF, 0xFF}), ""},
      {"empty body", {}, ""},
      {"body of 3 bytes: size 0", {0, 0, 0}, ""},
      {"match past the size is cut", Body(5, {FlatBlock({Lit('a'), Match(10, 0), Lit('b')})}), "aaaaa"},
      {"bytes after the last bit are ignored", [&] {
         auto b = valid;
         b.insert(b.end(), 100, 0xEE);
         return b;
       }(),
       "aaa"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decompress(c.Body), c.Want) << c.Name;
}

TEST(DecompressStream, AppendsAtTheTargetPosition) {
  const auto body = Body(3, {FlatBlock(Literals("xyz"))});
  rtl::TMemoryStream source, target;
  source.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
  source.SetPosition(0);
  target.WriteBuffer("0123456789", 10);
  // From position 4 the three bytes replace "456", and what lies behind them has to stay: the
  // target is not cut off at the end of the output.
  target.SetPosition(4);
  DecompressStream(source, target);
  EXPECT_EQ(target.Position(), 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.Memory()), 10), "0123xyz789");
}

TEST(DecompressStream, RejectsTablesNoEncoderWrites) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Body;
  };
  // Takes pairs of a value and its width in bits, in the order of the format: block size,
  // code-length table, literal table, distance table.
  auto raw = [](std::initializer_list<std::pair<uint32_t, unsigned>> fields) {
    TBits b;
    for (const auto& f : fields) b.Put(f.first, f.second);
    b.Put(0, 64);  // enough real bits that only the table can be at fault
    return Body(100, b);
  };
  // Puts a literal table of the test's choosing into an otherwise sound block. The count 5 is
  // forced, so that the all-zero table is sent as five lengths too. 'a' and 'b' have length 0 in
  // these tables, so no symbol bits follow.
  auto literalLengths = [](TLengths lengths) {
    TBlock block = FlatBlock(Literals("ab"));
    block.Literals = std::move(lengths);
    block.SingleLiteral = -1;
    block.LiteralCount = 5;
    TBits b;
    PutBlock(b, block);
    b.Put(0, 64);
    return Body(1, b);
  };
  TLengths overFull(510, 0), underFull(510, 0), empty(510, 0);
  // Four one-bit codes fill the space twice. Counted in units of 1/65536 that is 131072, which has
  // the same low 16 bits as the 65536 of a complete code, so a sum kept in 16 bits would accept
  // it.
  for (int s = 0; s < 4; ++s) overFull[s] = 1;  // two whole code spaces
  // Three codes of 2 bits take 3/4 of the space and leave one bit pattern without a symbol.
  for (int s = 0; s < 3; ++s) underFull[s] = 2;
  // The impossible values are mostly one above the limit. Length 17, for example, is sent as 7 in
  // three bits, ten more 1 bits and a 0, while codes may have 16 bits at most.
  const TCase cases[] = {
      {"code-length count 20", raw({{1, 16}, {20, 5}})},
      {"code-length single code 19", raw({{1, 16}, {0, 5}, {19, 5}})},
      {"code-length length 17", raw({{1, 16}, {1, 5}, {7, 3}, {0x3FF, 10}, {0, 1}})},
      {"literal count 511", raw({{1, 16}, {0, 5}, {0, 5}, {511, 9}})},
      {"literal single code 510", raw({{1, 16}, {0, 5}, {0, 5}, {0, 9}, {510, 9}})},
      {"literal zero run past the alphabet",
       raw({{1, 16}, {0, 5}, {2, 5}, {510, 9}, {0x1FF, 9}})},  // single code-length code 2: a run of 531  // single code-length code 2: a run of 531
      {"distance count 15", raw({{1, 16}, {0, 5}, {0, 5}, {0, 9}, {'a', 9}, {15, 4}})},
      {"distance single code 14", raw({{1, 16}, {0, 5}, {0, 5}, {0, 9}, {'a', 9}, {0, 4}, {14, 4}})},
      {"literal lengths over-full by a whole code space", literalLengths(overFull)},
      {"literal lengths leaving code space empty", literalLengths(underFull)},
      {"literal table with no code", literalLengths(empty)},
  };
  for (const auto& c : cases) DecompressCorrupt(c.Body, c.Name);
}

TEST(DecompressStream, KeepsTheChunksCompletedBeforeADamagedBlock) {
  TBits bits;
  PutBlock(bits, FlatBlock(Ramp(10000)));
  bits.Put(1, 16), bits.Put(20, 5);  // the next block's code-length count is impossible
  bits.Put(0, 64);
  const std::string written = DecompressCorrupt(Body(20000, bits), "second block");
  // The first block yields 10000 bytes, but just one full chunk gets out; the 1808 bytes behind it
  // are held back when the fault is met.
  EXPECT_EQ(written, Expand(Ramp(10000)).substr(0, 8192));
}

TEST(DecompressStream, TruncatedBitStreamIsCorrupt) {
  // The last symbol's bits end on a byte boundary: the stream is complete
  // without further bytes, and any shorter one is damaged.
  TBlock block = FlatBlock(Ramp(9000, 3));
  TBits bits;
  PutBlock(bits, block);
  // The block is written anew each time because its size field in front changes. Among 251
  // literals the first five have 7 bits, and 0 is the first of them, so at most seven more reach a
  // byte boundary. A code of 8 bits would not move the end at all.
  while (bits.Count() % 8 != 0) {
    block.Symbols.push_back(Lit(0));
    bits = TBits();
    PutBlock(bits, block);
  }
  const std::string want = Expand(block.Symbols);
  const auto body = Body(static_cast<int32_t>(want.size()), bits);
  EXPECT_EQ(Decompress(body), want);
  // The last two cuts leave one byte of the block and nothing but the size field.
  for (size_t cut : {size_t{1}, size_t{2}, size_t{100}, body.size() - 5, body.size() - 4}) {
    const std::vector<uint8_t> shorter(body.begin(), body.end() - static_cast<std::ptrdiff_t>(cut));
    const std::string written = DecompressCorrupt(shorter, "cut " + std::to_string(cut));
    EXPECT_EQ(written, want.substr(0, written.size()));
    EXPECT_EQ(written.size() % 8192, 0u);
  }
  // Zero bits are not made up for a missing header either.
  DecompressCorrupt({5, 0, 0, 0}, "size field only");
  // A size field that is itself too short counts as damage here, unlike the three zero bytes above
  // that produce nothing.
  DecompressCorrupt({5, 0}, "short size field");
}

TEST(DecompressStream, ArbitraryBytesDecodeOrRaiseCorrupt) {
  // Damaged variants of a valid body and random bytes: whatever they decode
  // to, the decoder stays inside its tables and ends.
  TBlock block = FlatBlock(Ramp(3000, 5));
  block.Symbols.push_back(Match(200, 17));
  block.Symbols.push_back(Match(30, 0));
  // 3000 literals and matches of 200 and 30 bytes make the 3230.
  const auto valid = Body(3230, {block});
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> body;
    if (round % 2 == 0) {
      body = valid;
      // Flips one to five bits, starting behind the size field, so the announced size remains 3230
      // and the damage hits tables or symbols.
      for (int flips = 1 + round % 5; flips > 0; --flips) body[4 + rng() % (body.size() - 4)] ^= 1u << (rng() % 8);
    } else {
      body.resize(4 + rng() % 64);
      for (auto& b : body) b = static_cast<uint8_t>(rng());
      body[2] = 0, body[3] = 0;  // sizes up to 64 KiB
    }
    rtl::TMemoryStream source, target;
    source.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
    source.SetPosition(0);
    try {
      DecompressStream(source, target);
      // A body that decodes in spite of the damage must give exactly the announced size. The
      // fourth size byte can be left out, as it is 0 in both kinds of body.
      EXPECT_EQ(target.Size(), static_cast<int64_t>(body[0] | body[1] << 8 | body[2] << 16)) << round;
    } catch (const ECorruptFile&) {
    }
  }
}

TEST(DecompressStream, TargetErrorsPassUnchanged) {
  const auto symbols = Ramp(30000, 3);
  const auto body = Body(static_cast<int32_t>(symbols.size()), FlatBlocks(symbols));
  rtl::TMemoryStream source, target;
  source.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
  source.SetPosition(0);
  // Two chunks take 16384 bytes and a third would need 24576, so the target fails in the middle of
  // the decoding.
  target.SetCapacityLimit(20000);
  try {
    DecompressStream(source, target);
    ADD_FAILURE() << "a target that cannot grow took 30000 bytes";
  } catch (const ECorruptFile&) {
    ADD_FAILURE() << "a target's failure became ECorruptFile";
  } catch (const rtl::EStreamError& e) {
    EXPECT_EQ(e.Message, "Out of memory while expanding memory stream");
  }
  // The refused chunk must not be there in part.
  EXPECT_EQ(target.Size() % 8192, 0);
}

namespace {

// What DecompressStream makes of a body: the bytes it writes and the message
// of what it raises (empty when it succeeds).
struct TOutcome {
  std::string Bytes;
  std::string Error;
};

// Just ECorruptFile is turned into a message; another exception leaves the function and fails the
// test. The bytes are collected after a fault too, since the pulled decoding has to deliver the
// same ones before it raises.
TOutcome WholeDecode(const std::vector<uint8_t>& body) {
  rtl::TMemoryStream source, target;
  if (!body.empty()) source.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
  source.SetPosition(0);
  TOutcome o;
  try {
    DecompressStream(source, target);
  } catch (const ECorruptFile& e) {
    o.Error = e.Message;
  }
  o.Bytes.assign(reinterpret_cast<const char*>(target.Memory()), static_cast<size_t>(target.Size()));
  return o;
}

// A source that is not a memory stream and hands out at most Piece bytes a read.
class TTrickleStream : public rtl::TStream {
 public:
  TTrickleStream(const std::vector<uint8_t>& bytes, int64_t piece) : bytes_(bytes), piece_(piece) {}
  int64_t Read(void* buffer, int64_t count) override {
    // Seek accepts positions beyond the end, where the remaining length is negative; the outer max
    // turns that into a read of 0 bytes.
    const int64_t n = std::max<int64_t>(0, std::min({count, piece_, static_cast<int64_t>(bytes_.size()) - pos_}));
    if (n > 0) std::memcpy(buffer, bytes_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
    pos_ = (origin == rtl::soFromBeginning ? 0 : origin == rtl::soFromCurrent ? pos_ : bytes_.size()) + offset;
    return pos_;
  }
  void SetSize(int64_t) override {}

 private:
  std::vector<uint8_t> bytes_;
  int64_t piece_;
  int64_t pos_ = 0;
};

// Reads the whole stream in pieces of the given size; the bytes that arrived,
// including those a failing read left, and the message of what it raised.
TOutcome PullDecode(TDecompressionStream& stream, int64_t piece) {
  TOutcome o;
  std::vector<char> buffer(static_cast<size_t>(piece));
  for (;;) {
    // When a read raises, it returns no count. The position noted here then tells how many bytes
    // had reached the buffer.
    const int64_t before = stream.Position();
    try {
      const int64_t got = stream.Read(buffer.data(), piece);
      EXPECT_EQ(stream.Position(), before + got);
      o.Bytes.append(buffer.data(), static_cast<size_t>(got));
      // A short read means the end. An output that is a whole number of pieces long takes one more
      // read, which returns 0.
      if (got < piece) break;
    } catch (const ECorruptFile& e) {
      o.Bytes.append(buffer.data(), static_cast<size_t>(stream.Position() - before));
      o.Error = e.Message;
      break;
    }
  }
  return o;
}

std::vector<uint8_t> Encoded(const std::string& plain) {
  rtl::TMemoryStream source, target;
  source.WriteBuffer(plain.data(), static_cast<int64_t>(plain.size()));
  source.SetPosition(0);
  pack::CompressStream(source, target);
  return {target.Memory(), target.Memory() + target.Size()};
}

// Valid and damaged bodies: short and long outputs, matches across batches,
// cut streams and broken tables at several depths.
std::vector<std::pair<std::string, std::vector<uint8_t>>> PullCases() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
  std::mt19937 rng(7);
  std::string text;
  while (text.size() < 400000) {
    // Words, runs of one letter and raw bytes alternate, so the encoder has reason to use near and
    // far matches as well as plain literals.
    const int kind = static_cast<int>(rng() % 3);
    if (kind == 0) text += "the quick brown fox " + std::to_string(rng() % 1000) + " ";
    if (kind == 1) text.append(rng() % 300, static_cast<char>('a' + rng() % 26));
    if (kind == 2)
      for (int i = 0; i < 50; ++i) text.push_back(static_cast<char>(rng()));
  }
  const auto big = Encoded(text);
  cases.push_back({"encoded 400 KB", big});
  // Long enough to cross several of a read-ahead stream's pieces.
  std::string noise(1300000, '\0');
  // Out of 5000 bytes 4000 are random, which keeps the body long, and 1000 are equal, which puts
  // long matches in between.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i % 5000 < 4000 ? rng() : 'n');
  const auto noisy = Encoded(noise);
  cases.push_back({"encoded 1.3 MB, mostly noise", noisy});
  cases.push_back({"encoded 1.3 MB, mostly noise, cut short",
                   std::vector<uint8_t>(noisy.begin(), noisy.begin() + static_cast<std::ptrdiff_t>(noisy.size() * 3 / 4))});
  cases.push_back({"encoded 1 byte", Encoded("x")});
  cases.push_back({"empty body", {}});
  cases.push_back({"size 0", Encoded("")});
  // The size field 0 announces 65536 symbols, and these cost no bits. The first 65536 bytes
  // therefore decode, and the fault comes when the next block's header is wanted, far short of the
  // 200000.
  cases.push_back({"a block of one literal, then no more bits", Body(200000, {[] {
                                              TBlock b;
                                              b.SingleLiteral = 'r';
                                              b.SingleDistance = 0;
                                              b.SizeField = 0;
                                              return b;
                                            }()})});
  for (size_t keep : {size_t{10}, size_t{20000}, big.size() / 2, big.size() - 3, big.size() - 1})
    cases.push_back({"encoded, first " + std::to_string(keep) + " bytes",
                     std::vector<uint8_t>(big.begin(), big.begin() + static_cast<std::ptrdiff_t>(keep))});
  // Byte 6 is the first of the tables, behind the 4-byte size and the 16-bit block size; the
  // others lie further in. A flipped body need not be refused: the test asks that both ways of
  // decoding agree on it.
  for (size_t at : {size_t{6}, size_t{5000}, big.size() / 3, big.size() - 3}) {
    auto flipped = big;
    flipped[at] ^= 0x5A;
    cases.push_back({"encoded, byte " + std::to_string(at) + " flipped", flipped});
  }
  TBits bits;
  PutBlock(bits, FlatBlock(Ramp(10000)));
  bits.Put(1, 16), bits.Put(20, 5);
  bits.Put(0, 64);
  cases.push_back({"second block's table impossible", Body(20000, bits)});
  return cases;
}

}  // namespace

TEST(TDecompressionStream, ReadsInAnyPiecesWhatDecompressStreamWrites) {
  for (const auto& [name, body] : PullCases()) {
    const TOutcome want = WholeDecode(body);
    // 8191, 8192 and 8193 lie around the chunk size, so reads end just before, at and just after a
    // chunk's end.
    for (int64_t piece : {int64_t{1}, int64_t{7}, int64_t{8191}, int64_t{8192}, int64_t{8193}, int64_t{100000},
                          int64_t{1} << 20}) {
      if (piece == 1 && want.Bytes.size() > 50000) continue;  // slow, and 7 covers the same paths
      if (piece < 8192 && want.Bytes.size() > 500000) continue;
      for (const char* source : {"memory", "trickled", "read ahead"}) {
        rtl::TMemoryStream memory;
        if (!body.empty()) memory.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
        memory.SetPosition(0);
        TTrickleStream trickle(body, 1000);
        // Declared after its source and before the stream that reads it, so that destruction in
        // reverse order ends the reader first and the source last.
        std::optional<TReadAheadStream> ahead;
        if (source[0] == 'r') ahead.emplace(trickle);
        // The first letter of the name chooses the source. The casts bring both branches to the
        // common base, which the conditional operator needs.
        TDecompressionStream stream(source[0] == 'm'   ? static_cast<rtl::TStream&>(memory)
                                    : source[0] == 't' ? static_cast<rtl::TStream&>(trickle)
                                                       : *ahead);
        const std::string what = name + ", pieces of " + std::to_string(piece) + ", " + source;
        // The size is compared for sound bodies only, because a damaged one can announce more than
        // it yields.
        if (want.Error.empty()) {
          EXPECT_EQ(stream.Size(), static_cast<int64_t>(want.Bytes.size())) << what;
        }
        const TOutcome got = PullDecode(stream, piece);
        EXPECT_EQ(got.Error, want.Error) << what;
        EXPECT_TRUE(got.Bytes == want.Bytes) << what << ": " << got.Bytes.size() << " bytes, want "
                                             << want.Bytes.size();
        if (!want.Error.empty()) {
          // The fault stays: a later read raises again.
          char c;
          EXPECT_THROW(stream.Read(&c, 1), ECorruptFile) << what;
        }
      }
    }
  }
}

TEST(TDecompressionStream, ReadAheadSourceErrorsPassAfterTheBytesBeforeThem) {
  std::mt19937 rng(3);
  std::string noise(900000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  // Random bytes hardly shrink, so positions in the body and in the output stay close. That allows
  // the decoded count to be compared with failAt below.
  const auto body = Encoded(noise);
  // The source fails with a read error inside the read-ahead stream's third
  // piece, and where its fourth would begin.
  struct TFailingSource : TTrickleStream {
    TFailingSource(const std::vector<uint8_t>& bytes, int64_t failAt) : TTrickleStream(bytes, 1000), failAt_(failAt) {}
    int64_t Read(void* buffer, int64_t count) override {
      // The test is made at the start of a read: one that begins just before failAt_ still
      // succeeds and may run up to 999 bytes past it.
      if (Position() >= failAt_) throw rtl::EReadError();
      return TTrickleStream::Read(buffer, count);
    }
    int64_t failAt_;
  };
  // With pieces of 256 KiB the third runs from 524288 to 786432. 700000 falls inside it, and 3 *
  // 256 * 1024 = 786432 is where the fourth begins.
  for (const int64_t failAt : {int64_t{700000}, int64_t{3 * 256 * 1024}}) {
    TFailingSource source(body, failAt);
    TReadAheadStream ahead(source);
    TDecompressionStream stream(ahead);
    std::string got(noise.size(), '\0');
    int64_t done = 0;
    EXPECT_THROW(
        for (;;) {
          const int64_t n = stream.Read(got.data() + done, 8192);
          // An end without an exception leaves the loop, and EXPECT_THROW then reports that
          // nothing was raised.
          if (n == 0) break;
          done += n;
        },
        rtl::EReadError)
        << failAt;
    // Nearly all the bytes the source gave were decoded, exactly as they were.
    EXPECT_GT(done, failAt - 50000);
    EXPECT_LE(done, failAt);
    EXPECT_EQ(got.substr(0, static_cast<size_t>(done)), noise.substr(0, static_cast<size_t>(done))) << failAt;
  }
}

TEST(TDecompressionStream, StartsAtTheSourcePositionAndSkipsForwardOnly) {
  std::string text;
  for (int i = 0; i < 60000; ++i) text += std::to_string(i * 7919 % 10007) + ",";
  const auto body = Encoded(text);
  rtl::TMemoryStream memory;
  memory.WriteBuffer("junk", 4);
  // The four bytes in front are no part of the body. The stream has to take the source's position
  // at construction as its start.
  memory.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
  memory.SetPosition(4);
  TDecompressionStream stream(memory);
  EXPECT_EQ(stream.Size(), static_cast<int64_t>(text.size()));
  EXPECT_EQ(stream.Position(), 0);
  // Going forward has to decode what is passed over, since later matches may copy from it. The ten
  // bytes read next show that the window is right.
  EXPECT_EQ(stream.Seek(100000, rtl::soFromCurrent), 100000);
  char piece[10];
  stream.ReadBuffer(piece, 10);
  EXPECT_EQ(std::string(piece, 10), text.substr(100000, 10));
  EXPECT_EQ(stream.Seek(150000, rtl::soFromBeginning), 150000);
  stream.ReadBuffer(piece, 10);
  EXPECT_EQ(std::string(piece, 10), text.substr(150000, 10));
  EXPECT_THROW(stream.Seek(5, rtl::soFromBeginning), rtl::EStreamError);
  // The refused step back leaves the position behind the last read, 150000 + 10, and the stream
  // can go on from there.
  EXPECT_EQ(stream.Position(), 150010);
  // Counting from the end is allowed because the target still lies ahead.
  EXPECT_EQ(stream.Seek(-10, rtl::soFromEnd), stream.Size() - 10);
  stream.ReadBuffer(piece, 10);
  EXPECT_EQ(std::string(piece, 10), text.substr(text.size() - 10));
  EXPECT_EQ(stream.Read(piece, 10), 0);
  EXPECT_EQ(stream.Seek(10, rtl::soFromCurrent), stream.Size());  // not past the end
  EXPECT_THROW(stream.Write("x", 1), rtl::EStreamError);
  EXPECT_THROW(stream.SetSize(0), rtl::EStreamError);
}

TEST(TDecompressionStream, SkippingOverDamageRaisesLikeReading) {
  auto body = Encoded(std::string(300000, 'q') + std::to_string(12345));
  // The loss is at the very end of the body, so the seek meets it only by decoding everything
  // before it.
  body.resize(body.size() - 4);
  rtl::TMemoryStream memory;
  memory.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
  memory.SetPosition(0);
  TDecompressionStream stream(memory);
  EXPECT_THROW(stream.Seek(0, rtl::soFromEnd), ECorruptFile);
}

// A piece of a body that restarts decodes to what the whole body gives for
// its bytes, or is damaged: never other bytes. Two pieces, the second
// beginning inside a byte; the faults are those a wrong restart index makes.
TEST(DecompressPiece, DecodesAPieceAloneOrFindsItDamaged) {
  std::vector<TSymbol> first = Literals("abcdefgh");
  first.push_back(Match(6, 2));  // ends with a match: "fghfgh"
  const std::vector<TSymbol> second = {Lit('x'), Lit('y'), Match(4, 1), Lit('z')};
  std::vector<TSymbol> reachingBack = second;
  reachingBack.insert(reachingBack.begin() + 2, Match(3, 2));  // 3 bytes back from the second byte
  struct TStream {
    std::vector<uint8_t> Bytes;
    size_t Cut;  // bits of the first piece
  };
  auto streamOf = [&](const std::vector<TSymbol>& a, const std::vector<TSymbol>& b) {
    TBits bits;
    PutBlock(bits, FlatBlock(a));
    const size_t cut = bits.Count();
    PutBlock(bits, FlatBlock(b));
    return TStream{bits.Bytes(), cut};
  };
  // The same fault in long pieces, which the decoder's faster paths decode:
  // one of text, and one of nearly all byte values (codes of eight bits).
  std::vector<TSymbol> backInText = reachingBack, backInFlat = reachingBack;
  for (int i = 0; i < 500; ++i) {
    const auto words = Literals("then ");
    backInText.insert(backInText.end(), words.begin(), words.end());
  }
  const auto ramp = Ramp(3000);
  backInFlat.insert(backInFlat.end(), ramp.begin(), ramp.end());
  const TStream good = streamOf(first, second), back = streamOf(first, reachingBack),
                backText = streamOf(first, backInText), backFlat = streamOf(first, backInFlat);
  ASSERT_NE(good.Cut % 8, 0u);
  const std::string a = Expand(first), b = Expand(second);
  ASSERT_EQ(Decompress(Body(static_cast<int32_t>(a.size() + b.size()), {FlatBlock(first), FlatBlock(second)})), a + b);

  // The first piece: its bytes up to the cut; the second from the cut's byte to the end.
  auto firstPiece = [](const TStream& s, uint64_t endBit, size_t size) {
    return std::make_pair(std::vector<uint8_t>(s.Bytes.begin(), s.Bytes.begin() + static_cast<ptrdiff_t>((s.Cut + 7) / 8)),
                          container::TPieceBounds{0, endBit, size, false});
  };
  auto secondPiece = [](const TStream& s, size_t size, size_t cutBytes = 0) {
    std::vector<uint8_t> bytes(s.Bytes.begin() + static_cast<ptrdiff_t>(s.Cut / 8), s.Bytes.end() - static_cast<ptrdiff_t>(cutBytes));
    return std::make_pair(bytes, container::TPieceBounds{static_cast<unsigned>(s.Cut % 8), 0, size, true});
  };
  const struct {
    const char* what;
    std::pair<std::vector<uint8_t>, container::TPieceBounds> piece;
    std::optional<std::string> expected;  // nullopt: damaged
  } cases[] = {
      {"first piece", firstPiece(good, good.Cut, a.size()), a},
      {"second piece, from inside a byte", secondPiece(good, b.size()), b},
      {"second piece, fewer bytes than there are", secondPiece(good, 3), b.substr(0, 3)},
      {"a match reaching before the piece", secondPiece(back, b.size() + 3), std::nullopt},
      {"the same in a piece of text", secondPiece(backText, Expand(backInText).size()), std::nullopt},
      {"the same among eight-bit codes", secondPiece(backFlat, Expand(backInFlat).size()), std::nullopt},
      {"ends a bit early", firstPiece(good, good.Cut - 1, a.size()), std::nullopt},
      {"ends a bit late", firstPiece(good, good.Cut + 1, a.size()), std::nullopt},
      {"its last match runs past its end", firstPiece(good, good.Cut, a.size() - 2), std::nullopt},
      {"ends inside a block", firstPiece(good, good.Cut, 5), std::nullopt},
      {"runs on into the next block", firstPiece(good, good.Cut, a.size() + 1), std::nullopt},
      {"the stream ends inside it", secondPiece(good, b.size(), 2), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto& [bytes, bounds] = c.piece;
    std::vector<uint8_t> out(bounds.Size + container::PieceSlack);
    if (!c.expected) {
      EXPECT_THROW(container::DecompressPiece(bytes.data(), bytes.size(), bounds, out.data()), ECorruptFile);
      continue;
    }
    container::DecompressPiece(bytes.data(), bytes.size(), bounds, out.data());
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<ptrdiff_t>(bounds.Size)), *c.expected);
  }
}
