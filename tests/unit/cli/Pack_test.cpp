#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "rtl/LittleEndian.h"
#include "unit/TempDir.h"
#include "unit/cli/PackRunner.h"

namespace {

using testing_support::OneLine;
using testing_support::Pattern;
using testing_support::RunPack;
using testing_support::TTempDir;

// Just the header fields the start-up reads: 8 sections, the last one's raw data
// 0x6000 bytes at 0x5A800, so the payload starts at 0x60800.
std::string StubImage() {
  // The file ends exactly at the payload offset, 0x5A800 + 0x6000 = 0x60800, so a container
  // appended to it lands where the reader looks.
  std::string image(0x60800, '\0');
  image[0] = 'M', image[1] = 'Z';
  // The explicit length keeps the two zero bytes after "PE", and replacing four bytes with four
  // leaves the image size alone.
  image.replace(0x100, 4, std::string("PE\0\0", 4));
  rtl::StoreLE16(&image[262], 8);
  // In a 32-bit image with its PE header at 0x100 the section table starts at 504. Each entry
  // takes 40 bytes, so the eighth starts at 784, with its raw size at 784 + 16 = 800 and its file
  // offset at 804.
  rtl::StoreLE32(&image[800], 0x6000);
  rtl::StoreLE32(&image[804], 0x5A800);
  return image;
}

// Entry names other than the installer's own, whose content inspect would describe.
TEST(PackContainer, PackInspectExtractRoundTrip) {
  REQUIRE_PACK_TOOL();
  TTempDir dir;
  // The two patterns differ in their second argument, so mixed-up entries would be noticed.
  dir.Put("head.bin", Pattern(1000, 1));
  dir.Put("data.bin", Pattern(70000, 2));
  dir.Put("empty.bin", "");
  ASSERT_EQ(RunPack(dir, {"pack", "-o", dir.Name("c"), "SKIN=" + dir.Name("head.bin"), "PATCH=" + dir.Name("data.bin"),
                          "čeština=" + dir.Name("empty.bin")})
                .Exit,
            0);
  const std::string container = dir.Get("c");
  // Both marks are spaces, and since nothing is compressed or enciphered, the bytes 1 to 8 that
  // open the body can be seen as they are.
  EXPECT_EQ(container.substr(0, 10), std::string("  \1\2\3\4\5\6\7\x08", 10));

  const auto inspect = RunPack(dir, {"inspect", dir.Name("c")});
  EXPECT_EQ(inspect.Exit, 0) << inspect.Err;
  // Lines indented further describe the content of "HEAD" and "DATA".
  std::string listing;
  // Splits the output into lines and drops those indented by four or more spaces. The min covers a
  // last line without a newline: end then equals the size and the loop stops.
  for (size_t at = 0, end; at < inspect.Out.size(); at = end + 1) {
    end = std::min(inspect.Out.find('\n', at), inspect.Out.size());
    if (inspect.Out.compare(at, 4, "    ") != 0) listing += inspect.Out.substr(at, end - at) + "\n";
  }
  // Entries are listed by name and not in the order given to pack, where SKIN came first.
  EXPECT_EQ(listing,
            "bare container\n"
            "compression mark: 0x20 (not compressed)\n"
            "encryption mark: 0x20 (not enciphered)\n"
            "entries: 3\n"
            "  PATCH\t70000\n"
            "  SKIN\t1000\n"
            "  čeština\t0\n");

  // Lookup ignores case, and the next extract shows that this holds for accented letters too.
  ASSERT_EQ(RunPack(dir, {"extract", dir.Name("c"), "skin", dir.Name("out")}).Exit, 0);
  EXPECT_EQ(dir.Get("out"), Pattern(1000, 1));
  ASSERT_EQ(RunPack(dir, {"extract", dir.Name("c"), "ČEŠTINA", dir.Name("out")}).Exit, 0);
  EXPECT_EQ(dir.Get("out"), "");

  // The same container after a stub: located through the section table.
  dir.Put("setup.exe", StubImage() + container);
  const auto installer = RunPack(dir, {"inspect", dir.Name("setup.exe")});
  EXPECT_EQ(installer.Exit, 0) << installer.Err;
  // The offset is the end of the stub's last section, 0x60800, and not a value stored in the file
  // for this purpose.
  EXPECT_EQ(installer.Out.substr(0, installer.Out.find('\n')), "payload offset: 395264 (0x60800)");
  ASSERT_EQ(RunPack(dir, {"extract", dir.Name("setup.exe"), "Patch", dir.Name("out")}).Exit, 0);
  EXPECT_EQ(dir.Get("out"), Pattern(70000, 2));
}

TEST(PackContainer, EncipheredPayloadNeedsItsKey) {
  REQUIRE_PACK_TOOL();
  TTempDir dir;
  dir.Put("head.bin", Pattern(333));
  ASSERT_EQ(RunPack(dir, {"pack", "--key", "heslo", "-o", dir.Name("c"), "HEAD=" + dir.Name("head.bin")}).Exit, 0);
  EXPECT_EQ(dir.Get("c").substr(0, 2), " *");

  const auto noKey = RunPack(dir, {"inspect", dir.Name("c")});
  EXPECT_EQ(noKey.Exit, 1);
  EXPECT_TRUE(OneLine(noKey.Err)) << noKey.Err;
  const auto wrongKey = RunPack(dir, {"extract", dir.Name("c"), "HEAD", dir.Name("out"), "--key", "jiné"});
  EXPECT_EQ(wrongKey.Exit, 1);
  EXPECT_TRUE(OneLine(wrongKey.Err)) << wrongKey.Err;

  // These hex digits are the ASCII codes of "heslo", so the text key and the hex key open the same
  // container. Here and below the key option follows the file names, which is allowed as well.
  const auto inspect = RunPack(dir, {"inspect", dir.Name("c"), "--key-hex", "6865736C6F"});
  EXPECT_EQ(inspect.Exit, 0) << inspect.Err;
  EXPECT_NE(inspect.Out.find("encryption mark: 0x2A (enciphered)\n"), std::string::npos) << inspect.Out;
  ASSERT_EQ(RunPack(dir, {"extract", dir.Name("c"), "HEAD", dir.Name("out"), "--key", "heslo"}).Exit, 0);
  EXPECT_EQ(dir.Get("out"), Pattern(333));
}

TEST(PackContainer, CompressedAndEncipheredRoundTrip) {
  REQUIRE_PACK_TOOL();
  TTempDir dir;
  // 1000 patterned bytes and a long run of one letter make 101000 bytes, most of which compress to
  // almost nothing. That is why the container can be expected to stay under 10000 bytes.
  const std::string data = Pattern(200000, 3).substr(0, 1000) + std::string(100000, 'x');
  dir.Put("data.bin", data);
  ASSERT_EQ(RunPack(dir, {"pack", "--compress", "--key", "heslo", "-o", dir.Name("c"), "DATA=" + dir.Name("data.bin")})
                .Exit,
            0);
  EXPECT_EQ(dir.Get("c").substr(0, 2), "&*");
  EXPECT_LT(dir.Get("c").size(), 10000u);
  const auto inspect = RunPack(dir, {"inspect", "--key", "heslo", dir.Name("c")});
  EXPECT_EQ(inspect.Exit, 0) << inspect.Err;
  EXPECT_NE(inspect.Out.find("compression mark: 0x26 (compressed)\n"), std::string::npos) << inspect.Out;
  EXPECT_NE(inspect.Out.find("  DATA\t101000\n"), std::string::npos) << inspect.Out;
  ASSERT_EQ(RunPack(dir, {"extract", "--key", "heslo", dir.Name("c"), "data", dir.Name("out")}).Exit, 0);
  EXPECT_EQ(dir.Get("out"), data);
}

// A compressed body begins afresh every 2 MiB; inspect says how often, and
// says nothing of it for a body too short to have a point.
TEST(PackContainer, InspectCountsTheRestartPoints) {
  REQUIRE_PACK_TOOL();
  TTempDir dir;
  dir.Put("big", Pattern(5000000, 4));
  dir.Put("small", Pattern(1000, 4));
  for (const auto& [entry, line, json] :
       {std::tuple{"big", "restart points: 2 (", "\"restart_points\": 2,"},
        std::tuple{"small", "", "\"restart_points\": null,"}}) {
    SCOPED_TRACE(entry);
    ASSERT_EQ(RunPack(dir, {"pack", "--compress", "-o", dir.Name("c"), std::string("DATA=") + dir.Name(entry)}).Exit, 0);
    const auto text = RunPack(dir, {"inspect", dir.Name("c")});
    ASSERT_EQ(text.Exit, 0) << text.Err;
    if (*line)
      EXPECT_NE(text.Out.find(std::string("\n") + line), std::string::npos) << text.Out;
    else
      EXPECT_EQ(text.Out.find("restart points"), std::string::npos) << text.Out;
    const auto asJson = RunPack(dir, {"inspect", "--json", dir.Name("c")});
    EXPECT_NE(asJson.Out.find(json), std::string::npos) << asJson.Out;
  }
}

TEST(PackContainer, DamagedInputIsOneLineAndExit1) {
  REQUIRE_PACK_TOOL();
  TTempDir dir;
  dir.Put("entry", Pattern(100));
  ASSERT_EQ(RunPack(dir, {"pack", "-o", dir.Name("c"), "HEAD=" + dir.Name("entry")}).Exit, 0);
  const std::string good = dir.Get("c");
  dir.Put("cut", good.substr(0, good.size() - 1));
  dir.Put("nosig", "  not a collection");
  dir.Put("stubonly.exe", StubImage());
  dir.Put("shortstub.exe", StubImage().substr(0, 700));
  // The stub alone has no bytes left at its payload offset, and the short one ends at 700, before
  // the section fields at 800 and 804. "nosig" has two valid marks but not the bytes 1 to 8 after
  // them.
  const std::vector<std::vector<std::string>> cases = {
      {"inspect", dir.Name("cut")},
      {"inspect", dir.Name("nosig")},
      {"inspect", dir.Name("stubonly.exe")},
      {"inspect", dir.Name("shortstub.exe")},
      {"inspect", dir.Name("missing")},
      {"extract", dir.Name("c"), "DATA", dir.Name("out")},  // no such entry
      {"pack", "-o", dir.Name("out"), "HEAD=" + dir.Name("missing")},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[1]);
    const auto r = RunPack(dir, args);
    EXPECT_EQ(r.Exit, 1);
    EXPECT_TRUE(OneLine(r.Err)) << r.Err;
  }
  // Both the failed extract and the failed pack name this file, so one check at the end covers the
  // two.
  EXPECT_FALSE(dir.Exists("out"));
}

// Takes the skin record that the sample command writes and shows inspect three variants of it:
// whole with three bytes too many, cut inside the last glyph, and cut near its start.
TEST(PackContainer, InspectDescribesTheSkinAsTheInstallerReadsIt) {
  REQUIRE_PACK_TOOL();
  TTempDir dir;
  ASSERT_EQ(RunPack(dir, {"sample", dir.Name("kit"), "--info"}).Exit, 0);
  const std::string head = dir.Get("kit/HEAD");
  const struct {
    const char* name;
    std::string record;
    std::vector<std::string> lines;  // in this order
    // Text that must not appear anywhere in the output, so that a cut record isn't described
    // further than it reaches.
    std::string absent;
  } cases[] = {
      {"whole", head + "xyz",
       {"caption: \"Záplata – ukázka\"", "background: 640 x 320", "info button: \"In&fo\" at 250,240, 140 x 40",
        "buttons: glyphs, with Info", "exit glyph: 140 x 40", "glyphs drawn: transparent",
        "3 bytes after the record"},
       "ends early"},
      // The exit glyph (16,854 bytes) comes last but for the transparency flag; 10 bytes of its header.
      {"cut in a glyph's header", head.substr(0, head.size() - 1 - 16854 + 10),
       {"install glyph: 140 x 40", "exit glyph: at byte", "the installer stops with"}, "ends early"},
      {"cut before the background", head.substr(0, 2), {"skin record:", "the record ends early, at byte 2"},
       "caption"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Put("head", c.record);
    ASSERT_EQ(RunPack(dir, {"pack", "-o", dir.Name("c"), "HEAD=" + dir.Name("head")}).Exit, 0);
    const auto r = RunPack(dir, {"inspect", dir.Name("c")});
    // A damaged skin record is part of the description and not an error, so even the cut records
    // must give exit 0.
    ASSERT_EQ(r.Exit, 0) << r.Err;
    size_t at = 0;
    for (const auto& line : c.lines) {
      // Each search starts where the last one hit, which enforces the listed order. A miss ends
      // the whole test, so npos is not used as a start.
      at = r.Out.find(line, at);
      ASSERT_NE(at, std::string::npos) << line << "\n" << r.Out;
    }
    EXPECT_EQ(r.Out.find(c.absent), std::string::npos) << r.Out;
  }
}

TEST(PackContainer, BadUsageExits2WithUsage) {
  REQUIRE_PACK_TOOL();
  TTempDir dir;
  dir.Put("f", "x");
  const std::string f = dir.Name("f");
  const std::vector<std::vector<std::string>> cases = {
      {"pack", "HEAD=" + f},                        // no -o
      {"pack", "-o", dir.Name("out")},              // no entry
      {"pack", "-o", dir.Name("out"), "HEAD"},      // no =
      {"pack", "-o", dir.Name("out"), "=" + f},     // empty name
      {"pack", "-o", dir.Name("out"), "-o", "x", "A=" + f},
      {"inspect"},
      {"inspect", f, f},
      {"inspect", f, "--key"},
      {"extract", f, "HEAD"},
      {"extract", f, "", dir.Name("out")},
  };
  // No case may get as far as writing: several name "out", and the check after the loop expects it
  // to be missing.
  for (const auto& args : cases) {
    const auto r = RunPack(dir, args);
    EXPECT_EQ(r.Exit, 2) << args[0] << " " << args.size();
    EXPECT_NE(r.Err.find("usage: zaplata-pack " + args[0]), std::string::npos) << r.Err;
  }
  EXPECT_FALSE(dir.Exists("out"));
}

TEST(PackContainer, EverySubcommandHasHelp) {
  REQUIRE_PACK_TOOL();
  TTempDir dir;
  for (const char* command : {"pack", "inspect", "extract", "encrypt", "decrypt"}) {
    const auto r = RunPack(dir, {command, "--help"});
    EXPECT_EQ(r.Exit, 0) << command;
    // Searching backwards from position 0 can only match at the very start, so the help must begin
    // with the usage line.
    EXPECT_EQ(r.Out.rfind(std::string("usage: zaplata-pack ") + command, 0), 0u) << r.Out;
  }
}

}  // namespace
