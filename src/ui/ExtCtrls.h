// The picture control: a graphic control showing a bitmap unscaled from its
// top-left corner, optionally without the pixels of its transparent colour.
#pragma once

#include "image/Bitmap.h"
#include "rtl/Streams.h"
#include "ui/Controls.h"

namespace ui {

// The picture a picture control shows is the image layer's bitmap.
using image::EInvalidGraphic;
using image::TBitmap;

class TImage : public TGraphicControl {
 public:
  explicit TImage(TForm& form);

  const TBitmap& Picture() const { return picture_; }
  // Replaces the picture; with AutoSize the control takes its size when both
  // dimensions are above 0, keeping its top-left corner.
  void SetPicture(TBitmap picture);
  // Loads the picture from a bitmap file at the stream's position (TBitmap::LoadFromStream),
  // then applies it as SetPicture does; raises what the loader raises, leaving the picture as it was.
  void LoadPicture(rtl::TStream& stream);

  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool value) { autoSize_ = value; }
  // Pixels of the picture's transparent colour (TBitmap::TransparentColor) are not drawn.
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool value);

 private:
  TBitmap picture_;
  bool autoSize_ = false;
  bool transparent_ = false;
};

}  // namespace ui
