// Writes Windows bitmap files of every kind the installer reads (core and
// longer information headers, 1 to 32 bits, bit fields, top-down rows), and a
// small canvas with the drawing the sample kit and the test fixtures need:
// fills, gradients, rectangles and text in a built-in pixel font.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pack {

// A picture being drawn: colours 0x00RRGGBB, top row first.
class TCanvas {
 public:
  TCanvas(int32_t width, int32_t height, uint32_t colour = 0);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  const std::vector<uint32_t>& Pixels() const { return pixels_; }
  uint32_t Pixel(int32_t x, int32_t y) const;
  // Points outside the canvas are ignored by every drawing call.
  void SetPixel(int32_t x, int32_t y, uint32_t colour);

  void Fill(uint32_t colour);
  // Fills the rectangle of width x height whose top-left corner is (left, top).
  void FillRect(int32_t left, int32_t top, int32_t width, int32_t height, uint32_t colour);
  // Draws the outline of that rectangle, thickness pixels wide, inside it.
  void FrameRect(int32_t left, int32_t top, int32_t width, int32_t height, uint32_t colour, int32_t thickness = 1);
  // Fills the whole canvas with a top-to-bottom blend from one colour to another.
  void VerticalGradient(uint32_t top, uint32_t bottom);
  // Draws ASCII text in the 5 x 7 pixel font, each font pixel scale x scale
  // pixels, cells 6 x 8 font pixels; characters the font lacks show as a box.
  void DrawText(int32_t left, int32_t top, const std::string& text, uint32_t colour, int32_t scale = 1);
  // The width and height DrawText covers with this text and scale.
  static int32_t TextWidth(const std::string& text, int32_t scale = 1);
  static int32_t TextHeight(int32_t scale = 1);

 private:
  int32_t width_;
  int32_t height_;
  std::vector<uint32_t> pixels_;
};

// How a bitmap file is laid out.
struct TBitmapFormat {
  uint16_t BitsPerPixel = 24;  // 1, 4, 8, 16, 24 or 32 (others are written as asked, for error cases)
  // 12 (core header, 16-bit fields, 3-byte colour entries), 16, 40, 52, 56, 108 or 124.
  uint32_t HeaderSize = 40;
  bool TopDown = false;  // rows top first, height stored negative
  // 16 and 32 bits: bit-field compression with these masks, written after a
  // 40-byte header or inside a longer one. Without it 16 bits are 5-5-5.
  bool BitFields = false;
  uint32_t RedMask = 0x00FF0000, GreenMask = 0x0000FF00, BlueMask = 0x000000FF;
  // The colours-used field; 0 means the full table of 2, 16 or 256 entries for
  // 1, 4 and 8 bits. A nonzero count also writes a table for the other depths.
  uint32_t ColoursUsed = 0;
  // The colour table of 1, 4 and 8 bits (padded with black to its length);
  // empty: the picture's own colours in order of first appearance.
  std::vector<uint32_t> Palette;
  bool WriteImageSize = true;  // false leaves the image-size field 0
  uint32_t Compression = 0xFFFFFFFF;  // written in place of the usual value when not 0xFFFFFFFF
  uint16_t Planes = 1;
};

// The bytes of a bitmap file of the picture in that format; the file-size
// field equals their count. Throws std::invalid_argument when the picture has
// more colours than the palette depth holds or the format cannot be written.
std::vector<uint8_t> BitmapFile(const TCanvas& picture, const TBitmapFormat& format = {});

// Bytes per row of pixels: width * bits, made up to whole 32-bit words.
uint32_t BitmapRowSize(int32_t width, uint16_t bitsPerPixel);

}  // namespace pack
