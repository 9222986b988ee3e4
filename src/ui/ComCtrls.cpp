/*
 * Keeps a progress bar's range and position and reports changes to its native window. The position
 * is stored unclamped; ShownPosition fits it to the range on request.
 */
#include "ui/ComCtrls.h"

#include <algorithm>

#include "rtl/Exception.h"

namespace ui {

namespace {

// The native bar takes 16-bit positions.
constexpr int64_t PositionLimit = 65535;

}  // namespace

TProgressBar::TProgressBar(TForm& form) : TWinControl(form, TWinControlKind::ProgressBar, false) {
  SetBounds(0, 0, 150, 16);
}

void TProgressBar::SetRange(int32_t min, int32_t max) {
  // Both limits are checked before either is stored, so a rejected call changes nothing.
  if (min < 0 || min > PositionLimit) throw rtl::ERangeError(0, PositionLimit);
  if (max < 0 || max > PositionLimit) throw rtl::ERangeError(0, PositionLimit);
  min_ = min;
  max_ = max;
  Changed(TControlChange::Progress);
}

void TProgressBar::SetPosition(int64_t value) {
  if (value < 0 || value > PositionLimit) throw rtl::ERangeError(0, PositionLimit);
  if (value == position_) return;
  position_ = static_cast<int32_t>(value);
  Changed(TControlChange::Progress);
}

int32_t TProgressBar::ShownPosition() const {
  // std::clamp needs ordered limits, so an empty or reversed range shows min_.
  if (max_ <= min_) return min_;
  return std::clamp(position_, min_, max_);
}

}  // namespace ui
