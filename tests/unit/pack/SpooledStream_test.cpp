#include "pack/SpooledStream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "unit/TempDir.h"

namespace {

using testing_support::TTempDir;

// The writes a script writer makes: small fields, a piece larger than the
// buffer, the position asked for, the first field filled in at the end.
void WriteLikeAScript(rtl::TStream& s) {
  const std::string big(3 << 20, 'x');
  s.WriteBuffer("\0\0\0\0", 4);
  for (int i = 0; i < 100000; ++i) s.WriteBuffer(&i, 2);
  s.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
  const int64_t end = s.Position();
  s.WriteBuffer("tail", 4);
  s.SetPosition(0);
  s.WriteBuffer("CT32", 4);
  s.SetPosition(end + 4);
  s.WriteBuffer("more", 4);
  s.Seek(-8, rtl::soFromCurrent);
  s.WriteBuffer("TAIL", 4);
}

std::string Bytes(rtl::TMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

TEST(SpooledStream, GivesBackWhatAMemoryStreamHoldsAndLeavesNoFile) {
  TTempDir dir;
  rtl::TMemoryStream expected, got;
  WriteLikeAScript(expected);
  {
    pack::TSpooledStream spool(dir.Root);
    WriteLikeAScript(spool);
    EXPECT_EQ(spool.Position(), expected.Position());
    EXPECT_EQ(spool.Size(), expected.Size());
    spool.ReadAll(got);
    EXPECT_FALSE(std::filesystem::is_empty(dir.Root));
  }
  EXPECT_EQ(Bytes(got), Bytes(expected));
  EXPECT_EQ(got.Capacity(), got.Size());
  EXPECT_TRUE(std::filesystem::is_empty(dir.Root));
}

}  // namespace
