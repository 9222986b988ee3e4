/*
 * Turns pointer and key input, given in client coordinates or as letters, into focus changes and
 * control events. A click spans two calls: PointerDown stores the pressed control in the form, and
 * PointerUp clicks it only if the release still lands on it. Handlers run inside
 * Application.HandleEvent, so a std::exception leaving one ends in the exception box rather than
 * in the caller. The results tell the caller whether the input was used.
 */
#include "ui/Input.h"

#include <algorithm>

#include "ui/Forms.h"
#include "ui/StdCtrls.h"

namespace ui {

namespace {

// Compares addresses only, so it can be asked about a control that no longer exists.
bool OnForm(const TForm& form, const TControl* control) {
  const auto& controls = form.Controls();
  return std::find(controls.begin(), controls.end(), control) != controls.end();
}

// The controls Tab stops at, in Tab order.
std::vector<TWinControl*> TabStops(const TForm& form) {
  std::vector<TWinControl*> stops;
  for (TControl* control : form.Controls()) {
    auto* windowed = dynamic_cast<TWinControl*>(control);
    if (windowed && windowed->TabStop() && windowed->CanFocus()) stops.push_back(windowed);
  }
  // Stable, so controls with the same Tab order stay in creation order.
  std::stable_sort(stops.begin(), stops.end(),
                   [](TWinControl* a, TWinControl* b) { return a->TabOrder() < b->TabOrder(); });
  return stops;
}

}  // namespace

bool TakesInput(const TForm& form) { return form.Visible() && form.Enabled(); }

bool PointerMove(TForm& form, int32_t x, int32_t y, TShiftState shift) {
  if (!TakesInput(form)) return false;
  TControl* target = form.ControlAtPoint(x, y);
  if (target && target->OnMouseMove) {
    // Subtracting as unsigned wraps around on extreme coordinates, where signed overflow would be
    // undefined.
    int32_t localX = static_cast<int32_t>(static_cast<uint32_t>(x) - static_cast<uint32_t>(target->Left()));
    int32_t localY = static_cast<int32_t>(static_cast<uint32_t>(y) - static_cast<uint32_t>(target->Top()));
    Application.HandleEvent([&] { target->OnMouseMove(target, shift, localX, localY); });
  }
  return true;
}

bool PointerDown(TForm& form, int32_t x, int32_t y) {
  // Forgets an earlier press first, so one whose release never arrived cannot produce a click
  // later.
  form.SetPressedControl(nullptr);
  if (!TakesInput(form)) return false;
  TControl* target = form.ControlAtPoint(x, y);
  if (!target) return true;
  form.SetPressedControl(target);
  if (auto* windowed = dynamic_cast<TWinControl*>(target); windowed && windowed->CanFocus()) windowed->SetFocus();
  return true;
}

bool PointerUp(TForm& form, int32_t x, int32_t y) {
  TControl* target = form.PressedControl();
  // Cleared before the checks and the click, so the press is over on each way out and during the
  // handler too.
  form.SetPressedControl(nullptr);
  if (!TakesInput(form)) return false;
  // OnForm has to come first, as the later tests dereference the target. A release outside the
  // control counts as used but clicks nothing.
  if (!target || !OnForm(form, target) || !target->Visible() || !target->Enabled() ||
      !target->BoundsRect().Contains(x, y))
    return true;
  Application.HandleEvent([&] { target->Click(); });
  return true;
}

bool ClickControl(TControl& control) {
  TForm& form = control.Form();
  if (!TakesInput(form) || !control.Visible() || !control.Enabled()) return false;
  // Asks for TabStop, unlike PointerDown, which focuses a windowed control whenever it can take
  // the focus.
  if (auto* windowed = dynamic_cast<TWinControl*>(&control); windowed && windowed->TabStop()) windowed->SetFocus();
  Application.HandleEvent([&] { control.Click(); });
  return true;
}

bool KeyTab(TForm& form, bool backward) {
  if (!TakesInput(form)) return false;
  std::vector<TWinControl*> stops = TabStops(form);
  if (stops.empty()) return false;
  auto current = std::find(stops.begin(), stops.end(), form.ActiveControl());
  size_t count = stops.size();
  size_t next;
  // With the focus on no Tab stop, going forward starts at the first and going backward at the
  // last.
  if (current == stops.end()) next = backward ? count - 1 : 0;
  else {
    size_t index = static_cast<size_t>(current - stops.begin());
    // Adding count before taking 1 away keeps the unsigned index from wrapping below 0: from index
    // 0 of 3, backward gives (0 + 3 - 1) % 3 = 2.
    next = backward ? (index + count - 1) % count : (index + 1) % count;
  }
  stops[next]->SetFocus();
  return true;
}

bool KeyAccelerator(TForm& form, unsigned char letter, bool alt) {
  if (!TakesInput(form)) return false;
  TWinControl* focused = form.ActiveControl();
  // Without Alt the letter belongs to a focused control that takes typed text, such as the drive
  // list.
  if (!alt && focused && focused->CanFocus() && focused->TakesTypedText()) return false;
  for (TControl* control : form.Controls()) {
    if (auto* button = dynamic_cast<TButton*>(control)) {
      if (button->CanFocus() && IsAccelerator(letter, button->Caption())) {
        Application.HandleEvent([&] { button->Click(); });
        // The first match in creation order wins, and leaving at once means the control list is
        // not walked further after a handler that may have changed it.
        return true;
      }
    } else if (auto* label = dynamic_cast<TLabel*>(control)) {
      // A label passes its accelerator on to the control it is linked to; a label without one is
      // skipped.
      TWinControl* target = label->FocusControl();
      if (label->Enabled() && target && target->CanFocus() && IsAccelerator(letter, label->Caption())) {
        target->SetFocus();
        return true;
      }
    }
  }
  return false;
}

bool KeyEnter(TForm& form) {
  if (!TakesInput(form)) return false;
  TWinControl* focused = form.ActiveControl();
  if (!focused || !focused->CanFocus()) return false;
  // Stays false when the control's handler throws, so the key then counts as unused.
  bool used = false;
  Application.HandleEvent([&] { used = focused->KeyEnter(); });
  return used;
}

bool KeyEscape(TForm&) { return false; }

bool KeyClose(TForm& form) {
  if (!TakesInput(form) || !form.OnCloseRequest) return false;
  Application.HandleEvent([&] { form.OnCloseRequest(&form); });
  return true;
}

}  // namespace ui
