/*
 * Checks the skin record that SkinRecord builds, by absolute offsets for one full example and by
 * total size for combinations of the two flags. Both tests start from ExampleSkin, so changing a
 * caption, a text or a bitmap size there moves the offsets and sizes in both. The numbers follow
 * from length-prefixed texts, four 32-bit numbers per button and whole bitmap files set one after
 * another.
 */
#include "pack/SkinWriter.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "pack/BitmapWriter.h"
#include "rtl/LittleEndian.h"

namespace {

// The size is what counts here: 54 header bytes plus rows of three bytes a pixel, padded to a
// multiple of four. For 78 x 80 that is 54 + 236 * 80 = 18934.
std::vector<uint8_t> Bitmap(int32_t width, int32_t height) { return pack::BitmapFile(pack::TCanvas(width, height, 0x808080)); }

// The example record: 640 x 320 background, graphic buttons, no Info button.
pack::TSkin ExampleSkin() {
  pack::TSkin skin;
  skin.Caption = std::string(41, 'C');
  skin.Background = Bitmap(640, 320);
  skin.GameLocation = std::string(69, 'L');
  skin.GraphicButtons = 255;
  skin.Install = {"I&nstalovat", 36, 215, 65, 21};
  skin.Exit = {"&Konec", 513, 214, 65, 21};
  skin.InstallGlyph = Bitmap(96, 79);
  skin.ExitGlyph = Bitmap(78, 80);
  return skin;
}

// Offsets add up from the front: the caption's text starts at 4 and takes 41 bytes, so the
// background starts at 45; its 614454 bytes end at 614499, where the next text's length stands.
TEST(SkinWriter, ExampleRecordHasEveryFieldInPlace) {
  const std::vector<uint8_t> r = pack::SkinRecord(ExampleSkin());
  ASSERT_EQ(r.size(), 656366u);
  EXPECT_EQ(rtl::LoadLE16(&r[0]), 0);
  EXPECT_EQ(rtl::LoadLE16(&r[2]), 41);
  EXPECT_EQ(r[45], 'B');
  EXPECT_EQ(rtl::LoadLE32(&r[47]), 614454u);
  EXPECT_EQ(rtl::LoadLE16(&r[614499]), 69);
  EXPECT_EQ(r[614570], 0);    // has-info flag
  EXPECT_EQ(r[614571], 255);  // graphic-buttons flag
  EXPECT_EQ(rtl::LoadLE16(&r[614572]), 11);
  EXPECT_EQ(std::string(r.begin() + 614574, r.begin() + 614585), "I&nstalovat");
  EXPECT_EQ(rtl::LoadLE32(&r[614585]), 36u);
  EXPECT_EQ(rtl::LoadLE32(&r[614597]), 21u);
  EXPECT_EQ(rtl::LoadLE16(&r[614601]), 6);
  EXPECT_EQ(rtl::LoadLE32(&r[614609]), 513u);
  EXPECT_EQ(r[614625], 'B');
  EXPECT_EQ(rtl::LoadLE32(&r[614627]), 22806u);
  EXPECT_EQ(rtl::LoadLE32(&r[637433]), 18934u);
  EXPECT_EQ(r.back(), 0);  // transparency flag
}

TEST(SkinWriter, OptionalFieldsFollowTheFlags) {
  // A button takes a 16-bit length, its caption ("&Info" is 5 bytes) and 16 bytes of position and
  // size.
  const size_t infoButton = 2 + 5 + 16, infoGlyph = Bitmap(33, 25).size(), transparency = 1;
  const size_t glyphs = Bitmap(96, 79).size() + Bitmap(78, 80).size();
  // What stays is 614625 bytes, the offset at which the first glyph starts in the example record.
  const size_t base = 656366 - glyphs - transparency;
  struct {
    uint8_t HasInfo, Graphic;
    size_t Size;
  } const cases[] = {
      {0, 0, base},
      {1, 0, base + infoButton},
      {0, 1, base + glyphs + transparency},
      {255, 255, base + infoButton + infoGlyph + glyphs + transparency},
  };
  for (const auto& c : cases) {
    pack::TSkin skin = ExampleSkin();
    skin.HasInfoButton = c.HasInfo;
    skin.GraphicButtons = c.Graphic;
    // Set in all four cases, so a field written despite its flag being 0 would show up in the
    // size.
    skin.Info = {"&Info", 16, 64, 75, 25};
    skin.InfoGlyph = Bitmap(33, 25);
    skin.TransparentGlyphs = 1;
    const auto r = pack::SkinRecord(skin);
    EXPECT_EQ(r.size(), c.Size) << int(c.HasInfo) << "/" << int(c.Graphic);
    // The fields before this flag do not depend on either flag, so its offset holds in all cases;
    // 255 must come through as 255, not as 1.
    EXPECT_EQ(r[614570], c.HasInfo);
    if (c.Graphic) {
      EXPECT_EQ(r.back(), 1);
    }
  }
}

}  // namespace
