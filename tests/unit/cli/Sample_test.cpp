/*
 * Runs the tool's sample command into a temporary directory and checks the kit it leaves there.
 * Sample runs the tool and returns its exit code; TRecord then walks the skin record in kit/HEAD
 * from front to back, so the expectations must stand in the order of the fields. The last test
 * compares the two game trees, kit/old and kit/new, instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtl/LittleEndian.h"
#include "rtl/Streams.h"
#include "image/Bitmap.h"
#include "unit/TempDir.h"
#include "unit/cli/PackRunner.h"

namespace {

using testing_support::TTempDir;

// The command and the kit directory go in front of the given options, so a caller passes just what
// it varies.
int Sample(const TTempDir& dir, std::vector<std::string> options = {}) {
  options.insert(options.begin(), {"sample", dir.Name("kit")});
  const auto r = testing_support::RunPack(dir, options);
  EXPECT_TRUE(r.Exit == 0 || !r.Err.empty()) << "a failure says why";
  return r.Exit;
}

// Reads the skin record field by field, as the installer does.
class TRecord {
 public:
  // Writing leaves the position at the end, so it is put back to 0 before the first field is read.
  explicit TRecord(const std::string& bytes) { s_.WriteBuffer(bytes.data(), int64_t(bytes.size())), s_.SetPosition(0); }
  uint16_t U16() { return rtl::LoadLE16(Take(2).data()); }
  int32_t I32() { return int32_t(rtl::LoadLE32(Take(4).data())); }
  uint8_t Flag() { return uint8_t(Take(1)[0]); }
  // A text is a 16-bit byte count and then that many bytes: U16 runs first and moves the stream on
  // to them.
  std::string Text() { return Take(U16()); }
  image::TBitmap Bitmap() {
    image::TBitmap b;
    b.LoadFromStream(s_);
    return b;
  }
  bool AtEnd() { return s_.Position() == s_.Size(); }

 private:
  std::string Take(size_t n) {
    std::string out(n, '\0');
    s_.ReadBuffer(out.data(), int64_t(n));
    return out;
  }
  rtl::TMemoryStream s_;
};

TEST(Sample, WritesASkinRecordTheInstallerReadsToItsLastByte) {
  TTempDir dir;
  REQUIRE_PACK_TOOL();
  ASSERT_EQ(Sample(dir), 0);
  TRecord r(dir.Get("kit/HEAD"));
  EXPECT_EQ(r.U16(), 1);  // dialog mode
  EXPECT_EQ(r.Text(), "Z\xE1plata \x96 uk\xE1zka");
  const image::TBitmap background = r.Bitmap();
  EXPECT_EQ(background.Width(), 640);
  EXPECT_EQ(background.Height(), 320);
  EXPECT_EQ(r.Text(), "C:\\Hry\\Uk\xE1zka");
  EXPECT_EQ(r.Flag(), 0);  // no Info button
  EXPECT_EQ(r.Flag(), 1);  // graphic buttons
  EXPECT_EQ(r.Text(), "I&nstalovat");
  // The third and fourth of a button's numbers, 140 and 40, are also the size of the glyph bitmaps
  // below.
  EXPECT_EQ(r.I32(), 60);
  EXPECT_EQ(r.I32(), 240);
  EXPECT_EQ(r.I32(), 140);
  EXPECT_EQ(r.I32(), 40);
  EXPECT_EQ(r.Text(), "&Konec");
  EXPECT_EQ(r.I32(), 440);
  for (int i = 0; i < 3; ++i) r.I32();
  for (int i = 0; i < 2; ++i) {
    const image::TBitmap glyph = r.Bitmap();
    EXPECT_EQ(glyph.Width(), 140);
    EXPECT_EQ(glyph.Height(), 40);
    EXPECT_EQ(glyph.TransparentColor(), 0xFF00FFu);
    EXPECT_NE(glyph.Pixel(70, 20), 0xFF00FFu);
  }
  EXPECT_EQ(r.Flag(), 1);  // transparent glyphs
  EXPECT_TRUE(r.AtEnd());
  // 640 * 320 pixels of 3 bytes are 614400, and the BMP headers add 54; rows of 1920 bytes need no
  // padding.
  EXPECT_EQ(dir.Get("kit/skin/background.bmp").size(), 614454u);
}

TEST(Sample, OptionsChooseRegistryModeTextButtonsAndInfo) {
  TTempDir dir;
  REQUIRE_PACK_TOOL();
  ASSERT_EQ(Sample(dir, {"--registry", "Software\\Zaplata\\Ukázka\\Cesta", "--text-buttons", "--info"}), 0);
  TRecord r(dir.Get("kit/HEAD"));
  EXPECT_EQ(r.U16(), 0);
  r.Text();
  r.Bitmap();
  EXPECT_EQ(r.Text(), "Software\\Zaplata\\Uk\xE1zka\\Cesta");
  EXPECT_EQ(r.Flag(), 1);
  EXPECT_EQ(r.Flag(), 0);
  // With --info there are three buttons instead of two, and with text buttons neither bitmaps nor
  // their flag follow the numbers.
  for (int button = 0; button < 3; ++button) {
    r.Text();
    for (int i = 0; i < 4; ++i) r.I32();
  }
  EXPECT_TRUE(r.AtEnd());
  EXPECT_EQ(Sample(dir, {"--registry", "A", "--location", "B"}), 2);
  EXPECT_EQ(Sample(dir, {"--location", "C:\\Hry\\\u65E5"}), 1);  // no Windows-1250 form
}

TEST(Sample, WritesTheOldAndTheNewGame) {
  TTempDir dir;
  REQUIRE_PACK_TOOL();
  ASSERT_EQ(Sample(dir), 0);
  for (const char* file : {"hra.exe", "readme.txt", "data/texty.txt", "data/mapa.dat", "Uložené hry/pozice1.sav"}) {
    EXPECT_TRUE(dir.Exists(std::string("kit/old/") + file)) << file;
    EXPECT_TRUE(dir.Exists(std::string("kit/new/") + file)) << file;
  }
  EXPECT_FALSE(dir.Exists("kit/old/data/nová mapa.dat"));
  EXPECT_TRUE(dir.Exists("kit/new/data/nová mapa.dat"));
  const std::string oldExe = dir.Get("kit/old/hra.exe"), newExe = dir.Get("kit/new/hra.exe");
  EXPECT_EQ(oldExe.size(), 131072u);
  EXPECT_EQ(newExe.size(), 150000u);
  // The programs agree up to byte 70000 and differ within the next 3000, so a patch has both kept
  // and changed data to deal with.
  EXPECT_EQ(newExe.substr(0, 70000), oldExe.substr(0, 70000));
  EXPECT_NE(newExe.substr(70000, 3000), oldExe.substr(70000, 3000));
  EXPECT_EQ(dir.Get("kit/old/data/mapa.dat"), dir.Get("kit/new/data/mapa.dat"));
  EXPECT_EQ(dir.Get("kit/new/readme.txt").substr(0, 24), "Uk\xE1zkov\xE1 hra, verze 1.1.");
}

}  // namespace
