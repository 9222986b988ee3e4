// The base of every control on a form: position, size, visibility, caption and
// the click and pointer events. Graphic controls are drawn by their form in
// software; windowed controls are native windows of the backend.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ui {

class TForm;
class TControlPeer;

// A colour as 0x00RRGGBB.
using TColor = uint32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
// The desktop's face colour of dialogs and buttons, resolved by the backend when drawn.
inline constexpr TColor clBtnFace = 0xFF00000F;

// Keys and mouse buttons held during a pointer event.
using TShiftState = uint32_t;
inline constexpr TShiftState ssShift = 1;
inline constexpr TShiftState ssAlt = 2;
inline constexpr TShiftState ssCtrl = 4;
inline constexpr TShiftState ssLeft = 8;

// Base of controls and forms, the type of an event's sender.
class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;
// X and Y are relative to the control's top-left corner.
using TMouseMoveEvent = std::function<void(TObject* sender, TShiftState shift, int32_t x, int32_t y)>;

// A rectangle in client coordinates; Right and Bottom lie outside it.
struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool Contains(int32_t x, int32_t y) const { return Left <= x && x < Right && Top <= y && y < Bottom; }
};

// The native window a windowed control is made of.
enum class TWinControlKind { Button, Edit, StaticText, ProgressBar, DriveList, DirectoryList };

// What changed on a control, so that its peer or its form can follow.
enum class TControlChange { Bounds, Visible, Enabled, Text, Items, Selection, Progress, Focus };

class TControl : public TObject {
 public:
  ~TControl() override;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  // The form the control lies on; it owns the control.
  TForm& Form() const { return form_; }

  int32_t Left() const { return left_; }
  int32_t Top() const { return top_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  void SetLeft(int32_t value) { SetBounds(value, top_, width_, height_); }
  void SetTop(int32_t value) { SetBounds(left_, value, width_, height_); }
  void SetWidth(int32_t value) { SetBounds(left_, top_, value, height_); }
  void SetHeight(int32_t value) { SetBounds(left_, top_, width_, value); }
  // Moves and sizes the control; negative sizes count as 0.
  void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height);
  // The control's rectangle in its form's client coordinates (computed in 64 bits
  // and clamped, so huge skin values cannot overflow).
  TRect BoundsRect() const;

  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);

  // The caption; a "&" marks the next letter as the accelerator, "&&" shows one "&".
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& value);

  // Windowed controls lie above every graphic control of their form.
  virtual bool IsWindowed() const { return false; }

  // Runs OnClick if set; exceptions pass to the caller.
  virtual void Click();

  TNotifyEvent OnClick;
  TMouseMoveEvent OnMouseMove;

 protected:
  explicit TControl(TForm& form);
  // Called after a property changed; the default repaints a graphic control's area.
  virtual void Changed(TControlChange change);
  void InvalidateArea(const TRect& area);

 private:
  TForm& form_;
  int32_t left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool visible_ = true;
  bool enabled_ = true;
  std::string caption_;
};

// A control without a window of its own, drawn and hit-tested by its form in creation order.
class TGraphicControl : public TControl {
 public:
  using TControl::TControl;
};

// A control with a native window: it takes the keyboard focus and lies above graphic controls.
class TWinControl : public TControl {
 public:
  ~TWinControl() override;
  bool IsWindowed() const override { return true; }
  TWinControlKind Kind() const { return kind_; }

  // Position in the Tab order of its form; lower comes first, ties in creation order.
  int32_t TabOrder() const { return tabOrder_; }
  void SetTabOrder(int32_t value) { tabOrder_ = value; }
  // Whether Tab stops at the control.
  bool TabStop() const { return tabStop_; }
  // Visible and enabled, on a visible and enabled form.
  bool CanFocus() const;
  bool Focused() const;
  // Moves the keyboard focus here (the form remembers it while hidden).
  void SetFocus();
  // Whether typed letters go to the control rather than to the accelerators.
  virtual bool TakesTypedText() const { return false; }
  // Enter while the control has the focus; true when the control used it.
  virtual bool KeyEnter() { return false; }

  // The backend's window of this control (null before it is attached).
  TControlPeer* Peer() const { return peer_.get(); }

 protected:
  // Attaches the backend's window of that kind; tabStop is the kind's default.
  TWinControl(TForm& form, TWinControlKind kind, bool tabStop);
  void Changed(TControlChange change) override;

 private:
  TWinControlKind kind_;
  std::unique_ptr<TControlPeer> peer_;
  int32_t tabOrder_ = 0;
  bool tabStop_;
  friend class TForm;
};

// The accelerator letter of a caption, upper-cased (Windows-1250), or 0 when it has none.
unsigned char AcceleratorOf(const std::string& caption);
// The caption as shown: "&x" becomes "x", "&&" becomes "&".
std::string StripAccelerators(const std::string& caption);
// Whether the letter (any case) is the caption's accelerator.
bool IsAccelerator(unsigned char letter, const std::string& caption);

}  // namespace ui
