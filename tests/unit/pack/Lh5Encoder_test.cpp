#include "pack/Lh5Encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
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

// Words, and among them a long line again and again, each time from one of its
// first four bytes: a short match often runs into the start of a long one.
TBytes WordsAndLines(size_t n) {
  std::mt19937 rng(5);
  TBytes line(120);
  for (auto& b : line) b = static_cast<uint8_t>('a' + rng() % 26);
  TBytes v;
  while (v.size() < n) {
    if (rng() % 6 == 0) {
      v.insert(v.end(), line.begin() + rng() % 4, line.end());
      continue;
    }
    const TBytes w = Words(rng() % 12 + 1);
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
  pack::TLh5Options tinyBlocks;
  tinyBlocks.MaxBlockSymbols = 20;
  pack::TLh5Options lazyOnly;
  lazyOnly.Passes = 0;
  pack::TLh5Options thorough;
  thorough.Passes = 4, thorough.MaxChain = 1024, thorough.NiceLength = 256;
  pack::TLh5Options hasty;
  hasty.MaxChain = 1, hasty.NiceLength = 3;
  pack::TLh5Options smallSegments;  // many segment ends, inside runs and matches
  smallSegments.SegmentSize = 5000, smallSegments.Threads = 3;
  struct TCase {
    const char* Name;
    TBytes Data;
    pack::TLh5Options Options;
    size_t MaxBody;  // the body must not be larger: the matches were found
  };
  const TCase cases[] = {
      {"empty", {}, {}, 4},
      {"one byte", {'A'}, {}, 16},
      {"incompressible literals: plain blocks", Random(100000, 1), {}, 100000 + 4 + 16},
      {"a run of zeros: 256-byte matches at distance 0, single-code distances", TBytes(1 << 20, 0), {}, 1000},
      {"period 3: overlapping matches", Repeat({'a', 'b', 'c'}, 30000), {}, 1000},
      {"period 8192: every match at distance 8191", Repeat(Random(8192, 2), 12), {}, 8192 + 8192 / 8},
      {"text", Words(300000), {}, 300000 / 3},
      {"skewed literal frequencies", Skewed(), {}, 200000},
      {"chunk less one", Words(8191), {}, 8191},
      {"one chunk", Words(8192), {}, 8192},
      {"chunk and one", Random(8193, 4), {}, 8193 + 4 + 8},
      {"blocks of 65536 symbols", Random(200000, 5), fullBlocks, 200000 + 4 + 4 * 6},
      {"plain blocks of 20 symbols", Random(300, 5), tinyBlocks, 300 + 4 + 15 * 6},
      {"text, lazy parse only", Words(100000), lazyOnly, 100000 / 3},
      {"repeated lines, lazy parse only", WordsAndLines(200000), lazyOnly, 200000 / 10},
      {"text, searched hard", Words(100000), thorough, 100000 / 3},
      {"text, one candidate, every match taken", Words(100000), hasty, 100000 / 2},
      {"runs across segments", TBytes(300000, 'z'), smallSegments, 2000},
      {"matches 8191 back across segments", Repeat(Random(8192, 8), 6), smallSegments, 8192 + 8192 / 4},
      {"text across segments", Words(120000), smallSegments, 120000 / 3},
      {"text and noise meeting at segment ends", [] {
         TBytes v;
         for (uint32_t i = 0; i < 12; ++i) {
           const TBytes part = i % 3 == 2 ? Random(4000 + 1500 * i, i) : Words(3000 + 1700 * i);
           v.insert(v.end(), part.begin(), part.end());
         }
         return v;
       }(),
       smallSegments, 200000},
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

// The bytes depend on the input and the options that shape the parse, never on
// how many threads work or how the input arrives.
TEST(Lh5Encoder, OutputIsTheSameForAnyThreadCountAndFeed) {
  TBytes data = Words(150000);
  const TBytes noise = Random(70000, 9);
  data.insert(data.end(), noise.begin(), noise.end());
  pack::TLh5Options options;
  options.SegmentSize = 20000;
  options.Threads = 1;
  const TBytes one = pack::EncodeLh5(data.data(), data.size(), options);
  for (uint32_t threads : {2u, 5u, 16u}) {
    options.Threads = threads;
    EXPECT_EQ(pack::EncodeLh5(data.data(), data.size(), options), one) << threads << " threads";
  }
  TBytes pieces;
  pack::TLh5Encoder encoder([&](const uint8_t* b, size_t n) { pieces.insert(pieces.end(), b, b + n); }, options);
  for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 40000 + 1)
    encoder.Write(data.data() + at, std::min(step, data.size() - at));
  encoder.Finish();
  EXPECT_EQ(pieces, one);
}

// An encoder given up halfway, because its sink failed or its owner stopped,
// passes the failure on and stops its threads, with segments still waiting.
TEST(Lh5Encoder, AnEncoderGivenUpHalfwayStopsItsThreads) {
  const TBytes data = Words(2000000);
  pack::TLh5Options options;
  options.SegmentSize = 16384;
  options.Threads = 4;
  size_t calls = 0;
  {
    pack::TLh5Encoder failing([&](const uint8_t*, size_t) {
      if (++calls == 2) throw std::runtime_error("disk full");
    }, options);
    EXPECT_THROW(
        {
          for (size_t at = 0; at < data.size(); at += 50000)
            failing.Write(data.data() + at, std::min<size_t>(50000, data.size() - at));
          failing.Finish();
        },
        std::runtime_error);
  }
  EXPECT_EQ(calls, 2u);
  size_t handed = 0;
  {
    pack::TLh5Encoder dropped([&](const uint8_t*, size_t n) { handed += n; }, options);
    dropped.Write(data.data(), data.size());
  }
  EXPECT_LT(handed, pack::EncodeLh5(data.data(), data.size(), options).size()) << "the segments still waiting are dropped";
}

// A block goes on across a segment's end where one header fewer pays: text
// cut into many small segments costs about what it costs in one. (With the
// lazy parse, which parses alike however the input is cut, only the blocks
// differ; each segment on its own would cost 2 % more.)
TEST(Lh5Encoder, BlocksJoinAcrossSegmentEnds) {
  const TBytes data = Words(400000);
  pack::TLh5Options whole, cut;
  whole.SegmentSize = 1 << 20, whole.Passes = 0;
  cut.SegmentSize = 8000, cut.Threads = 4, cut.Passes = 0;
  const size_t wholeSize = pack::EncodeLh5(data.data(), data.size(), whole).size();
  const TBytes cutStream = pack::EncodeLh5(data.data(), data.size(), cut);
  EXPECT_LT(cutStream.size(), wholeSize + wholeSize / 200);
  TBytes body = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8),
                 static_cast<uint8_t>(data.size() >> 16), 0};
  body.insert(body.end(), cutStream.begin(), cutStream.end());
  EXPECT_EQ(Decode(body), data);
}

// Passes by price spend their time on something: smaller than the lazy parse,
// and smaller again after a second pass where the first saved much.
TEST(Lh5Encoder, PricedPassesBeatTheLazyParse) {
  // Letters of geometric frequencies: short matches everywhere, which a lazy
  // parse takes too eagerly.
  TBytes data = Random(200000, 12);
  for (auto& b : data) b = static_cast<uint8_t>('A' + __builtin_ctz(b | 0x100u));
  pack::TLh5Options lazy, once, twice;
  lazy.Passes = 0;
  once.Passes = 1;
  twice.Passes = 2;
  const size_t lazySize = pack::EncodeLh5(data.data(), data.size(), lazy).size();
  const size_t onceSize = pack::EncodeLh5(data.data(), data.size(), once).size();
  EXPECT_LT(onceSize, lazySize);
  EXPECT_LT(pack::EncodeLh5(data.data(), data.size(), twice).size(), onceSize);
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

// Where the encoder begins afresh, each piece between two points decodes on
// its own (no match reaches back before it, its last block ends at the next
// point) to its bytes of the input, whatever the thread count; the stream
// stays one stream that the plain decoder reads, and barely grows.
TEST(Lh5Encoder, RestartPointsCutTheStreamIntoPiecesThatDecodeAlone) {
  TBytes data = WordsAndLines(300000);
  const TBytes noise = Random(50000, 4);
  data.insert(data.begin() + 100000, noise.begin(), noise.end());
  pack::TLh5Options options;
  options.SegmentSize = 16384;
  options.RestartEvery = 40000;  // every third segment: 49152 bytes
  for (uint32_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    options.Threads = threads;
    TBytes stream;
    pack::TLh5Encoder encoder([&](const uint8_t* b, size_t n) { stream.insert(stream.end(), b, b + n); }, options);
    encoder.Write(data.data(), data.size());
    encoder.Finish();
    const auto& points = encoder.Restarts();
    ASSERT_EQ(points.size(), (data.size() - 1) / 49152);
    TBytes joined;
    container::TRestartPoint from;
    for (size_t k = 0; k <= points.size(); ++k) {
      const bool last = k == points.size();
      const container::TRestartPoint to = last ? container::TRestartPoint{0, static_cast<uint32_t>(data.size())} : points[k];
      EXPECT_EQ(to.Offset, last ? data.size() : (k + 1) * 49152);
      const size_t first = static_cast<size_t>(from.Bit / 8);
      const container::TPieceBounds piece{static_cast<unsigned>(from.Bit % 8), last ? 0 : to.Bit - first * 8,
                                          to.Offset - from.Offset, last};
      TBytes out(piece.Size + container::PieceSlack);
      container::DecompressPiece(stream.data() + first, last ? stream.size() - first : (to.Bit + 7) / 8 - first, piece,
                                 out.data());
      joined.insert(joined.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(piece.Size));
      from = to;
    }
    EXPECT_EQ(joined, data);

    TBytes body = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8),
                   static_cast<uint8_t>(data.size() >> 16), 0};
    body.insert(body.end(), stream.begin(), stream.end());
    EXPECT_EQ(Decode(body), data);
    options.RestartEvery = 0;
    const size_t plain = pack::EncodeLh5(data.data(), data.size(), options).size();
    options.RestartEvery = 40000;
    EXPECT_LT(stream.size(), plain + points.size() * 256) << "a restart costs the history it drops and a block header";
  }
}
