/*
 * Checks how image controls size themselves and how a form's controls are composited into a frame,
 * without a real window. Each test places controls on a fresh 20 by 10 black form. The drawing
 * tests then render it through the headless backend and probe single pixels, picked just inside or
 * outside an edge. A rendered frame is a snapshot, so every change to a control needs another
 * render before it can be checked.
 */
#include "ui/Render.h"

#include <gtest/gtest.h>

#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"
#include "ui/headless/Headless.h"

namespace {

constexpr uint32_t Red = 0xFF0000, Green = 0x00FF00, Blue = 0x0000FF, White = 0xFFFFFF;

// A picture of one colour with its bottom-left pixel in another (the transparent colour).
ui::TBitmap Picture(int32_t width, int32_t height, uint32_t colour, uint32_t bottomLeft) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, colour);
  // Rows are stored top first, so the last row starts at (height - 1) * width; for 4 by 4 that is
  // index 12.
  pixels[static_cast<size_t>(height - 1) * width] = bottomLeft;
  ui::TBitmap bitmap;
  bitmap.Assign(width, height, std::move(pixels));
  return bitmap;
}

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The headless state is shared between tests, so it is reset on both sides of each one.
    ui::headless::Reset();
    form.SetClientWidth(20);
    form.SetClientHeight(10);
    form.SetColor(ui::clBlack);
  }
  void TearDown() override { ui::headless::Reset(); }
  ui::TForm form;
};

TEST_F(RenderTest, AutoSizeTakesPictureSizeKeepingCorner) {
  auto* image = form.NewControl<ui::TImage>();
  image->SetBounds(3, 4, 33, 25);
  image->SetAutoSize(true);
  // The empty picture must come first, while the size is still 33 by 25, to show that auto-size
  // ignores it.
  image->SetPicture(ui::TBitmap{});
  EXPECT_EQ(image->Width(), 33) << "an empty picture keeps the size";
  image->SetPicture(Picture(96, 79, Red, Red));
  EXPECT_EQ(image->BoundsRect().Left, 3);
  EXPECT_EQ(image->BoundsRect().Top, 4);
  EXPECT_EQ(image->Width(), 96);
  EXPECT_EQ(image->Height(), 79);

  auto* fixed = form.NewControl<ui::TImage>();
  fixed->SetBounds(0, 0, 10, 10);
  fixed->SetPicture(Picture(96, 79, Red, Red));
  EXPECT_EQ(fixed->Width(), 10) << "without auto-size the control keeps its size";
}

TEST_F(RenderTest, LaterPicturesLieAboveAndTransparencyShowsWhatIsBelow) {
  auto* background = form.NewControl<ui::TImage>();
  background->SetAutoSize(true);
  background->SetPicture(Picture(20, 10, Blue, Blue));
  auto* glyph = form.NewControl<ui::TImage>();
  glyph->SetAutoSize(true);
  glyph->SetLeft(5);
  glyph->SetTop(2);
  // Green with a white bottom-left pixel and a white pixel in the middle.
  ui::TBitmap bitmap = Picture(4, 4, Green, White);
  std::vector<uint32_t> pixels = bitmap.Pixels();
  // Row 1, column 2 of the glyph, which lands at (5 + 2, 2 + 1) = (7, 3) in the frame.
  pixels[1 * 4 + 2] = White;
  bitmap.Assign(4, 4, pixels);
  glyph->SetPicture(bitmap);

  ui::TFrame opaque = ui::headless::Render(form);
  EXPECT_EQ(opaque.Pixel(0, 0), Blue);
  EXPECT_EQ(opaque.Pixel(5, 2), Green);
  EXPECT_EQ(opaque.Pixel(7, 3), White);
  EXPECT_EQ(opaque.Pixel(5, 5), White);
  // The glyph spans columns 5 to 8, so 9 is the first one past it.
  EXPECT_EQ(opaque.Pixel(9, 2), Blue) << "right edge outside";

  glyph->SetTransparent(true);
  ui::TFrame transparent = ui::headless::Render(form);
  EXPECT_EQ(transparent.Pixel(5, 2), Green);
  EXPECT_EQ(transparent.Pixel(7, 3), Blue);
  EXPECT_EQ(transparent.Pixel(5, 5), Blue);

  glyph->Hide();
  EXPECT_EQ(ui::headless::Render(form).Pixel(5, 2), Blue);
  background->Hide();
  EXPECT_EQ(ui::headless::Render(form).Pixel(5, 2), ui::clBlack);
}

TEST_F(RenderTest, PicturesAreClippedToControlAndClientButButtonsCoverThem) {
  auto* image = form.NewControl<ui::TImage>();
  // Starting at -2 with size 6, the visible part covers columns and rows 0 to 3.
  image->SetBounds(-2, -2, 6, 6);
  image->SetPicture(Picture(30, 30, Red, Red));
  auto* button = form.NewControl<ui::TButton>();
  button->SetBounds(2, 0, 2, 2);
  ui::TFrame frame = ui::headless::Render(form);
  ASSERT_EQ(frame.Width(), 20);
  ASSERT_EQ(frame.Height(), 10);
  EXPECT_EQ(frame.Pixel(0, 0), Red);
  EXPECT_EQ(frame.Pixel(3, 3), Red);
  EXPECT_EQ(frame.Pixel(4, 3), ui::clBlack);
  EXPECT_EQ(frame.Pixel(2, 0), ui::headless::WindowedColor);
}

}  // namespace
