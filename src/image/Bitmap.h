// The picture a picture control shows: a Windows bitmap file read from a
// stream, consuming exactly the bytes its headers describe, so the fields that
// follow it in a skin record line up. Pixels are kept as 0x00RRGGBB.
#pragma once

#include <cstdint>
#include <vector>

#include "image/BitmapHeader.h"
#include "rtl/Streams.h"

namespace image {

class TBitmap {
 public:
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // True when the picture has no pixel (either side 0).
  bool Empty() const { return width_ <= 0 || height_ <= 0; }
  // True for a picture loaded from a 1-bit bitmap.
  bool Monochrome() const { return monochrome_; }

  // The colour 0x00RRGGBB at column x of row y, row 0 at the top; 0 outside the picture.
  uint32_t Pixel(int32_t x, int32_t y) const;
  // Width() * Height() colours, top row first, each row left to right.
  const std::vector<uint32_t>& Pixels() const { return pixels_; }
  // The colour drawn as transparent: the bottom-left pixel's, white for a
  // monochrome picture, 0 for an empty one.
  uint32_t TransparentColor() const;

  // Replaces the picture; pixels holds width * height colours, top row first.
  // Raises EInvalidGraphic when the sizes do not match.
  void Assign(int32_t width, int32_t height, std::vector<uint32_t> pixels);
  // Empties the picture (0 x 0).
  void Clear();

  // Reads a bitmap file from the stream's position, leaving the position right
  // after the bytes its headers describe. No byte left gives an empty picture.
  // Raises rtl::EReadError "Stream read error" when the file header, the
  // information header, the colour masks or the colour table are cut short, and
  // EInvalidGraphic for a file header other than "BM" or any header
  // CheckBitmapHeader refuses. A pixel array cut short is taken as far as it
  // goes. On a failure the picture is left as it was.
  void LoadFromStream(rtl::TStream& stream);

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool monochrome_ = false;
  std::vector<uint32_t> pixels_;
};

}  // namespace image
