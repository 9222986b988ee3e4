/*
 * Checks that JoinCopies merges copies from one source when the second resumes where the first
 * would have arrived, and returns the bytes in between as overwrites. A table gives piece lists
 * over one pair of old and new contents, with the expected list and writes. JoinCopies rewrites
 * the list in place and reads both contents through callbacks made by From.
 */
#include "pack/JoinedCopies.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using pack::build::JoinCopies;
using pack::build::NoSource;
using pack::build::TOverwrite;
using pack::build::TPiece;
using pack::build::TReadBytes;

// The reader keeps a reference, so the string must outlive it. A range past the end fails the test
// and copies nothing; widening to size_t keeps the sum from wrapping.
TReadBytes From(const std::string& s) {
  return [&s](uint32_t offset, uint32_t length, unsigned char* into) {
    ASSERT_LE(size_t{offset} + length, s.size());
    std::memcpy(into, s.data() + offset, length);
  };
}

// A copy's Offset lies in its source, a NoSource piece's in the new file, as does a write's. After
// is an index into Joined, not Pieces.
struct TJoinCase {
  const char* Name;
  std::vector<TPiece> Pieces;
  std::vector<TPiece> Joined;
  std::vector<TOverwrite> Writes;
};

TEST(JoinedCopies, CopiesResumingAfterASubstitutionBecomeOneCopyAndItsWrites) {
  // The old file: 300 bytes. The new one, 100 bytes on: old [0, 100), "X",
  // old [101, 200), then bytes of its own ("Y", "AB?CD" against the old
  // "ab?cd" at 200, 40 bytes unlike the old ones).
  std::string old(300, '\0'), now;
  for (size_t k = 0; k < old.size(); ++k) old[k] = static_cast<char>('a' + k % 26);
  const std::string lead(100, '-');
  now = lead + old.substr(0, 100) + "X" + old.substr(101, 99);
  const uint32_t substituted = 200;  // where "X" lies in the new file
  // old[200, 205) is "stuvw", so five becomes "ABuCD": the equal byte in the middle is still
  // covered by one write of 5.
  std::string five = old.substr(200, 5);
  five[0] = 'A', five[1] = 'B', five[3] = 'C', five[4] = 'D';
  now += five + old.substr(205, 45) + std::string(40, '#') + old.substr(290, 10);
  const int s = 0;  // the backup
  // Joined copies must line up: 205 + 45 + 40 = 290, where the next copy starts, giving length 45
  // + 40 + 10 = 95. In the insertion case 0 + 100 + 1 is 101, not 100, so nothing joins.
  const TJoinCase cases[] = {
      {"one byte substituted",
       {{s, 0, 100}, {NoSource, 200, 1}, {s, 101, 99}},
       {{s, 0, 200}},
       {{0, substituted, 1}}},
      {"differing bytes close together are written at once, a chain of them joined",
       {{NoSource, 0, 100}, {s, 0, 100}, {NoSource, 200, 1}, {s, 101, 99}, {NoSource, 300, 5}, {s, 205, 45}},
       {{NoSource, 0, 100}, {s, 0, 250}},
       {{1, substituted, 1}, {1, 300, 5}}},
      {"an insertion: the second copy resumes elsewhere",
       {{s, 0, 100}, {NoSource, 200, 1}, {s, 100, 99}},
       {{s, 0, 100}, {NoSource, 200, 1}, {s, 100, 99}},
       {}},
      {"bytes all unlike the old ones: one write in place of an append and a copy",
       {{s, 205, 45}, {NoSource, 350, 40}, {s, 290, 10}},
       {{s, 205, 95}},
       {{0, 350, 40}}},
      {"another source",
       {{s, 0, 100}, {NoSource, 200, 1}, {s + 1, 101, 99}},
       {{s, 0, 100}, {NoSource, 200, 1}, {s + 1, 101, 99}},
       {}},
      {"a staged copy",
       {{s, 0, 100}, {NoSource, 200, 1}, {s, 101, 99, true}},
       {{s, 0, 100}, {NoSource, 200, 1}, {s, 101, 99, true}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TPiece> pieces = c.Pieces;
    const std::vector<TOverwrite> writes = JoinCopies(pieces, From(now), From(old), 0.5);
    // The sizes must match before the loop indexes both lists; a mismatch ends the test, later
    // cases included.
    ASSERT_EQ(pieces.size(), c.Joined.size());
    for (size_t k = 0; k < pieces.size(); ++k) {
      EXPECT_EQ(pieces[k].Source, c.Joined[k].Source) << k;
      EXPECT_EQ(pieces[k].Offset, c.Joined[k].Offset) << k;
      EXPECT_EQ(pieces[k].Length, c.Joined[k].Length) << k;
    }
    ASSERT_EQ(writes.size(), c.Writes.size());
    for (size_t k = 0; k < writes.size(); ++k) {
      EXPECT_EQ(writes[k].After, c.Writes[k].After) << k;
      EXPECT_EQ(writes[k].Offset, c.Writes[k].Offset) << k;
      EXPECT_EQ(writes[k].Length, c.Writes[k].Length) << k;
    }
  }
}

}  // namespace
