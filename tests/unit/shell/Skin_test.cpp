// The skin record applied to the main window, the glyph hover and the text mode.
#include "ShellFixture.h"

namespace shell_tests {
namespace {

using SkinTest = ShellTest;

// The record of 656,366 bytes: 640 x 320 background, glyphs of 96 x 79 and 78 x 80.
pack::TSkin ExampleSkin() {
  pack::TSkin skin;
  skin.LocationMode = 0;
  skin.Caption = shell::Ansi("Oprava hry Dobrodružství v Čechách, v1.2");
  // Ansi turns each accented letter into one byte, so the 40 characters above and this one give
  // the 41 bytes that the record size asserted below depends on.
  skin.Caption += "!";
  skin.Background = Bitmap(640, 320);
  skin.GameLocation = "SOFTWARE\\Hrac\\Dobrodruzstvi v Cechach\\Verze 1.2\\Nainstalovano\\Adr";
  skin.GameLocation += "esar";
  skin.HasInfoButton = 0;
  skin.GraphicButtons = 255;
  skin.Install = {"I&nstalovat", 36, 215, 65, 21};
  skin.Exit = {"&Konec", 513, 214, 65, 21};
  skin.InstallGlyph = Bitmap(96, 79, 0x00FF00);
  skin.ExitGlyph = Bitmap(78, 80, 0xFF0000);
  skin.TransparentGlyphs = 0;
  return skin;
}

void ExpectBounds(const ui::TControl& control, int32_t left, int32_t top, int32_t width, int32_t height) {
  EXPECT_EQ(control.Left(), left);
  EXPECT_EQ(control.Top(), top);
  EXPECT_EQ(control.Width(), width);
  EXPECT_EQ(control.Height(), height);
}

// Which glyphs are visible: "I" Info, "S" Install, "K" Exit.
std::string ShownGlyphs() {
  // The letters of all visible glyphs are joined, so comparing with "S" also proves that the other
  // two are hidden.
  std::string shown;
  if (shell::Form1->InfoG->Visible()) shown += "I";
  if (shell::Form1->InstG->Visible()) shown += "S";
  if (shell::Form1->KonecG->Visible()) shown += "K";
  return shown;
}

TEST_F(SkinTest, ExampleRecordIsAppliedFieldByField) {
  const pack::TSkin skin = ExampleSkin();
  const std::vector<uint8_t> record = pack::SkinRecord(skin);
  // The sizes are asserted before the start, so wrong test data is not mistaken for a loading
  // error. The background, for example, is 640 * 320 * 3 pixel bytes plus 54 bytes of headers,
  // 614454.
  ASSERT_EQ(skin.Caption.size(), 41u);
  ASSERT_EQ(skin.GameLocation.size(), 69u);
  ASSERT_EQ(skin.Background.size(), 614454u);
  ASSERT_EQ(record.size(), 656366u);
  Start(skin);
  // The streamed Boxes()[0] is evaluated just when the assertion fails, so an empty list is not
  // indexed.
  ASSERT_TRUE(Boxes().empty()) << Boxes()[0];
  const shell::TForm1& form = *shell::Form1;
  EXPECT_EQ(form.Caption(), skin.Caption);
  EXPECT_EQ(form.Width(), 644);
  EXPECT_EQ(form.Height(), 344);
  EXPECT_EQ(form.ClientWidth(), 640);
  EXPECT_EQ(form.ClientHeight(), 320);
  EXPECT_EQ(shell::LocationMode, 0);
  EXPECT_EQ(shell::GameLocation, skin.GameLocation);
  EXPECT_FALSE(shell::HasInfoButton);
  EXPECT_TRUE(shell::GraphicButtons);
  EXPECT_FALSE(shell::TransparentGlyphs);
  ExpectBounds(*form.Image1, 0, 0, 640, 320);
  EXPECT_EQ(form.InstT->Caption(), "I&nstalovat");
  ExpectBounds(*form.InstT, 36, 215, 65, 21);
  EXPECT_EQ(form.KonecT->Caption(), "&Konec");
  ExpectBounds(*form.KonecT, 513, 214, 65, 21);
  // With HasInfoButton 0 the Info text button and glyph keep their design caption and bounds.
  EXPECT_EQ(form.InfoT->Caption(), "Info");
  // A glyph takes its corner from the button's rectangle but its size from its own bitmap: 96 x 79
  // here, not the 65 x 21 of the text button.
  ExpectBounds(*form.InstG, 36, 215, 96, 79);
  ExpectBounds(*form.KonecG, 513, 214, 78, 80);
  ExpectBounds(*form.InfoG, 16, 64, 33, 25);
  EXPECT_EQ(form.InstG->Picture().Pixel(0, 0), 0x00FF00u);
  EXPECT_FALSE(form.InstT->Visible());
  EXPECT_FALSE(form.KonecT->Visible());
  EXPECT_FALSE(form.InfoT->Visible());
  EXPECT_EQ(ShownGlyphs(), "");
  for (const ui::TImage* glyph : {form.InfoG, form.InstG, form.KonecG}) EXPECT_FALSE(glyph->Transparent());
}

TEST_F(SkinTest, LastByteIsTheTransparencyFlagAndLaterBytesAreIgnored) {
  pack::TSkin skin = ExampleSkin();
  // Any non-zero byte counts as set, which is why 7 is used here and 255 for GraphicButtons in the
  // example.
  skin.TransparentGlyphs = 7;
  Start(Bytes(pack::SkinRecord(skin)) + "trailing bytes");
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(shell::TransparentGlyphs);
  for (const ui::TImage* glyph : {shell::Form1->InfoG, shell::Form1->InstG, shell::Form1->KonecG})
    EXPECT_TRUE(glyph->Transparent());
}

// The install glyph covers x 36 to 131 (36 + 96 - 1) and y 215 to 293 (215 + 79 - 1), so 132 and
// 294 are the first misses. The exit glyph ends at x 590 (513 + 78 - 1). The point 20,70 lies in
// the Info glyph, which stays hidden without the flag.
TEST_F(SkinTest, HoverShowsTheGlyphUnderThePointerWithItsEdges) {
  Start(ExampleSkin());
  struct {
    int32_t X, Y;
    const char* Shown;
  } const cases[] = {
      {131, 293, "S"}, {132, 293, ""}, {131, 294, ""}, {36, 215, "S"},  {35, 215, ""},
      {36, 214, ""},   {513, 214, "K"}, {590, 293, "K"}, {591, 250, ""}, {20, 70, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.X << "," << c.Y);
    // Going to an empty spot first hides whatever the previous case showed, so each case starts
    // with no glyph visible.
    ASSERT_TRUE(ui::headless::MovePointer(*shell::Form1, 300, 10));
    EXPECT_EQ(ShownGlyphs(), "");
    ASSERT_TRUE(ui::headless::MovePointer(*shell::Form1, c.X, c.Y));
    EXPECT_EQ(ShownGlyphs(), c.Shown);
  }
}

TEST_F(SkinTest, VisibleGlyphTakesThePointerAndItsClick) {
  Start(ExampleSkin());
  ui::headless::MovePointer(*shell::Form1, 560, 250);
  ASSERT_EQ(ShownGlyphs(), "K");
  ui::headless::MovePointer(*shell::Form1, 520, 220);
  EXPECT_EQ(ShownGlyphs(), "K");
  ui::headless::MovePointer(*shell::Form1, 300, 10);
  EXPECT_EQ(ShownGlyphs(), "");
  // The exit glyph is hidden now, so a click at its place must not quit. The pointer has to move
  // there first and bring the glyph up before the same click works.
  ui::headless::ClickAt(*shell::Form1, 520, 220);
  EXPECT_FALSE(ui::headless::QuitPosted());
  ui::headless::MovePointer(*shell::Form1, 520, 220);
  EXPECT_TRUE(ui::headless::ClickAt(*shell::Form1, 520, 220));
  EXPECT_TRUE(ui::headless::QuitPosted());
}

// The glyphs overlap in pairs: Info covers 30..69 by 200..239, Install 36..131 by 215..293 and
// Exit 100..177 by 250..329. So 40,220 lies in both Info and Install, and 110,260 in both Install
// and Exit.
TEST_F(SkinTest, ExitWinsOverInstallAndInstallOverInfo) {
  pack::TSkin skin = ExampleSkin();
  skin.HasInfoButton = 1;
  skin.Info = {"Info", 30, 200, 65, 21};
  skin.InfoGlyph = Bitmap(40, 40, 0x0000FF);
  skin.Exit = {"&Konec", 100, 250, 65, 21};
  Start(skin);
  ASSERT_TRUE(Boxes().empty());
  struct {
    int32_t X, Y;
    const char* Shown;
  } const cases[] = {{32, 202, "I"}, {40, 220, "S"}, {110, 260, "K"}, {131, 293, "K"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.X << "," << c.Y);
    // The handler is called directly because a visible glyph takes the pointer from the
    // background, and these points lie close enough for the last glyph shown to cover the next
    // one.
    shell::Form1->Image1MouseMove(shell::Form1->Image1, 0, c.X, c.Y);
    EXPECT_EQ(ShownGlyphs(), c.Shown);
  }
}

TEST_F(SkinTest, InfoGlyphRectangleWithoutInfoButtonShowsNothing) {
  Start(ExampleSkin());
  shell::Form1->Image1MouseMove(shell::Form1->Image1, 0, 131, 293);
  ASSERT_EQ(ShownGlyphs(), "S");
  // These are the first and last pixels of the Info glyph's design bounds, 16 + 33 - 1 = 48 and 64
  // + 25 - 1 = 88. The install glyph shown before must go away without Info replacing it.
  for (auto [x, y] : {std::pair{16, 64}, std::pair{48, 88}}) {
    shell::Form1->Image1MouseMove(shell::Form1->Image1, 0, x, y);
    EXPECT_EQ(ShownGlyphs(), "");
  }
}

TEST_F(SkinTest, TextModeShowsInfoButtonExactlyWithTheFlag) {
  for (uint8_t flag : {0, 1, 255}) {
    // The cast makes the trace print a number; a uint8_t would be streamed as a character.
    SCOPED_TRACE(int{flag});
    pack::TSkin skin = TextSkin();
    skin.HasInfoButton = flag;
    skin.Info = {"&Info", 50, 10, 60, 20};
    Start(skin);
    const shell::TForm1& form = *shell::Form1;
    EXPECT_EQ(form.InfoT->Visible(), flag != 0);
    // Without the flag the caption in the skin has no effect and the design text "Info" stays.
    EXPECT_EQ(form.InfoT->Caption(), flag ? "&Info" : "Info");
    EXPECT_TRUE(form.InstT->Visible());
    EXPECT_TRUE(form.KonecT->Visible());
    for (auto [x, y] : {std::pair{120, 96}, std::pair{16, 64}, std::pair{120, 128}}) {
      shell::Form1->Image1MouseMove(shell::Form1->Image1, 0, x, y);
      ui::headless::MovePointer(*shell::Form1, x, y);
      EXPECT_EQ(ShownGlyphs(), "");
    }
    if (flag) {
      EXPECT_TRUE(ui::headless::Click(*form.InfoT));
      EXPECT_TRUE(Boxes().empty());
      EXPECT_FALSE(ui::headless::QuitPosted());
    }
    // Each pass needs fresh windows and program state, so the fixture's own hooks are run by hand.
    // Ending with SetUp leaves the fixture ready for the TearDown that the framework calls after
    // the test.
    TearDown();
    SetUp();
  }
}

TEST_F(SkinTest, WindowIsTheBackgroundPlusTheFrame) {
  pack::TSkin skin = TextSkin();
  skin.Background = Bitmap(1, 1);
  Start(skin);
  // The frame adds 4 to the width and 24 to the height, the same as 644 x 344 around the 640 x 320
  // example.
  EXPECT_EQ(shell::Form1->Width(), 5);
  EXPECT_EQ(shell::Form1->Height(), 25);
}

pack::TBitmapFormat BadPlanes() {
  pack::TBitmapFormat format;
  // A valid bitmap header has exactly one plane.
  format.Planes = 2;
  return format;
}

TEST_F(SkinTest, BitmapErrorEndsTheSkinWithTheRestAsDesigned) {
  const pack::TSkin skin = TextSkin(1, "C:\\Hra");
  const std::string record = Bytes(pack::SkinRecord(skin));
  // The background starts after the two-byte mode, the two-byte caption length and the caption, at
  // 2 + 2 + 5 = 9. Replacing just the background keeps the bytes after it well formed, so their
  // absence from the window is due to the bitmap error alone.
  const size_t at = 2 + 2 + skin.Caption.size();
  const std::string rest = record.substr(at + skin.Background.size());
  std::string notBm = Bytes(skin.Background);
  notBm[0] = 'X';
  struct {
    const char* Name;
    std::string Background;
    const char* Message;
  } const cases[] = {
      {"not BM", notBm + rest, "Bitmap image is not valid."},
      {"planes", Bytes(pack::BitmapFile(pack::TCanvas(4, 4), BadPlanes())) + rest, "Bitmap image is not valid."},
      {"file header cut by the record's end", Bytes(skin.Background).substr(0, 9), "Stream read error."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Start(record.substr(0, at) + c.Background);
    EXPECT_EQ(Boxes(), std::vector<std::string>{ui::Application.Title() + "|" + c.Message});
    const shell::TForm1& form = *shell::Form1;
    // What was read before the bitmap stays applied, while the location, the size and the buttons
    // keep their design values.
    EXPECT_EQ(form.Caption(), "Patch");
    EXPECT_EQ(shell::LocationMode, 1);
    EXPECT_EQ(shell::GameLocation, "");
    EXPECT_EQ(form.Width(), 215);
    EXPECT_EQ(form.Height(), 205);
    EXPECT_EQ(form.InstT->Caption(), "Inst");
    EXPECT_TRUE(form.InfoT->Visible());
    // The error ends the reading of the skin but not the program: the stream is released and the
    // windows are still created and shown.
    EXPECT_EQ(shell::EntryStream, nullptr);
    EXPECT_TRUE(form.Visible());
    EXPECT_NE(shell::Form4, nullptr);
    TearDown();
    SetUp();
  }
}

TEST_F(SkinTest, RecordThatEndsEarlyKeepsTheDesignValuesOfWhatIsMissing) {
  const pack::TSkin skin = TextSkin(3, "C:\\Hra");
  const std::string record = Bytes(pack::SkinRecord(skin));
  const size_t afterBackground = 2 + 2 + skin.Caption.size() + skin.Background.size();
  // A string is stored as a two-byte length and its bytes, and the last 2 stands for the two
  // button flags, one byte each.
  const size_t afterFlags = afterBackground + 2 + skin.GameLocation.size() + 2;
  struct {
    const char* Name;
    size_t Length;
    const char* Caption;
    int32_t Width;      // outer width of the window
    int32_t InstLeft, InstTop;
    bool InfoVisible;
  } const cases[] = {
      {"one byte of the mode", 1, "Cpt", 215, 16, 96, true},
      {"half the caption", 6, "Cpt", 215, 16, 96, true},
      {"up to the background", afterBackground, "Patch", 204, 16, 96, true},
      {"inside the install rectangle", afterFlags + 2 + skin.Install.Caption.size() + 6, "Patch", 204, 10, 96, false},
  };
  // A field applies once it is complete. Six bytes of the record hold just two of the caption's
  // five letters, so "Cpt" stays. Six bytes into the install rectangle give a whole four-byte
  // left, 10, but half of the top, which stays at 96.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Start(record.substr(0, c.Length));
    // A record that ends between or inside plain fields is accepted silently, unlike one cut
    // inside the bitmap's file header, which shows a read error.
    EXPECT_TRUE(Boxes().empty());
    const shell::TForm1& form = *shell::Form1;
    EXPECT_EQ(form.Caption(), c.Caption);
    EXPECT_EQ(form.Width(), c.Width);
    EXPECT_EQ(form.InstT->Left(), c.InstLeft);
    EXPECT_EQ(form.InstT->Top(), c.InstTop);
    EXPECT_EQ(form.InfoT->Visible(), c.InfoVisible);
    EXPECT_EQ(shell::LocationMode, c.Length >= 2 ? 3 : 0);
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace shell_tests
