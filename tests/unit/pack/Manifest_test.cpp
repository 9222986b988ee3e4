/*
 * Checks how manifest text becomes a TManifest: captions and key turned into Windows-1250, bitmaps
 * read and checked, paths set against a base directory, and defaults filled in. The fixture writes
 * real bitmap files into a temporary directory, and the tests parse one full manifest, a sparse
 * one, or the full one with a single mistake edited in. Refusals are compared by message text,
 * including the line number, so the manifest text and the expected messages have to change
 * together.
 */
#include "pack/Manifest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "pack/BitmapWriter.h"
#include "pack/BuildError.h"
#include "rtl/LittleEndian.h"
#include "unit/TempDir.h"

using testing_support::TTempDir;

namespace {

pack::TBitmapFormat Format(uint16_t bits, uint32_t headerSize = 40) {
  pack::TBitmapFormat format;
  format.BitsPerPixel = bits;
  format.HeaderSize = headerSize;
  return format;
}

std::vector<uint8_t> Bitmap(int32_t width, int32_t height, const pack::TBitmapFormat& format = {}) {
  pack::TCanvas canvas(width, height, 0x336699);
  canvas.FillRect(0, 0, width / 2, height, 0xFFFFFF);
  return pack::BitmapFile(canvas, format);
}

const char* const FullManifest = R"(
[window]
caption = "Oprava hry – verze 1.1"
background = "art/pozadí.bmp"
transparent_glyphs = true

[location]
registry = 'SOFTWARE\Firma\Hra\Cesta'

[install]
caption = "I&nstalovat"
rect = [36, 215, 65, 21]
glyph = "art/install.bmp"

[exit]
caption = "&Konec"
rect = [513, 214, 65, -21]
glyph = "art/exit.bmp"

[info]
caption = "Čti mě"
rect = [1, 2, 3, 4]
glyph = "art/info.bmp"

[patch]
old = "game/1.0"
new = "../1.1"
favour = "install"
key = "tajný klíč"
)";

class Manifest : public ::testing::Test {
 protected:
  // The bitmaps differ in size, and the last two in depth, so a glyph stored in the wrong field
  // shows up. The tree game/1.0 is not created, since parsing has to accept a manifest without
  // looking for it.
  void SetUp() override {
    std::filesystem::create_directories(Dir.Path("art"));
    Put("art/pozadí.bmp", Bitmap(64, 32));
    Put("art/install.bmp", Bitmap(20, 10));
    Put("art/exit.bmp", Bitmap(21, 11, Format(8)));
    Put("art/info.bmp", Bitmap(22, 12, Format(4, 12)));
  }
  void Put(const std::string& relative, const std::vector<uint8_t>& bytes) const {
    // Going through std::u8string makes the path read the bytes as UTF-8, which the í in
    // pozadí.bmp needs where the native narrow encoding is another one. The temporary stream
    // closes at the end of the statement, so the file is complete before a test parses.
    std::ofstream(Dir.Root / std::u8string(relative.begin(), relative.end()), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // The text comes straight from memory: m.toml is just the name that messages carry, and Dir.Root
  // is the base for relative paths.
  pack::TManifest Parse(const std::string& text) const { return pack::ParseManifest(text, Dir.Root, "m.toml"); }
  // The message the manifest is refused with, or "accepted".
  std::string Refusal(const std::string& text) const {
    // An exception of another type is not caught here and fails the test.
    try {
      Parse(text);
    } catch (const pack::EBuildError& e) {
      return e.what();
    }
    return "accepted";
  }

  TTempDir Dir;
};

TEST_F(Manifest, EveryFieldReachesTheSkinInWindows1250) {
  const pack::TManifest m = Parse(FullManifest);
  const pack::TSkin& s = m.Skin;
  EXPECT_EQ(s.LocationMode, 0);
  // The en dash is the single byte 0x96 in Windows-1250, where UTF-8 takes three bytes.
  EXPECT_EQ(s.Caption, "Oprava hry \x96 verze 1.1");
  EXPECT_EQ(s.GameLocation, "SOFTWARE\\Firma\\Hra\\Cesta");
  EXPECT_EQ(s.Background, Bitmap(64, 32));
  EXPECT_EQ(s.HasInfoButton, 1);
  EXPECT_EQ(s.GraphicButtons, 1);
  EXPECT_EQ(s.TransparentGlyphs, 1);
  EXPECT_EQ(s.Install.Caption, "I&nstalovat");
  EXPECT_EQ((std::vector<int32_t>{s.Install.Left, s.Install.Top, s.Install.Width, s.Install.Height}),
            (std::vector<int32_t>{36, 215, 65, 21}));
  // A negative height is passed on as it stands, neither refused nor turned positive.
  EXPECT_EQ(s.Exit.Height, -21);
  EXPECT_EQ(s.Info.Caption, "\xC8ti m\xEC");
  EXPECT_EQ(s.InstallGlyph, Bitmap(20, 10));
  EXPECT_EQ(s.ExitGlyph, Bitmap(21, 11, Format(8)));
  EXPECT_EQ(s.InfoGlyph, Bitmap(22, 12, Format(4, 12)));
  EXPECT_EQ(m.OldTree, Dir.Root / "game/1.0");
  // Paths compare by their text, so this also requires that the .. is kept and not resolved.
  EXPECT_EQ(m.NewTree, Dir.Root / "../1.1");
  // The full manifest sets neither compress nor delete_removed, so this and the DeleteRemoved
  // check below pin their defaults.
  EXPECT_TRUE(m.Compress);
  EXPECT_EQ(m.Key, "tajn\xFD kl\xED\xE8");
  EXPECT_FALSE(m.DeleteRemoved);
  EXPECT_EQ(m.Favour, pack::TPatchFavour::LightestInstall);
}

TEST_F(Manifest, DialogModeTextButtonsAndAReadyScript) {
  const pack::TManifest m = Parse(R"(
[window]
caption = ""
background = "art/pozadí.bmp"
[location]
directory = 'C:\Hry\Hra'
[install]
caption = "&Instalovat"
rect = [0, 0, 75, 25]
[exit]
caption = "&Konec"
rect = [0, 30, 75, 25]
[patch]
old = "v1"
new = "v2"
script = "patch.dat"
compress = false
delete_removed = true
)");
  // A directory gives mode 1 where a registry value gives 0. The info button and the graphic
  // buttons have no switch of their own: leaving out the [info] table and the glyphs turns them
  // off.
  EXPECT_EQ(m.Skin.LocationMode, 1);
  EXPECT_EQ(m.Skin.GameLocation, "C:\\Hry\\Hra");
  EXPECT_EQ(m.Skin.HasInfoButton, 0);
  EXPECT_EQ(m.Skin.GraphicButtons, 0);
  EXPECT_TRUE(m.Skin.InstallGlyph.empty());
  EXPECT_EQ(m.ScriptFile, Dir.Root / "patch.dat");
  EXPECT_EQ(m.OldTree, Dir.Root / "v1");
  EXPECT_TRUE(m.DeleteRemoved);
  EXPECT_FALSE(m.Compress);
  EXPECT_FALSE(m.Key);
  EXPECT_EQ(m.Favour, pack::TPatchFavour::SmallestDownload) << "the smallest download unless asked";
}

TEST_F(Manifest, MistakesAreNamedWithFieldLineAndReason) {
  // Each case changes the full manifest: replaces one line (or adds text).
  struct {
    const char* name;
    // The first place where from occurs is replaced by to, so from has to match the manifest
    // exactly. The message is a part of the expected text, which lets a case leave out the line
    // number or wording that comes from the TOML parser.
    std::string from, to;
    const char* message;
  } const cases[] = {
      {"missing field", "caption = \"I&nstalovat\"\n", "", "m.toml:10: install.caption is missing"},
      {"missing table", "[exit]\ncaption = \"&Konec\"\nrect = [513, 214, 65, -21]\nglyph = \"art/exit.bmp\"\n", "",
       "the table [exit] is missing"},
      {"untranslatable character", "caption = \"&Konec\"", "caption = \"&Konec ★\"",
       "m.toml:16: exit.caption: the character '★' (U+2605) has no Windows-1250 form"},
      {"unknown key", "transparent_glyphs = true", "transparent_glyph = true",
       "m.toml:5: unknown key window.transparent_glyph"},
      {"wrong type", "rect = [1, 2, 3, 4]", "rect = [1, 2, 3]", "m.toml:22: info.rect must be [left, top, width, height]"},
      {"out of range", "rect = [1, 2, 3, 4]", "rect = [1, 2, 3, 4294967296]", "info.rect must be"},
      {"not a flag", "transparent_glyphs = true", "transparent_glyphs = 1", "window.transparent_glyphs must be true or false"},
      {"missing bitmap", "art/exit.bmp", "art/nothing.bmp", "exit.glyph: cannot open"},
      {"glyphs go together", "glyph = \"art/exit.bmp\"\n", "", "install.glyph is alone: install.glyph and exit.glyph go together"},
      {"info glyph needed", "glyph = \"art/info.bmp\"\n", "", "info.glyph is missing"},
      {"both locations", "registry = 'SOFTWARE\\Firma\\Hra\\Cesta'",
       "registry = 'SOFTWARE\\Firma\\Hra\\Cesta'\ndirectory = 'C:\\Hra'", "exactly one of registry"},
      {"registry without a value name", "'SOFTWARE\\Firma\\Hra\\Cesta'", "'Cesta'", "must be KEY\\PATH\\ValueName"},
      {"registry with its root", "'SOFTWARE\\Firma\\Hra\\Cesta'", "'HKEY_LOCAL_MACHINE\\SOFTWARE\\Hra\\Cesta'",
       "leave out 'HKEY_LOCAL_MACHINE\\'"},
      {"a script without the trees it is proved on", "old = \"game/1.0\"\n", "script = \"p.dat\"\n",
       "m.toml:25: patch.old is missing"},
      {"delete_removed not a flag", "key = ", "delete_removed = \"yes\"\nkey = ", "patch.delete_removed must be true or false"},
      {"half a pair of trees", "old = \"game/1.0\"\n", "", "m.toml:25: patch.old is missing"},
      {"unknown favour", "favour = \"install\"", "favour = \"size\"", "m.toml:28: patch.favour must be \"download\""},
      {"empty key", "key = \"tajný klíč\"", "key = \"\"", "patch.key is empty"},
      {"not TOML", "[patch]", "[patch", "m.toml:25: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = FullManifest;
    const size_t at = text.find(c.from);
    // Stops a case whose from no longer occurs in the manifest, before replace would throw on the
    // missing position.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    const std::string message = Refusal(text);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

TEST_F(Manifest, BitmapsMustBeOnesTheInstallerLoadsInPlace) {
  // The pixels normally start at byte 54, after 14 bytes of file header and 40 of bitmap header.
  // Four more bytes go in there, and the offset field at byte 10 is set to 58 to agree, so the gap
  // itself is the one thing to refuse.
  std::vector<uint8_t> gap = Bitmap(20, 10);
  gap.insert(gap.begin() + 54, 4, 0);
  rtl::StoreLE32(&gap[10], 58);
  std::vector<uint8_t> cut = Bitmap(20, 10);
  cut.resize(cut.size() - 30);
  std::vector<uint8_t> tail = Bitmap(20, 10);
  tail.insert(tail.end(), 7, 'x');
  const std::vector<uint8_t> plain = Bitmap(20, 10);
  // Takes a generic lambda so that a case can change one field of the format and leave the rest at
  // its defaults.
  auto with = [](uint16_t bits, auto change) {
    pack::TBitmapFormat format = Format(bits);
    change(format);
    return Bitmap(20, 10, format);
  };
  struct {
    const char* name;
    std::vector<uint8_t> file;
    const char* message;  // nullptr: accepted
  } const cases[] = {
      {"run-length encoded", with(8, [](auto& f) { f.Compression = 1; }), "run-length encoded"},
      {"unknown depth", Bitmap(20, 10, Format(2)), "cannot load this bitmap (2 bits per pixel"},
      {"two planes", with(24, [](auto& f) { f.Planes = 2; }), "cannot load this bitmap"},
      {"no pixels", Bitmap(0, 10), "has no pixels"},
      {"not a bitmap", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'}, "not a Windows bitmap"},
      {"gap before the pixels", gap, "pixels begin at byte 58, not right after the colour table at byte 54"},
      {"cut short", cut, "describes more pixel bytes than the file holds"},
      {"header cut short", std::vector<uint8_t>(plain.begin(), plain.begin() + 30), "cut short"},
      {"bytes after the pixels", tail, nullptr},
      {"bit fields", with(32, [](auto& f) { f.BitFields = true; }), nullptr},
      {"top-down, 1 bit", with(1, [](auto& f) { f.TopDown = true; }), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const std::vector<uint8_t> used = pack::CheckedBitmap(c.file, "x.bmp");
      // Getting here means the bitmap was accepted, which is a failure for a case that expects a
      // message.
      EXPECT_EQ(c.message, nullptr) << "accepted";
      // Byte 2 of the file holds its size as the header states it. For the case with 7 bytes added
      // at the end, the result therefore has to be shorter than the input.
      EXPECT_EQ(used.size(), rtl::LoadLE32(&c.file[2])) << "the bytes the loader reads";
    } catch (const pack::EBuildError& e) {
      ASSERT_NE(c.message, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // In a manifest the message names the field and the file.
  Put("art/exit.bmp", with(8, [](auto& f) { f.Compression = 1; }));
  const std::string message = Refusal(FullManifest);
  EXPECT_NE(message.find("exit.glyph '"), std::string::npos) << message;
  EXPECT_NE(message.find("exit.bmp': the bitmap is compressed"), std::string::npos) << message;
}

TEST_F(Manifest, LoadManifestTakesPathsFromItsDirectory) {
  Put("kit.toml", std::vector<uint8_t>(FullManifest, FullManifest + std::strlen(FullManifest)));
  // No base directory is passed here, so the relative paths have to be taken from where kit.toml
  // lies.
  const pack::TManifest m = pack::LoadManifest(Dir.Path("kit.toml"));
  EXPECT_EQ(m.OldTree, Dir.Root / "game/1.0");
  try {
    pack::LoadManifest(Dir.Path("none.toml"));
    // Without this the test would pass silently if a missing manifest raised no error.
    ADD_FAILURE();
  } catch (const pack::EBuildError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot open the manifest"), std::string::npos);
  }
}

}  // namespace
