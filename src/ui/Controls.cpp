/*
 * Holds the state controls have in common and passes changes on to whatever draws them. A setter
 * that finds a new value stores it and calls the virtual Changed: the base version repaints the
 * area on the form, the windowed one informs the native peer and releases the focus when needed.
 * Controls register with their form and unregister on destruction, so the form must still exist
 * then. The functions at the end interpret "&" in captions.
 */
#include "ui/Controls.h"

#include <algorithm>

#include "rtl/AnsiText.h"
#include "ui/Backend.h"
#include "ui/Forms.h"

namespace ui {

namespace {

int32_t Clamp32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

TControl::TControl(TForm& form) : form_(form) { form_.Register(*this); }

TControl::~TControl() { form_.Unregister(*this); }

void TControl::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  TRect before = BoundsRect();
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  // Changed repaints only the new rectangle, so the place a graphic control leaves is invalidated
  // separately.
  if (!IsWindowed() && visible_) InvalidateArea(before);
  Changed(TControlChange::Bounds);
}

TRect TControl::BoundsRect() const {
  // With left_ 2147483647 and width_ 10 the 64-bit sum 2147483657 is cut back to 2147483647
  // instead of overflowing.
  return {left_, top_, Clamp32(int64_t{left_} + width_), Clamp32(int64_t{top_} + height_)};
}

void TControl::SetVisible(bool value) {
  if (value == visible_) return;
  visible_ = value;
  Changed(TControlChange::Visible);
}

void TControl::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  Changed(TControlChange::Enabled);
}

void TControl::SetCaption(const std::string& value) {
  if (value == caption_) return;
  caption_ = value;
  Changed(TControlChange::Text);
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

void TControl::Changed(TControlChange change) {
  if (change == TControlChange::Enabled || change == TControlChange::Focus) return;
  // A hidden graphic control leaves its area to be repainted too.
  if (visible_ || change == TControlChange::Visible) InvalidateArea(BoundsRect());
}

void TControl::InvalidateArea(const TRect& area) { form_.Invalidate(area); }

TWinControl::TWinControl(TForm& form, TWinControlKind kind, bool tabStop)
    : TControl(form), kind_(kind), tabStop_(tabStop) {
  tabOrder_ = form.nextTabOrder_++;
  // Only the base part of the control exists yet, so virtual calls made during this creation do
  // not reach overrides of derived classes.
  peer_ = Backend().CreateControlPeer(*this);
}

TWinControl::~TWinControl() {
  // Cleared directly, so the form keeps no pointer to a destroyed control.
  if (Form().active_ == this) Form().active_ = nullptr;
  peer_.reset();
}

bool TWinControl::CanFocus() const {
  return Visible() && Enabled() && Form().Visible() && Form().Enabled();
}

bool TWinControl::Focused() const { return Form().ActiveControl() == this; }

void TWinControl::SetFocus() { Form().SetActiveControl(this); }

void TWinControl::Changed(TControlChange change) {
  // peer_ is still null while the peer is being created.
  if (peer_) peer_->Changed(change);
  // Hidden or disabled, the control gives up the focus.
  if ((change == TControlChange::Visible || change == TControlChange::Enabled) && Focused() &&
      !(Visible() && Enabled()))
    Form().SetActiveControl(nullptr);
}

unsigned char AcceleratorOf(const std::string& caption) {
  // Stopping one short means a trailing "&" marks nothing. In "A&&B&c" the pair is skipped and the
  // result is 'C'.
  for (size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != '&') continue;
    if (caption[i + 1] == '&') {
      ++i;
      continue;
    }
    return rtl::AnsiUpperByte(static_cast<unsigned char>(caption[i + 1]));
  }
  return 0;
}

std::string StripAccelerators(const std::string& caption) {
  std::string shown;
  for (size_t i = 0; i < caption.size(); ++i) {
    // Skips the marker and keeps the character after it, so "a&&b" gives "a&b"; a lone "&" at the
    // end is dropped.
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    else if (caption[i] == '&') continue;
    shown += caption[i];
  }
  return shown;
}

bool IsAccelerator(unsigned char letter, const std::string& caption) {
  unsigned char accelerator = AcceleratorOf(caption);
  // The test for 0 keeps a zero letter from matching a caption without an accelerator.
  return accelerator != 0 && accelerator == rtl::AnsiUpperByte(letter);
}

}  // namespace ui
