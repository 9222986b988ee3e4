// The software frame of a form's client area: the background colour and the
// visible pictures in creation order. Both backends draw from it, so z-order and
// transparency look alike in both.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/Controls.h"

namespace ui {

class TForm;

// A part of a client area as 0x00RRGGBB pixels, top row first; Area gives its place.
struct TFrame {
  TRect Area;
  std::vector<uint32_t> Pixels;
  int32_t Width() const { return Area.Right - Area.Left; }
  int32_t Height() const { return Area.Bottom - Area.Top; }
  // The pixel at a client point inside Area.
  uint32_t Pixel(int32_t x, int32_t y) const {
    return Pixels[static_cast<size_t>(y - Area.Top) * Width() + (x - Area.Left)];
  }
};

// Draws the part area of the form's client area (clipped to it): the form's colour
// (faceColor standing for clBtnFace), then each visible picture, unscaled from its
// control's top-left corner and clipped to the control, without its transparent
// colour when Transparent is set. Labels and windowed controls are the backend's.
void RenderForm(const TForm& form, TColor faceColor, const TRect& area, TFrame& frame);

}  // namespace ui
