// The progress bar: a native bar showing Position within Min..Max.
#pragma once

#include <cstdint>

#include "ui/Controls.h"

namespace ui {

class TProgressBar : public TWinControl {
 public:
  explicit TProgressBar(TForm& form);
  int32_t Min() const { return min_; }
  int32_t Max() const { return max_; }
  // Sets the range (defaults 0 and 100).
  void SetRange(int32_t min, int32_t max);
  int32_t Position() const { return position_; }
  // Sets the position; outside 0..65535 raises rtl::ERangeError "Value must be
  // between 0 and 65535". A position beyond Max shows a full bar.
  void SetPosition(int64_t value);
  // The position the bar shows: Position clamped to Min..Max.
  int32_t ShownPosition() const;

 private:
  int32_t min_ = 0, max_ = 100, position_ = 0;
};

}  // namespace ui
