/*
 * Checks the two steps of building a prefix code: lengths from frequencies under a limit, then
 * code values from lengths. The length cases test properties instead of fixed results: the code
 * space is exactly full, unused symbols get 0, and a higher frequency gives no longer code than
 * its neighbour's.
 */
#include "pack/HuffmanCode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The code space the lengths take, in units of 2^-16.
uint64_t Space(const std::vector<uint8_t>& lengths) {
  uint64_t space = 0;
  // Length 1 counts 32768 and length 16 counts 1, so a complete code adds up to 65536. Length 0
  // means no code.
  for (uint8_t l : lengths)
    if (l) space += uint64_t{1} << (16 - l);
  return space;
}

}  // namespace

TEST(LimitedCodeLengths, FillsTheCodeSpaceWithinTheLimit) {
  struct TCase {
    const char* Name;
    std::vector<uint32_t> Freq;
    unsigned MaxLength;
  };
  std::vector<uint32_t> fib(30);
  fib[0] = fib[1] = 1;
  for (size_t i = 2; i < fib.size(); ++i) fib[i] = fib[i - 1] + fib[i - 2];
  std::vector<uint32_t> wide(510, 0);
  // The + 1 keeps symbol 0 in use; odd symbols stay unused.
  for (size_t s = 0; s < wide.size(); s += 2) wide[s] = static_cast<uint32_t>(s * s + 1);
  const TCase cases[] = {
      {"two symbols", {5, 0, 9}, 16},
      {"Fibonacci frequencies, 29 deep unlimited", fib, 16},
      {"Fibonacci frequencies held to 5 bits", std::vector<uint32_t>(fib.begin(), fib.begin() + 20), 5},
      {"sparse wide alphabet", wide, 16},
      {"equal frequencies", std::vector<uint32_t>(256, 7), 8},
  };
  for (const auto& c : cases) {
    const auto lengths = pack::LimitedCodeLengths(c.Freq.data(), c.Freq.size(), c.MaxLength);
    ASSERT_EQ(lengths.size(), c.Freq.size()) << c.Name;
    EXPECT_EQ(Space(lengths), uint64_t{1} << 16) << c.Name;
    for (size_t s = 0; s < lengths.size(); ++s) {
      EXPECT_LE(lengths[s], c.MaxLength) << c.Name << " symbol " << s;
      EXPECT_EQ(lengths[s] == 0, c.Freq[s] == 0) << c.Name << " symbol " << s;
      // A more frequent symbol never gets a longer code.
      if (s > 0 && c.Freq[s] && c.Freq[s - 1] && c.Freq[s] > c.Freq[s - 1]) {
        EXPECT_LE(lengths[s], lengths[s - 1]) << c.Name << " symbol " << s;
      }
    }
  }
  // A single used symbol gets length 0 as well, so here the code space stays empty.
  const std::vector<uint32_t> lone = {0, 0, 4, 0};
  EXPECT_EQ(pack::LimitedCodeLengths(lone.data(), lone.size(), 16), std::vector<uint8_t>(4, 0));
}

TEST(CanonicalCodes, HandsOutCodesByLengthThenSymbol) {
  // Lengths 2, 1, 3, 3 give codes 10, 0, 110, 111.
  EXPECT_EQ(pack::CanonicalCodes({2, 1, 3, 0, 3}), (std::vector<uint32_t>{2, 0, 6, 0, 7}));
}
