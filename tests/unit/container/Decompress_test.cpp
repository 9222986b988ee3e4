#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "container/Decrypt.h"

using container::DecompressStream;
using container::ECorruptFile;

namespace {

// Hand-built -lh5- bodies, independent of the encoder: a most-significant-bit
// first writer and a block writer that sends the tables it is given.
class TBits {
 public:
  void Put(uint32_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) {
      if (count_ % 8 == 0) bytes_.push_back(0);
      if (i < 32 && ((value >> i) & 1)) bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
      ++count_;
    }
  }
  size_t Count() const { return count_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t count_ = 0;
};

using TLengths = std::vector<uint8_t>;

// Canonical codes of a set of lengths: by length, then by symbol.
std::vector<uint32_t> Codes(const TLengths& lengths) {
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
  TLengths l(alphabet, 0);
  for (unsigned i = 0; i < n; ++i) l[first + i] = static_cast<uint8_t>(i + 1 < n ? i + 1 : n - 1);
  return l;
}

// A complete code over the given symbols with lengths that differ by at most one.
TLengths Flat(size_t alphabet, const std::vector<size_t>& used) {
  TLengths l(alphabet, 0);
  unsigned bits = 0;
  while ((size_t{1} << bits) < used.size()) ++bits;
  const size_t shorter = (size_t{1} << bits) - used.size();
  for (size_t i = 0; i < used.size(); ++i) l[used[i]] = static_cast<uint8_t>(i < shorter ? bits - 1 : bits);
  return l;
}

struct TSymbol {
  uint32_t Literal;  // 0..255, or a match of Length bytes
  uint32_t Length = 0;
  uint32_t Distance = 0;
};
TSymbol Lit(uint8_t b) { return {b}; }
TSymbol Match(uint32_t length, uint32_t distance) { return {0, length, distance}; }

uint32_t DistanceClass(uint32_t d) {
  uint32_t k = 0;
  while ((1u << k) <= d) ++k;
  return k;
}

// Sends a small alphabet's lengths (count, then three-bit lengths with the
// extended form, and the zero-run field after the third when zeroRunAfter is 3).
void PutAuxLengths(TBits& b, const TLengths& l, unsigned countBits, size_t zeroRunAfter) {
  size_t n = l.size();
  while (n > 0 && l[n - 1] == 0) --n;
  b.Put(static_cast<uint32_t>(n), countBits);
  for (size_t i = 0; i < n; ++i) {
    if (l[i] < 7) {
      b.Put(l[i], 3);
    } else {
      b.Put(7, 3);
      for (unsigned k = 7; k < l[i]; ++k) b.Put(1, 1);
      b.Put(0, 1);
    }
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
  TLengths l(19, 4);
  for (size_t s = 13; s < 19; ++s) l[s] = 5;
  return l;
}();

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
  b.Put(block.SizeField ? block.SizeField : static_cast<uint32_t>(block.Symbols.size()), 16);
  const bool singleLiteral = block.SingleLiteral >= 0;
  const bool singleDistance = block.SingleDistance >= 0;
  if (singleLiteral) {
    b.Put(0, 5), b.Put(0, 5);
    b.Put(0, 9), b.Put(static_cast<uint32_t>(block.SingleLiteral), 9);
  } else {
    PutAuxLengths(b, CodeLengthCode, 5, 3);
    const auto clCodes = Codes(CodeLengthCode);
    size_t n = 510;
    while (n > 0 && block.Literals[n - 1] == 0) --n;
    if (block.LiteralCount) n = block.LiteralCount;
    b.Put(static_cast<uint32_t>(n), 9);
    for (size_t i = 0; i < n; ++i) {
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
    const uint32_t sym = s.Length ? s.Length + 253 : s.Literal;
    if (!singleLiteral) b.Put(litCodes[sym], block.Literals[sym]);
    if (!s.Length) continue;
    const uint32_t k = DistanceClass(s.Distance);
    if (!singleDistance) b.Put(distCodes[k], block.Distances[k]);
    if (k > 1) b.Put(s.Distance - (1u << (k - 1)), k - 1);
  }
}

// A block with flat codes over exactly the symbols it uses.
TBlock FlatBlock(const std::vector<TSymbol>& symbols) {
  std::vector<size_t> lits, dists;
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
  if (dists.size() <= 1)
    block.SingleDistance = dists.empty() ? 0 : static_cast<int>(dists[0]);
  else
    block.Distances = Flat(14, dists);
  return block;
}

std::vector<uint8_t> Body(int32_t unpackedSize, const TBits& bits) {
  std::vector<uint8_t> body(4 + bits.Bytes().size());
  for (int i = 0; i < 4; ++i) body[i] = static_cast<uint8_t>(static_cast<uint32_t>(unpackedSize) >> (8 * i));
  std::copy(bits.Bytes().begin(), bits.Bytes().end(), body.begin() + 4);
  return body;
}

// The symbols in flat-coded blocks of at most 65535.
std::vector<TBlock> FlatBlocks(const std::vector<TSymbol>& symbols) {
  std::vector<TBlock> blocks;
  for (size_t i = 0; i < symbols.size(); i += 65535)
    blocks.push_back(FlatBlock({symbols.begin() + static_cast<std::ptrdiff_t>(i),
                                symbols.begin() + static_cast<std::ptrdiff_t>(std::min(symbols.size(), i + 65535))}));
  return blocks;
}

std::vector<uint8_t> Body(int32_t unpackedSize, const std::vector<TBlock>& blocks) {
  TBits bits;
  for (const auto& b : blocks) PutBlock(bits, b);
  return Body(unpackedSize, bits);
}

// What the symbols produce, computed the plain way, with a window of spaces.
std::string Expand(const std::vector<TSymbol>& symbols) {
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
  for (size_t i = 0; i < n; ++i) v.push_back(Lit(static_cast<uint8_t>((i * step) % 251)));
  return v;
}

}  // namespace

TEST(DecompressStream, DecodesMatchesAsTheFormatDefines) {
  struct TCase {
    const char* Name;
    std::vector<TSymbol> Symbols;
  };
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
  for (int i = 0; i < 1000; ++i) {
    auto r = Ramp(150, static_cast<unsigned>(i % 7 + 1));
    cases[7].Symbols.insert(cases[7].Symbols.end(), r.begin(), r.end());
    cases[7].Symbols.push_back(Match(256, i < 60 ? 0 : 8191 - static_cast<uint32_t>(i)));
  }
  for (uint32_t k = 0; k < 14; ++k) {
    auto& s = cases[3].Symbols;
    const uint32_t d = k == 0 ? 0 : (1u << (k - 1)) + (k > 1 ? 1 : 0);
    for (int i = 0; i < 40; ++i) s.push_back(Lit(static_cast<uint8_t>(i * 37 + k)));
    s.push_back(Match(3 + k, d));
  }
  cases[5].Symbols.push_back(Match(20, 100));
  cases[5].Symbols.push_back(Lit('z'));
  cases[6].Symbols.push_back(Match(3, 0));
  cases[6].Symbols.push_back(Match(4, 1000));

  for (const auto& c : cases) {
    const std::string want = Expand(c.Symbols);
    EXPECT_EQ(Decompress(Body(static_cast<int32_t>(want.size()), FlatBlocks(c.Symbols))), want) << c.Name;
  }
}

TEST(DecompressStream, Distance8191CopiesTheOldestByteOfTheWindow) {
  auto symbols = Ramp(8192, 7);
  symbols.push_back(Match(3, 8191));  // the bytes 8192 back: the first three written
  symbols.push_back(Match(256, 8191));
  const std::string want = Expand(symbols);
  ASSERT_EQ(want.substr(8192, 3), want.substr(0, 3));
  EXPECT_EQ(Decompress(Body(static_cast<int32_t>(want.size()), {FlatBlock(symbols)})), want);
}

TEST(DecompressStream, ResolvesCodesOfEveryLength) {
  // Literal codes 1..16 bits long, distance codes up to 13 bits, each used.
  TBlock block;
  block.Literals = Chain(510, 240, 17);
  block.Distances = Chain(14, 0, 14);
  for (uint32_t s = 240; s < 257; ++s) {
    if (s < 256) block.Symbols.push_back(Lit(static_cast<uint8_t>(s)));
    else
      for (uint32_t k = 0; k < 14; ++k) block.Symbols.push_back(Match(3, k < 2 ? k : (1u << (k - 1)) + k));
  }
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
  a.Symbols.assign(65536, Lit('A'));
  TBlock matches;
  matches.SingleLiteral = 509;  // the match of 256 bytes
  matches.SingleDistance = 1;
  matches.Symbols.assign(3, Match(256, 1));
  TBits bits;
  PutBlock(bits, a);
  PutBlock(bits, FlatBlock({Lit('B'), Lit('C')}));
  PutBlock(bits, matches);
  std::string want(65536, 'A');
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
  auto withSize = [&](std::vector<uint8_t> b, std::initializer_list<uint8_t> size) {
    std::copy(size.begin(), size.end(), b.begin());
    return b;
  };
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
  auto raw = [](std::initializer_list<std::pair<uint32_t, unsigned>> fields) {
    TBits b;
    for (const auto& f : fields) b.Put(f.first, f.second);
    b.Put(0, 64);  // enough real bits that only the table can be at fault
    return Body(100, b);
  };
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
  for (int s = 0; s < 4; ++s) overFull[s] = 1;  // two whole code spaces
  for (int s = 0; s < 3; ++s) underFull[s] = 2;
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
  EXPECT_EQ(written, Expand(Ramp(10000)).substr(0, 8192));
}

TEST(DecompressStream, TruncatedBitStreamIsCorrupt) {
  // The last symbol's bits end on a byte boundary: the stream is complete
  // without further bytes, and any shorter one is damaged.
  TBlock block = FlatBlock(Ramp(9000, 3));
  TBits bits;
  PutBlock(bits, block);
  while (bits.Count() % 8 != 0) {
    block.Symbols.push_back(Lit(0));
    bits = TBits();
    PutBlock(bits, block);
  }
  const std::string want = Expand(block.Symbols);
  const auto body = Body(static_cast<int32_t>(want.size()), bits);
  EXPECT_EQ(Decompress(body), want);
  for (size_t cut : {size_t{1}, size_t{2}, size_t{100}, body.size() - 5, body.size() - 4}) {
    const std::vector<uint8_t> shorter(body.begin(), body.end() - static_cast<std::ptrdiff_t>(cut));
    const std::string written = DecompressCorrupt(shorter, "cut " + std::to_string(cut));
    EXPECT_EQ(written, want.substr(0, written.size()));
    EXPECT_EQ(written.size() % 8192, 0u);
  }
  // Zero bits are not made up for a missing header either.
  DecompressCorrupt({5, 0, 0, 0}, "size field only");
  DecompressCorrupt({5, 0}, "short size field");
}

TEST(DecompressStream, ArbitraryBytesDecodeOrRaiseCorrupt) {
  // Damaged variants of a valid body and random bytes: whatever they decode
  // to, the decoder stays inside its tables and ends.
  TBlock block = FlatBlock(Ramp(3000, 5));
  block.Symbols.push_back(Match(200, 17));
  block.Symbols.push_back(Match(30, 0));
  const auto valid = Body(3230, {block});
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> body;
    if (round % 2 == 0) {
      body = valid;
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
  target.SetCapacityLimit(20000);
  try {
    DecompressStream(source, target);
    ADD_FAILURE() << "a target that cannot grow took 30000 bytes";
  } catch (const ECorruptFile&) {
    ADD_FAILURE() << "a target's failure became ECorruptFile";
  } catch (const rtl::EStreamError& e) {
    EXPECT_EQ(e.Message, "Out of memory while expanding memory stream");
  }
  EXPECT_EQ(target.Size() % 8192, 0);
}
