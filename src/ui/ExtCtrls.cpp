/*
 * Holds the bitmap a graphic control shows; a new picture or transparency setting marks the
 * control's area for painting while it is visible.
 */
#include "ui/ExtCtrls.h"

#include <utility>

namespace ui {

TImage::TImage(TForm& form) : TGraphicControl(form) { SetBounds(0, 0, 105, 105); }

void TImage::SetPicture(TBitmap picture) {
  picture_ = std::move(picture);
  // Runs after the move because it reads the new picture's size.
  if (autoSize_ && picture_.Width() > 0 && picture_.Height() > 0)
    SetBounds(Left(), Top(), picture_.Width(), picture_.Height());
  if (Visible()) InvalidateArea(BoundsRect());
}

void TImage::LoadPicture(rtl::TStream& stream) {
  TBitmap loaded;
  loaded.LoadFromStream(stream);
  SetPicture(std::move(loaded));
}

void TImage::SetTransparent(bool value) {
  if (value == transparent_) return;
  transparent_ = value;
  if (Visible()) InvalidateArea(BoundsRect());
}

}  // namespace ui
