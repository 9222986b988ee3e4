// What every command of zaplata-pack shares: --version, -q/-v, inspect --json.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "pack/ContainerWriter.h"
#include "pack/ScriptWriter.h"
#include "unit/cli/PackRunner.h"

using testing_support::RunPack;
using testing_support::TTempDir;

namespace {

// regex_match must cover the whole output, so any extra line fails it. A line such as
// "zaplata-pack 1.2.3 (Linux x86_64)" fits; a hyphen in either word in the brackets would not, as
// \w excludes it.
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
  // The file doesn't exist, yet the exit code must be 2: the clash of options counts before the
  // input is looked at. One option is given short and one long, so both spellings are covered.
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
  rtl::TMemoryStream script;
  pack::TScriptWriter writer(script);
  writer.File("\\f", 3, 1);
  writer.Copy(0, 2);
  writer.Append("x");
  writer.Other(-7);
  writer.Finish();
  const std::string data(reinterpret_cast<const char*>(script.Memory()), static_cast<size_t>(script.Size()));
  pack::WriteContainer(out, {{"\x8A" "koda", "abc"}, {"a\"b", ""}, {"DATA", data}}, options);
  dir.Put("c.bin", std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size())));
  const auto r = RunPack(dir, {"inspect", "--json", dir.Name("c.bin")});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "{\"file\": \"" + dir.Name("c.bin") +
                       "\", \"installer\": false, \"payload_offset\": null,\n"
                       " \"compression_mark\": 38, \"compressed\": true, \"encryption_mark\": 32, \"enciphered\": false, \"restart_points\": null,\n"
                       " \"entries\": [\n"
                       "  {\"name\": \"a\\\"b\", \"size\": 0},\n"
                       "  {\"name\": \"DATA\", \"size\": " + std::to_string(data.size()) + ",\n"
                       "   \"script\": {\"copy_total\": 2, \"copy_sum\": 2, \"records\": {\"file\": 1, \"write\": 0, "
                       "\"append\": 1, \"copy\": 1, \"other\": 1}, \"damaged\": null}},\n"
                       "  {\"name\": \"\xC5\xA0koda\", \"size\": 3}]}\n");
}

}  // namespace
