#include "pack/Lh5BlockCode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace {

using pack::lh5::TSymbol;

// count literals drawn evenly from the 16 letters after first.
std::vector<TSymbol> Letters(char first, size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<TSymbol> v(count);
  for (auto& s : v) s = {static_cast<uint16_t>(first + rng() % 16), 0};
  return v;
}

}  // namespace

TEST(Lh5BlockCode, RefineBlocksMovesCutsToWhereTheStatisticsChange) {
  struct TCase {
    const char* Name;
    std::vector<uint32_t> Sizes;
    uint32_t MaxBlock;
  };
  // Two kinds of text meet at symbol 3000.
  std::vector<TSymbol> symbols = Letters('a', 3000, 1);
  const auto upper = Letters('A', 5000, 2);
  symbols.insert(symbols.end(), upper.begin(), upper.end());
  // All four lists add up to 8000 symbols. Under the tight limit the second block may hold 5100,
  // so the cut cannot lie before 2900, and the starting cut at 2048 already breaks that limit.
  for (const TCase& c : {TCase{"cut too early", {2048, 5952}, 65535}, TCase{"cut too late", {4096, 3904}, 65535},
                         TCase{"three blocks", {1000, 3000, 4000}, 65535}, TCase{"tight limit", {2048, 5952}, 5100}}) {
    std::vector<uint32_t> sizes = c.Sizes;
    pack::lh5::RefineBlocks(symbols.data(), sizes, c.MaxBlock);
    ASSERT_EQ(sizes.size(), 2u) << c.Name;
    EXPECT_EQ(sizes[0] + sizes[1], symbols.size()) << c.Name;
    EXPECT_NEAR(sizes[0], 3000, 128) << c.Name;
    EXPECT_LE(sizes[1], c.MaxBlock) << c.Name;
  }
}

TEST(Lh5BlockCode, RefineBlocksJoinsAlikeNeighboursWithinTheLimit) {
  const auto symbols = Letters('a', 9000, 3);
  std::vector<uint32_t> sizes = {3000, 3000, 3000};
  pack::lh5::RefineBlocks(symbols.data(), sizes, 65535);
  EXPECT_EQ(sizes, std::vector<uint32_t>{9000});
  sizes = {3000, 3000, 3000};
  // Two neighbours together hold 6000 symbols, over the limit, so nothing can be joined.
  pack::lh5::RefineBlocks(symbols.data(), sizes, 4000);
  EXPECT_EQ(sizes.size(), 3u);
  EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), 0u), 9000u);
  for (uint32_t s : sizes) EXPECT_LE(s, 4000u);
}

// Prices are bits of the symbols' shares, in one unit for both tables: a
// literal and a distance with its extra bits must weigh alike in the parse.
TEST(Lh5BlockCode, PricesWeighSymbolsByTheirShareOfTheCounts) {
  using namespace pack::lh5;
  constexpr uint32_t Bit = PriceScale;
  uint32_t literal[LiteralAlphabet], distance[DistanceAlphabet];
  TFrequencies f;
  f.Literal['a'] = 1 << 19, f.Literal['b'] = 1 << 18, f.Literal[FirstMatchSymbol] = 1 << 18, f.Literal['z'] = 1;
  f.Distance[5] = 1 << 18;  // the matches' only distance class: sent in the header, free per match
  Prices(f, literal, distance);
  EXPECT_EQ(literal['a'], 1 * Bit);
  EXPECT_EQ(literal['b'], 2 * Bit);
  EXPECT_EQ(literal[FirstMatchSymbol], 2 * Bit);
  EXPECT_EQ(literal['z'], 16 * Bit);  // 20 bits of share, held to the longest code
  EXPECT_EQ(literal['y'], 18 * Bit);  // absent: above any code
  EXPECT_EQ(distance[5], 4 * Bit);    // its extra bits alone
  f.Distance[0] = 8, f.Distance[5] = 8;
  Prices(f, literal, distance);
  EXPECT_EQ(distance[0], 1 * Bit);
  EXPECT_EQ(distance[5], (1 + 4) * Bit);
  EXPECT_EQ(distance[13], (4 + 2 + 12) * Bit);  // absent: two bits above a share of 1/16, then 12 extra
}
