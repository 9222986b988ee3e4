// The read-ahead stream hands on exactly the bytes its inner stream gives, in
// order, and an inner failure at exactly the byte where it happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "container/CorruptFile.h"
#include "container/ReadAhead.h"
#include "rtl/Exception.h"

namespace {

using container::ECorruptFile;
using container::TReadAheadStream;

unsigned char ByteAt(int64_t i) { return static_cast<unsigned char>(i * 131 + (i >> 9)); }

// size bytes of a pattern; a read that reaches failAt delivers the bytes
// before it, moves its position after them and raises ECorruptFile, as the
// decoder's stream does.
class TPatternSource : public rtl::TStream {
 public:
  TPatternSource(int64_t size, int64_t failAt = -1) : size_(size), failAt_(failAt) {}
  int64_t Read(void* buffer, int64_t count) override {
    int64_t n = std::min(count, size_ - position_);
    const bool fails = failAt_ >= 0 && position_ + n > failAt_;
    if (fails) n = failAt_ - position_;
    for (int64_t i = 0; i < n; ++i) static_cast<unsigned char*>(buffer)[i] = ByteAt(position_ + i);
    position_ += n;
    ++reads;
    if (fails) throw ECorruptFile("Compressed file is corrupt");
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
    position_ = (origin == rtl::soFromBeginning ? 0 : origin == rtl::soFromCurrent ? position_ : size_) + offset;
    return position_;
  }
  int64_t Size() override { return size_; }
  void SetSize(int64_t) override {}
  int reads = 0;

 private:
  int64_t size_, failAt_;
  int64_t position_ = 0;
};

// Reads in uneven pieces until the end; returns the bytes that differ from the pattern.
int64_t ReadChecked(rtl::TStream& s, int64_t& total) {
  const int64_t pieces[] = {1, 4093, 300000, 7, 65536};
  std::string piece;
  int64_t wrong = 0;
  for (size_t i = 0;; ++i) {
    piece.assign(static_cast<size_t>(pieces[i % 5]), '\0');
    const int64_t n = s.Read(piece.data(), static_cast<int64_t>(piece.size()));
    for (int64_t k = 0; k < n; ++k) wrong += static_cast<unsigned char>(piece[static_cast<size_t>(k)]) != ByteAt(total + k);
    total += n;
    if (n == 0) return wrong;
  }
}

TEST(ReadAhead, HandsOnEveryByteInOrder) {
  for (const int64_t size : {int64_t{0}, int64_t{1}, int64_t{256 * 1024}, int64_t{3 * 1024 * 1024 + 17}}) {
    TPatternSource inner(size);
    TReadAheadStream ahead(inner);
    EXPECT_EQ(ahead.Size(), size);
    int64_t total = 0;
    EXPECT_EQ(ReadChecked(ahead, total), 0) << size;
    EXPECT_EQ(total, size);
    EXPECT_EQ(ahead.Position(), size);
    EXPECT_EQ(ahead.Read(nullptr, 0), 0);
  }
}

TEST(ReadAhead, StartsAtTheInnerPosition) {
  TPatternSource inner(1000);
  inner.SetPosition(600);
  TReadAheadStream ahead(inner);
  EXPECT_EQ(ahead.Position(), 600);
  unsigned char b[500];
  EXPECT_EQ(ahead.Read(b, sizeof b), 400);
  EXPECT_EQ(b[0], ByteAt(600));
  EXPECT_EQ(b[399], ByteAt(999));
}

TEST(ReadAhead, FailureComesAfterTheBytesBeforeIt) {
  for (const int64_t failAt : {int64_t{0}, int64_t{5}, int64_t{256 * 1024}, int64_t{700001}}) {
    TPatternSource inner(2 * 1024 * 1024, failAt);
    TReadAheadStream ahead(inner);
    std::string buffer(static_cast<size_t>(failAt + 10), '\0');
    // One read across the fault: the bytes before it land, then the exception.
    EXPECT_THROW(ahead.Read(buffer.data(), failAt + 10), ECorruptFile) << failAt;
    EXPECT_EQ(ahead.Position(), failAt);
    bool same = true;
    for (int64_t i = 0; i < failAt; ++i) same = same && static_cast<unsigned char>(buffer[static_cast<size_t>(i)]) == ByteAt(i);
    EXPECT_TRUE(same) << failAt;
    EXPECT_THROW(ahead.Read(buffer.data(), 1), ECorruptFile) << failAt;
  }
}

TEST(ReadAhead, ReadsBeforeTheFaultSucceed) {
  TPatternSource inner(1 << 20, 300000);
  TReadAheadStream ahead(inner);
  std::string buffer(300000, '\0');
  EXPECT_EQ(ahead.Read(buffer.data(), 300000), 300000);
  EXPECT_THROW(ahead.Read(buffer.data(), 1), ECorruptFile);
}

TEST(ReadAhead, GoingAwayEarlyStopsTheReading) {
  TPatternSource inner(int64_t{1} << 40);
  {
    TReadAheadStream ahead(inner);
    unsigned char b[10];
    EXPECT_EQ(ahead.Read(b, sizeof b), 10);
  }
  // Only a few slots ahead were read, not the terabyte.
  EXPECT_LT(inner.reads, 16);
}

TEST(ReadAhead, PiecesInPlaceFollowReadsAndLeaveRoomInFront) {
  TPatternSource inner(1000000);
  TReadAheadStream ahead(inner);
  unsigned char b[5];
  EXPECT_EQ(ahead.Read(b, sizeof b), 5);
  int64_t total = 5, wrong = 0;
  for (;;) {
    unsigned char* piece = nullptr;
    const int64_t n = ahead.NextPiece(piece);
    if (n == 0) break;
    // The room in front is the caller's: writing it spoils nothing handed on later.
    std::memset(piece - TReadAheadStream::PieceFront, 0xEE, TReadAheadStream::PieceFront);
    for (int64_t k = 0; k < n; ++k) wrong += piece[k] != ByteAt(total + k);
    total += n;
    EXPECT_EQ(ahead.Position(), total);
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(total, 1000000);
  EXPECT_EQ(ahead.Read(b, 1), 0);
}

TEST(ReadAhead, SeeksForwardOnly) {
  TPatternSource inner(100000);
  TReadAheadStream ahead(inner);
  EXPECT_EQ(ahead.Seek(70000, rtl::soFromBeginning), 70000);
  unsigned char b;
  EXPECT_EQ(ahead.Read(&b, 1), 1);
  EXPECT_EQ(b, ByteAt(70000));
  EXPECT_EQ(ahead.Seek(0, rtl::soFromEnd), 100000);
  EXPECT_THROW(ahead.Seek(5, rtl::soFromBeginning), rtl::EStreamError);
  EXPECT_THROW(ahead.Write(&b, 1), rtl::EStreamError);
}

}  // namespace
