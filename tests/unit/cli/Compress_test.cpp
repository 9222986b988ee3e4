/*
 * Sends patterned data through compress and decompress and compares it with the original, then
 * tries damaged input and wrong command lines. The damaged body is a real one cut in half, so its
 * beginning is still valid.
 */
#include <gtest/gtest.h>

#include <string>

#include "unit/TempDir.h"
#include "unit/cli/PackRunner.h"

namespace {

using testing_support::OneLine;
using testing_support::Pattern;
using testing_support::RunPack;
using testing_support::TTempDir;

TEST(PackCompress, RoundTripsThroughACompressedBody) {
  REQUIRE_PACK_TOOL();
  TTempDir dir;
  // Covers the empty input, a single byte and larger sizes; the same file names are reused and
  // overwritten each round.
  for (size_t size : {0u, 1u, 8192u, 100000u}) {
    SCOPED_TRACE(size);
    dir.Put("in", Pattern(size));
    ASSERT_EQ(RunPack(dir, {"compress", dir.Name("in"), dir.Name("body")}).Exit, 0);
    const std::string body = dir.Get("body");
    ASSERT_GE(body.size(), 4u);
    // The body starts with the uncompressed size as four bytes, lowest first: 100000 is 0x186A0,
    // so it starts A0 86 01 00.
    EXPECT_EQ(body.substr(0, 4), std::string({static_cast<char>(size), static_cast<char>(size >> 8),
                                              static_cast<char>(size >> 16), static_cast<char>(size >> 24)}));
    ASSERT_EQ(RunPack(dir, {"decompress", dir.Name("body"), dir.Name("out")}).Exit, 0);
    EXPECT_EQ(dir.Get("out"), Pattern(size));
  }
}

TEST(PackCompress, DamagedBodyAndBadUsage) {
  REQUIRE_PACK_TOOL();
  TTempDir dir;
  dir.Put("in", Pattern(50000));
  ASSERT_EQ(RunPack(dir, {"compress", dir.Name("in"), dir.Name("body")}).Exit, 0);
  dir.Put("cut", dir.Get("body").substr(0, dir.Get("body").size() / 2));
  auto r = RunPack(dir, {"decompress", dir.Name("cut"), dir.Name("out")});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_TRUE(OneLine(r.Err)) << r.Err;
  EXPECT_NE(r.Err.find("Compressed file is corrupt"), std::string::npos) << r.Err;
  // Nothing wrote "out" before this run, so its absence shows that a failed decompress leaves no
  // partial file.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("out")));

  r = RunPack(dir, {"decompress", dir.Name("missing"), dir.Name("out")});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_TRUE(OneLine(r.Err)) << r.Err;
  for (const char* command : {"compress", "decompress"}) {
    r = RunPack(dir, {command, dir.Name("in")});
    EXPECT_EQ(r.Exit, 2) << command;
    EXPECT_NE(r.Err.find("usage:"), std::string::npos) << command;
    r = RunPack(dir, {command, "--help"});
    EXPECT_EQ(r.Exit, 0) << command;
    // Help that was asked for goes to standard output with exit 0, while the usage after a mistake
    // goes to standard error with exit 2.
    EXPECT_NE(r.Out.find(std::string("zaplata-pack ") + command + " IN OUT"), std::string::npos) << command;
  }
}

}  // namespace
