/*
 * Exercises the memory stream's reads, writes, sizing and growth, the piecewise CopyFrom between
 * two streams, and the message table of EInOutError. Fill writes a known byte pattern and leaves
 * the position at the end, so a test that reads back moves the position first. TCountingStream
 * records the sizes CopyFrom asks for before passing each read on.
 */
#include "rtl/Streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "rtl/Exception.h"

using namespace rtl;

namespace {

void Fill(TMemoryStream& s, size_t n) {
  std::vector<unsigned char> v(n);
  // Byte i is i * 7 + 1 modulo 256, so neighbouring bytes differ and a copy shifted by one byte
  // shows up.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 7 + 1);
  s.WriteBuffer(v.data(), static_cast<int64_t>(n));
}

// A source that counts the pieces it is asked for.
class TCountingStream : public TMemoryStream {
 public:
  int64_t Read(void* b, int64_t c) override {
    asks.push_back(c);
    return TMemoryStream::Read(b, c);
  }
  std::vector<int64_t> asks;
};

}  // namespace

TEST(MemoryStream, ShortReadLeavesRestOfBufferAndNeverRaises) {
  TMemoryStream s;
  Fill(s, 3);
  s.SetPosition(1);
  unsigned char buf[6];
  std::memset(buf, 0xEE, sizeof buf);
  // From position 1 of 3 bytes two are left, so the count is 2 and the rest of the buffer keeps
  // 0xEE.
  EXPECT_EQ(s.Read(buf, 6), 2);
  EXPECT_EQ(buf[2], 0xEE);
  EXPECT_EQ(s.Read(buf, 6), 0);
  s.SetPosition(100);  // past the end is allowed
  EXPECT_EQ(s.Position(), 100);
  EXPECT_EQ(s.Read(buf, 1), 0);
  // Still byte 1 of the pattern, 8: the reads that returned 0 left the buffer alone.
  EXPECT_EQ(buf[0], 1 * 7 + 1);
}

TEST(MemoryStream, WritePastEndFillsGapWithZeros) {
  TMemoryStream s;
  s.SetPosition(4);
  const unsigned char x = 9;
  s.WriteBuffer(&x, 1);
  ASSERT_EQ(s.Size(), 5);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.Memory()[i], 0);
  EXPECT_EQ(s.Memory()[4], 9);
}

TEST(MemoryStream, SetSizeMovesPositionOnlyWhenPastNewEnd) {
  TMemoryStream s;
  Fill(s, 10);
  s.SetPosition(3);
  s.SetSize(5);
  EXPECT_EQ(s.Position(), 3);
  // Position 5 equals the size, so shrinking to 2 pulls it back to the new end.
  s.SetPosition(5);
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2);
  EXPECT_THROW(s.SetSize(-1), EStreamError);
  EXPECT_EQ(s.Size(), 2);
}

TEST(MemoryStream, GrowingPastLimitRaisesOutOfMemory) {
  TMemoryStream s;
  s.SetCapacityLimit(100);
  Fill(s, 100);
  const unsigned char x = 1;
  try {
    s.WriteBuffer(&x, 1);
    FAIL() << "no exception";
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message, "Out of memory while expanding memory stream");
  }
}

TEST(MemoryStream, GrowsGeometricallyUpToItsLimitNotByEachPiece) {
  // Written in 8 KB pieces up to a limit that is no step of the growth: the
  // block grows a logarithmic number of times, the last one to the limit
  // itself, and a write beyond that raises without changing the block.
  TMemoryStream s;
  const int64_t limit = 5'000'000;
  s.SetCapacityLimit(limit);
  const std::string piece(8192, 'p');
  int growths = 0;
  int64_t capacity = s.Capacity();
  // Stops at 610 pieces, 4,997,120 bytes; one more would need 5,005,312 and pass the limit.
  while (s.Size() + 8192 <= limit) {
    s.WriteBuffer(piece.data(), 8192);
    if (s.Capacity() != capacity) ++growths, capacity = s.Capacity();
  }
  EXPECT_EQ(capacity, limit);
  EXPECT_LE(growths, 20);
  EXPECT_THROW(s.WriteBuffer(piece.data(), 8192), EStreamError);
  EXPECT_EQ(s.Capacity(), limit);
  // A reservation is taken as asked, once.
  TMemoryStream r;
  r.SetCapacity(3'000'001);
  EXPECT_EQ(r.Capacity(), 3'000'001);
  // 366 pieces are 2,998,272 bytes, which fit in the reserved 3,000,001, so no growth is due.
  for (int i = 0; i < 366; ++i) r.WriteBuffer(piece.data(), 8192);
  EXPECT_EQ(r.Capacity(), 3'000'001);
}

TEST(Stream, CopyFromMovesPiecesOfAtMost61440Bytes) {
  TCountingStream src;
  Fill(src, 150000);
  src.SetPosition(0);
  TMemoryStream dst;
  EXPECT_EQ(dst.CopyFrom(src, 150000), 150000);
  // Two full pieces move 122,880 bytes and leave 27,120 for the last.
  EXPECT_EQ(src.asks, (std::vector<int64_t>{61440, 61440, 27120}));
  EXPECT_EQ(std::memcmp(src.Memory(), dst.Memory(), 150000), 0);
}

TEST(Stream, CopyFromZeroCopiesWholeSourceFromItsFirstByte) {
  TMemoryStream src, dst;
  Fill(src, 1000);
  // A count of 0 rewinds the source, so the 700 bytes before this position are copied as well.
  src.SetPosition(700);
  dst.CopyFrom(src, 0);
  EXPECT_EQ(dst.Size(), 1000);
  EXPECT_EQ(dst.Position(), 1000);
}

TEST(Stream, CopyFromShortSourceWritesWholePiecesThenRaises) {
  TMemoryStream src, dst;
  Fill(src, 70000);
  src.SetPosition(0);
  EXPECT_THROW(dst.CopyFrom(src, 200000), EReadError);
  // The first piece of 61,440 is written; the 8,560 bytes left cannot fill the second, which
  // raises before any of them is written.
  EXPECT_EQ(dst.Size(), 61440);
}

TEST(Stream, CopyFromOverwritesAtTargetPosition) {
  TMemoryStream src, dst;
  Fill(dst, 10);
  dst.SetPosition(2);
  const unsigned char ab[2] = {0xAA, 0xBB};
  src.WriteBuffer(ab, 2);
  dst.CopyFrom(src, 0);
  EXPECT_EQ(dst.Size(), 10);
  EXPECT_EQ(dst.Memory()[2], 0xAA);
  EXPECT_EQ(dst.Memory()[3], 0xBB);
  EXPECT_EQ(dst.Position(), 4);
}

TEST(InOutError, MessagesFollowTheResultTable) {
  const struct {
    int code;
    const char* text;
  } cases[] = {{2, "File not found"},   {3, "Invalid filename"}, {4, "Too many open files"},
               {5, "File access denied"}, {100, "Read beyond end of file"}, {101, "Disk full"},
               {106, "Invalid numeric input"}, {103, "I/O error 103"}, {183, "I/O error 183"}};
  for (const auto& c : cases) {
    EInOutError e(c.code);
    // Codes without a text of their own, such as 103 and 183, fall back to "I/O error" and the
    // number.
    EXPECT_EQ(e.Message, c.text) << c.code;
    EXPECT_EQ(e.ErrorCode, c.code);
  }
}
