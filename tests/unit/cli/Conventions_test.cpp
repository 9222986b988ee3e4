// What every command of zaplata-pack shares: --version, -q/-v, inspect --json.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "pack/ContainerWriter.h"
#include "unit/cli/PackRunner.h"

using testing_support::RunPack;
using testing_support::TTempDir;

namespace {

TEST(Conventions, VersionNamesTheToolItsVersionAndItsSystem) {
  REQUIRE_PACK_TOOL();
  TTempDir dir;
  const auto r = RunPack(dir, {"--version"});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_TRUE(std::regex_match(r.Out, std::regex("zaplata-pack [0-9]+\\.[0-9]+\\.[0-9]+ \\(\\w+ \\w+\\)\n"))) << r.Out;
}

TEST(Conventions, QuietAndVerboseExcludeEachOther) {
  REQUIRE_PACK_TOOL();
  TTempDir dir;
  const auto r = RunPack(dir, {"inspect", "-q", "--verbose", dir.Name("none")});
  EXPECT_EQ(r.Exit, 2);
  EXPECT_NE(r.Err.find("-q and -v exclude each other"), std::string::npos) << r.Err;
}

TEST(Conventions, InspectJsonGivesTheMarksAndEveryEntry) {
  REQUIRE_PACK_TOOL();
  TTempDir dir;
  rtl::TMemoryStream out;
  pack::TContainerOptions options;
  options.Compress = true;
  // "Škoda" in Windows-1250, and a name a JSON string must escape.
  pack::WriteContainer(out, {{"\x8A" "koda", "abc"}, {"a\"b", ""}}, options);
  dir.Put("c.bin", std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size())));
  const auto r = RunPack(dir, {"inspect", "--json", dir.Name("c.bin")});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "{\"file\": \"" + dir.Name("c.bin") +
                       "\", \"installer\": false, \"payload_offset\": null,\n"
                       " \"compression_mark\": 38, \"compressed\": true, \"encryption_mark\": 32, \"enciphered\": false,\n"
                       " \"entries\": [\n"
                       "  {\"name\": \"a\\\"b\", \"size\": 0},\n"
                       "  {\"name\": \"\xC5\xA0koda\", \"size\": 3}]}\n");
}

}  // namespace
