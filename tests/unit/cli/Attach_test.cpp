/*
 * Drives the attach command through RunPack on files in a temporary directory, then checks the
 * exit code, the error text and the output file. The first test proves that the output is the two
 * inputs joined with nothing between them. The second feeds unfit stubs and then an incomplete
 * command line, which must fail with different exit codes.
 */
#include <gtest/gtest.h>

#include <string>

#include "rtl/LittleEndian.h"
#include "unit/PeImage.h"
#include "unit/TempDir.h"
#include "unit/cli/PackRunner.h"

namespace {

using testing_support::RunPack;
using testing_support::TTempDir;

std::string Str(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Attach, WritesTheStubFollowedByTheContainer) {
  REQUIRE_PACK_TOOL();
  TTempDir dir;
  const std::string stub = Str(testing_support::MinimalPeImage());
  dir.Put("stub.exe", stub);
  dir.Put("payload.bin", "& container bytes");
  const auto r = RunPack(dir, {"attach", dir.Name("stub.exe"), dir.Name("payload.bin"), "-o", dir.Name("setup.exe")});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(dir.Get("setup.exe"), stub + "& container bytes");
}

TEST(Attach, RefusesAStubThePayloadCouldNotBeFoundBehind) {
  REQUIRE_PACK_TOOL();
  TTempDir dir;
  std::vector<uint8_t> ldLayout = testing_support::MinimalPeImage();
  // The field at 0x3C is e_lfanew. It is the only change to an otherwise good image, so the
  // refusal can have no other cause.
  rtl::StoreLE32(&ldLayout[0x3C], 0x80);
  struct {
    const char* Name;
    std::string Stub;
    const char* Problem;
  } const cases[] = {
      {"headers where GNU ld puts them", Str(ldLayout), "e_lfanew is 0x80, not 0x100"},
      {"an installer already", Str(testing_support::MinimalPeImage()) + "&  payload",
       "10 bytes follow the last section's data"},
      {"no executable", "just text", "not a Windows executable"},
  };
  dir.Put("payload.bin", "& container bytes");
  // The cases share one directory, so a setup.exe left behind by one would also fail the checks of
  // those after it.
  for (const auto& c : cases) {
    dir.Put("stub.exe", c.Stub);
    const auto r =
        RunPack(dir, {"attach", dir.Name("stub.exe"), dir.Name("payload.bin"), "-o", dir.Name("setup.exe")});
    EXPECT_EQ(r.Exit, 1) << c.Name;
    EXPECT_TRUE(testing_support::OneLine(r.Err)) << c.Name << ": " << r.Err;
    EXPECT_NE(r.Err.find("cannot carry a payload: " + std::string(c.Problem)), std::string::npos)
        << c.Name << ": " << r.Err;
    EXPECT_FALSE(dir.Exists("setup.exe")) << c.Name;
  }
  // Without -o the command line itself is wrong, which gives exit 2 and the usage text instead of
  // exit 1.
  const auto usage = RunPack(dir, {"attach", dir.Name("stub.exe"), dir.Name("payload.bin")});
  EXPECT_EQ(usage.Exit, 2);
  EXPECT_NE(usage.Err.find("usage: zaplata-pack attach STUB CONTAINER -o OUT"), std::string::npos) << usage.Err;
}

}  // namespace
