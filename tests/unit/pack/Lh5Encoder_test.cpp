#include "pack/Lh5Encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "container/Decompress.h"

namespace {

using TBytes = std::vector<uint8_t>;

TBytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  TBytes v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TBytes Repeat(const TBytes& unit, size_t times) {
  TBytes v;
  for (size_t i = 0; i < times; ++i) v.insert(v.end(), unit.begin(), unit.end());
  return v;
}

// Words from a small vocabulary: text-like, with many short and medium matches.
TBytes Words(size_t n) {
  static const char* const words[] = {"patch ", "game ", "file ", "the ", "installer ", "data ", "of ", "a ",
                                      "directory ", "zaplata ", "\n", "version ", "1.0.", "2 "};
  std::mt19937 rng(7);
  TBytes v;
  while (v.size() < n) {
    const std::string w = words[rng() % 14];
    v.insert(v.end(), w.begin(), w.end());
  }
  v.resize(n);
  return v;
}

// Symbol i occurs fib(i) times, shuffled.
TBytes Skewed() {
  TBytes v;
  uint32_t a = 1, b = 1;
  for (uint8_t s = 0; s < 24; ++s) {
    v.insert(v.end(), a, static_cast<uint8_t>('A' + s));
    const uint32_t c = a + b;
    a = b;
    b = c;
  }
  std::mt19937 rng(3);
  std::shuffle(v.begin(), v.end(), rng);
  return v;
}

TBytes Decode(const TBytes& body) {
  rtl::TMemoryStream source, target;
  source.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
  source.SetPosition(0);
  container::DecompressStream(source, target);
  return TBytes(target.Memory(), target.Memory() + target.Size());
}

TBytes Compress(const TBytes& data, const pack::TLh5Options& options = {}) {
  rtl::TMemoryStream source, target;
  if (!data.empty()) source.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  source.SetPosition(0);
  pack::CompressStream(source, target, options);
  EXPECT_EQ(source.Position(), source.Size());
  return TBytes(target.Memory(), target.Memory() + target.Size());
}

}  // namespace

TEST(Lh5Encoder, RoundTripsDataOfEveryShape) {
  pack::TLh5Options fullBlocks;
  fullBlocks.MaxBlockSymbols = 65536;  // block size field 0
  struct TCase {
    const char* Name;
    TBytes Data;
    pack::TLh5Options Options;
    size_t MaxBody;  // the body must not be larger: the matches were found
  };
  const TCase cases[] = {
      {"empty", {}, {}, 4},
      {"one byte", {'A'}, {}, 16},
      {"incompressible literals", Random(100000, 1), {}, 100000 + 100000 / 50},
      {"a run of zeros: 256-byte matches at distance 0, single-code distances", TBytes(1 << 20, 0), {}, 1000},
      {"period 3: overlapping matches", Repeat({'a', 'b', 'c'}, 30000), {}, 1000},
      {"period 8192: every match at distance 8191", Repeat(Random(8192, 2), 12), {}, 8192 + 8192 / 8},
      {"text", Words(300000), {}, 300000 / 3},
      {"skewed literal frequencies", Skewed(), {}, 200000},
      {"chunk less one", Words(8191), {}, 8191},
      {"one chunk", Words(8192), {}, 8192},
      {"chunk and one", Random(8193, 4), {}, 8193 + 8193 / 50},
      {"blocks of 65536 symbols", Random(200000, 5), fullBlocks, 200000 + 200000 / 50},
      {"mixed", [] {
         TBytes v = Words(50000), r = Random(30000, 6), z(20000, 0xFF);
         v.insert(v.end(), r.begin(), r.end());
         v.insert(v.end(), z.begin(), z.end());
         v.insert(v.end(), r.begin(), r.begin() + 5000);
         return v;
       }(),
       {}, 50000 / 3 + 30000 + 30000 / 50 + 1000},
  };
  for (const auto& c : cases) {
    const TBytes body = Compress(c.Data, c.Options);
    ASSERT_GE(body.size(), 4u) << c.Name;
    EXPECT_EQ(body[0] | body[1] << 8 | body[2] << 16 | body[3] << 24, static_cast<int>(c.Data.size())) << c.Name;
    EXPECT_LE(body.size(), c.MaxBody) << c.Name;
    EXPECT_EQ(Decode(body), c.Data) << c.Name;
  }
}

TEST(Lh5Encoder, BareStreamIsTheBodyWithoutItsSize) {
  const TBytes data = Words(20000);
  const TBytes stream = pack::EncodeLh5(data.data(), data.size());
  const TBytes body = Compress(data);
  EXPECT_EQ(TBytes(body.begin() + 4, body.end()), stream);
  EXPECT_TRUE(pack::EncodeLh5(nullptr, 0).empty());
}

TEST(Lh5Encoder, CompressesFromTheSourcePositionToItsEnd) {
  const TBytes data = Words(5000);
  rtl::TMemoryStream source, target;
  source.WriteBuffer("skip", 4);
  source.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  source.SetPosition(4);
  target.WriteBuffer("head", 4);
  pack::CompressStream(source, target);
  const TBytes body(target.Memory() + 4, target.Memory() + target.Size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.Memory()), 4), "head");
  EXPECT_EQ(Decode(body), data);
}
