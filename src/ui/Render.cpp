/*
 * Fills a pixel buffer with the form's colour and copies its pictures over it, with no native
 * drawing call. RenderForm clips the wanted area and fills it, then passes each visible picture to
 * DrawImage in the order of Controls(), so a later picture covers an earlier one.
 */
#include "ui/Render.h"

#include <algorithm>

#include "ui/ExtCtrls.h"
#include "ui/Forms.h"

namespace ui {

namespace {

// Rectangles that don't meet give an empty result, not a negative size: Left 20 with Right 10
// becomes Right 20. RenderForm needs this, as it multiplies width by height for the buffer.
TRect Intersect(const TRect& a, const TRect& b) {
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
  if (r.Right < r.Left) r.Right = r.Left;
  if (r.Bottom < r.Top) r.Bottom = r.Top;
  return r;
}

void DrawImage(const TImage& image, TFrame& frame) {
  const TBitmap& picture = image.Picture();
  if (picture.Empty()) return;
  TRect bounds = image.BoundsRect();
  // The picture covers at most its own size from the control's corner.
  TRect drawn{bounds.Left, bounds.Top,
              static_cast<int32_t>(std::min<int64_t>(bounds.Right, int64_t{bounds.Left} + picture.Width())),
              static_cast<int32_t>(std::min<int64_t>(bounds.Bottom, int64_t{bounds.Top} + picture.Height()))};
  TRect target = Intersect(drawn, frame.Area);
  if (target.Left >= target.Right || target.Top >= target.Bottom) return;
  const std::vector<uint32_t>& pixels = picture.Pixels();
  bool transparent = image.Transparent();
  uint32_t key = picture.TransparentColor();
  int32_t frameWidth = frame.Width();
  // Both pointers start at the clipped corner: with the picture at Left 10 and the frame at Left
  // 15, source column 5 goes to frame column 0.
  for (int32_t y = target.Top; y < target.Bottom; ++y) {
    const uint32_t* source =
        pixels.data() + static_cast<size_t>(y - bounds.Top) * picture.Width() + (target.Left - bounds.Left);
    uint32_t* dest = frame.Pixels.data() + static_cast<size_t>(y - frame.Area.Top) * frameWidth +
                     (target.Left - frame.Area.Left);
    for (int32_t x = target.Left; x < target.Right; ++x, ++source, ++dest) {
      if (!transparent || *source != key) *dest = *source;
    }
  }
}

}  // namespace

void RenderForm(const TForm& form, TColor faceColor, const TRect& area, TFrame& frame) {
  frame.Area = Intersect(area, {0, 0, form.ClientWidth(), form.ClientHeight()});
  TColor background = form.Color() == clBtnFace ? faceColor : form.Color();
  // assign drops whatever a reused frame held.
  frame.Pixels.assign(static_cast<size_t>(frame.Width()) * frame.Height(), background & 0xFFFFFF);
  for (const TControl* control : form.Controls()) {
    if (!control->Visible() || control->IsWindowed()) continue;
    if (auto* image = dynamic_cast<const TImage*>(control)) DrawImage(*image, frame);
  }
}

}  // namespace ui
