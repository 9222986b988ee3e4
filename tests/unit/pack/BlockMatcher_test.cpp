#include "pack/BlockMatcher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Noise(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : b) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<unsigned char>(x >> 24);
  }
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Slice(const Bytes& b, size_t from, size_t length) {
  return Bytes(b.begin() + static_cast<ptrdiff_t>(from), b.begin() + static_cast<ptrdiff_t>(from + length));
}

// The pieces cover the new data in order, and every copy is at least 32 bytes
// the reference really holds there.
Bytes Rebuild(const std::vector<pack::TMatchPiece>& pieces, const Bytes& reference, const Bytes& data) {
  Bytes out;
  for (const auto& p : pieces) {
    EXPECT_GT(p.Length, 0u);
    if (p.FromReference) {
      EXPECT_GE(p.Length, 32u);
      EXPECT_LE(size_t{p.Offset} + p.Length, reference.size());
      out.insert(out.end(), reference.begin() + p.Offset, reference.begin() + p.Offset + p.Length);
    } else {
      EXPECT_EQ(p.Offset, out.size());
      out.insert(out.end(), data.begin() + p.Offset, data.begin() + p.Offset + p.Length);
    }
  }
  return out;
}

size_t Copies(const std::vector<pack::TMatchPiece>& pieces) {
  size_t n = 0;
  for (const auto& p : pieces) n += p.FromReference;
  return n;
}

TEST(BlockMatcher, EditedDataIsRebuiltFromFewCopiesTheSameWayEachTime) {
  const Bytes reference = Noise(1 << 16, 1);
  // Ten edits: replaced, inserted and removed bytes, and a stretch moved forward.
  Bytes data = Cat({Slice(reference, 0, 5000), Noise(7, 2), Slice(reference, 5007, 3000), Noise(40, 3),
                    Slice(reference, 8007, 9000), Slice(reference, 17100, 20000), Slice(reference, 50000, 6000),
                    Slice(reference, 37100, 12900), Noise(3, 4), Slice(reference, 56000, 9536)});
  const auto pieces = pack::MatchBlocks(reference.data(), reference.size(), data.data(), data.size());
  EXPECT_EQ(Rebuild(pieces, reference, data), data);
  EXPECT_LE(Copies(pieces), 12u);
  const auto again = pack::MatchBlocks(reference.data(), reference.size(), data.data(), data.size());
  ASSERT_EQ(again.size(), pieces.size());
  for (size_t k = 0; k < pieces.size(); ++k)
    EXPECT_TRUE(again[k].FromReference == pieces[k].FromReference && again[k].Offset == pieces[k].Offset &&
                again[k].Length == pieces[k].Length);
}

// A short match found first does not cut a longer one that overlaps it: the
// longer copy takes its place and what is left before it joins the literal run.
TEST(BlockMatcher, ALongerMatchOverlappingAShortOneReplacesIt) {
  const Bytes lead = Noise(20, 5), shortRun = Noise(40, 6), gap = Noise(10, 7), tail = Noise(600, 8);
  // The reference holds the short run alone at offset 64, and from its ninth
  // byte on, with the gap and the tail after it, at offset 1001.
  Bytes reference = Noise(2000, 9);
  std::copy(shortRun.begin(), shortRun.end(), reference.begin() + 64);
  const Bytes longRun = Cat({Slice(shortRun, 8, 32), gap, tail});
  std::copy(longRun.begin(), longRun.end(), reference.begin() + 1001);
  const Bytes data = Cat({lead, shortRun, gap, tail});
  for (const size_t repeats : {size_t{1}, size_t{3}}) {
    // Also after the same content again, where the first copy starts mid-file.
    Bytes many;
    for (size_t r = 0; r < repeats; ++r) many.insert(many.end(), data.begin(), data.end());
    const auto pieces = pack::MatchBlocks(reference.data(), reference.size(), many.data(), many.size());
    EXPECT_EQ(Rebuild(pieces, reference, many), many);
    ASSERT_EQ(pieces.size(), 2 * repeats) << repeats;
    for (size_t r = 0; r < repeats; ++r) {
      EXPECT_FALSE(pieces[2 * r].FromReference);
      EXPECT_EQ(pieces[2 * r].Length, 28u);
      EXPECT_TRUE(pieces[2 * r + 1].FromReference);
      EXPECT_EQ(pieces[2 * r + 1].Offset, 1001u);
      EXPECT_EQ(pieces[2 * r + 1].Length, 642u);
    }
  }
}

// Searched in stretches side by side and joined, the new data gives the very
// pieces one search gives, whatever the stretch: boundaries inside long
// copies, in literal runs, among short copies waiting for longer ones, and
// where the same content lies twice in the reference at other distances.
TEST(BlockMatcher, StretchesSearchedSideBySideGiveThePiecesOfOneSearch) {
  const Bytes a = Noise(1 << 17, 11);
  Bytes twice = a;  // a again farther on, edited every 3000 bytes, then once more as it is
  for (size_t k = 1500; k < twice.size(); k += 3000) twice[k] ^= 0x5A;
  const Bytes reference = Cat({a, Noise(5000, 12), twice, a});
  Bytes data;
  uint32_t x = 99;
  for (int part = 0; part < 120; ++part) {
    x = x * 1103515245u + 12345u;
    const size_t from = (x >> 8) % (reference.size() - 9000), length = 40 + (x >> 4) % 5000;
    if (part % 7 == 3)
      data = Cat({data, Noise(length, static_cast<uint32_t>(part))});  // new content
    else if (part % 5 == 1)
      for (int r = 0; r < 20; ++r) data = Cat({data, Slice(reference, from + static_cast<size_t>(r) * 97, 45)});  // short copies
    else
      data = Cat({data, Slice(reference, from, length)});
  }
  const pack::TBlockMatcher matcher(reference.data(), reference.size());
  const auto whole = matcher.MatchInStretches(data.data(), data.size(), data.size());
  EXPECT_EQ(Rebuild(whole, reference, data), data);
  EXPECT_GT(Copies(whole), 100u);
  for (const size_t stretch : {size_t{64}, size_t{1000}, size_t{4096}, size_t{50000}}) {
    const auto pieces = matcher.MatchInStretches(data.data(), data.size(), stretch);
    ASSERT_EQ(pieces.size(), whole.size()) << stretch;
    for (size_t k = 0; k < pieces.size(); ++k)
      ASSERT_TRUE(pieces[k].FromReference == whole[k].FromReference && pieces[k].Offset == whole[k].Offset &&
                  pieces[k].Length == whole[k].Length)
          << "stretch " << stretch << ", piece " << k;
  }
}

TEST(BlockMatcher, CommonSuffixCountsEqualBytesBackToTheLimit) {
  const std::string same(20, 'q');
  struct TCase {
    std::string a, b;
    size_t limit, expected;
  } cases[] = {
      {"xxabc", "yyabc", 5, 3},
      {"xxabc", "yyabc", 2, 2},
      {"abc", "abd", 3, 0},
      {same, same, 20, 20},                             // whole words
      {"z" + same, "y" + same, 21, 20},                 // a word, then bytes, then the difference
      {same + "!" + same, same + "?" + same, 41, 20},  // the difference inside a word
      {"", "", 0, 0},
  };
  for (const auto& c : cases) {
    const auto* a = reinterpret_cast<const unsigned char*>(c.a.data()) + c.a.size();
    const auto* b = reinterpret_cast<const unsigned char*>(c.b.data()) + c.b.size();
    EXPECT_EQ(pack::CommonSuffix(a, b, c.limit), c.expected) << c.a << " / " << c.b << " limit " << c.limit;
  }
}

}  // namespace
