#include "pack/HuffmanCode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <queue>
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

// The bits of an unlimited Huffman code for the frequencies: the sum of the
// weights of its inner nodes.
uint64_t HuffmanBits(const std::vector<uint32_t>& freq) {
  std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<>> queue;
  for (uint32_t f : freq)
    if (f) queue.push(f);
  uint64_t bits = 0;
  while (queue.size() > 1) {
    const uint64_t a = queue.top();
    queue.pop();
    const uint64_t b = queue.top();
    queue.pop();
    bits += a + b;
    queue.push(a + b);
  }
  return bits;
}

}  // namespace

TEST(LimitedCodeLengths, FillsTheCodeSpaceWithinTheLimit) {
  struct TCase {
    const char* Name;
    std::vector<uint32_t> Freq;
    unsigned MaxLength;
    bool Optimal;  // the limit is not reached: the lengths cost what a Huffman code costs
  };
  std::vector<uint32_t> fib(30);
  fib[0] = fib[1] = 1;
  for (size_t i = 2; i < fib.size(); ++i) fib[i] = fib[i - 1] + fib[i - 2];
  std::vector<uint32_t> wide(510, 0);
  for (size_t s = 0; s < wide.size(); s += 2) wide[s] = static_cast<uint32_t>(s * s + 1);
  // Counts of a block (below 2^16) whose low and high bytes both vary, too
  // even for the limit to matter.
  std::vector<uint32_t> block(300);
  for (size_t s = 0; s < block.size(); ++s) block[s] = static_cast<uint32_t>(256 + s * 37 % 300 * 199 + s % 7);
  // Counts within one byte, the rarest symbols last.
  std::vector<uint32_t> falling(64);
  for (size_t s = 0; s < falling.size(); ++s) falling[s] = static_cast<uint32_t>(255 - 4 * s);
  const TCase cases[] = {
      {"two symbols", {5, 0, 9}, 16, true},
      {"Fibonacci frequencies, 29 deep unlimited", fib, 16, false},
      {"Fibonacci frequencies held to 5 bits", std::vector<uint32_t>(fib.begin(), fib.begin() + 20), 5, false},
      {"sparse wide alphabet", wide, 16, false},
      {"a block's counts", block, 16, true},
      {"a block's counts held to 9 bits", block, 9, false},
      {"counts within one byte, falling", falling, 16, true},
      {"equal frequencies", std::vector<uint32_t>(256, 7), 8, true},
  };
  for (const auto& c : cases) {
    const auto lengths = pack::LimitedCodeLengths(c.Freq.data(), c.Freq.size(), c.MaxLength);
    ASSERT_EQ(lengths.size(), c.Freq.size()) << c.Name;
    EXPECT_EQ(Space(lengths), uint64_t{1} << 16) << c.Name;
    if (c.Optimal) {
      uint64_t bits = 0;
      for (size_t s = 0; s < lengths.size(); ++s) bits += uint64_t{c.Freq[s]} * lengths[s];
      EXPECT_EQ(bits, HuffmanBits(c.Freq)) << c.Name;
    }
    for (size_t s = 0; s < lengths.size(); ++s) {
      EXPECT_LE(lengths[s], c.MaxLength) << c.Name << " symbol " << s;
      EXPECT_EQ(lengths[s] == 0, c.Freq[s] == 0) << c.Name << " symbol " << s;
      // A more frequent symbol never gets a longer code.
      if (s > 0 && c.Freq[s] && c.Freq[s - 1] && c.Freq[s] > c.Freq[s - 1]) {
        EXPECT_LE(lengths[s], lengths[s - 1]) << c.Name << " symbol " << s;
      }
    }
  }
  const std::vector<uint32_t> lone = {0, 0, 4, 0};
  EXPECT_EQ(pack::LimitedCodeLengths(lone.data(), lone.size(), 16), std::vector<uint8_t>(4, 0));
}

TEST(CanonicalCodes, HandsOutCodesByLengthThenSymbol) {
  // Lengths 2, 1, 3, 3 give codes 10, 0, 110, 111.
  EXPECT_EQ(pack::CanonicalCodes({2, 1, 3, 0, 3}), (std::vector<uint32_t>{2, 0, 6, 0, 7}));
}
