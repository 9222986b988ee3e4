// User input as both backends deliver it: the portable rules of pointer routing,
// Tab order and accelerators. Each entry point ignores input to a hidden or
// disabled form, runs handlers through Application.HandleEvent, and returns
// whether the input was used.
#pragma once

#include <cstdint>

#include "ui/Controls.h"

namespace ui {

// The pointer moved to a client point: OnMouseMove of the control under it, in its coordinates.
bool PointerMove(TForm& form, int32_t x, int32_t y, TShiftState shift = 0);
// The left button went down at a client point: remembers the control under it
// (a windowed control also takes the focus).
bool PointerDown(TForm& form, int32_t x, int32_t y);
// The left button came up: clicks the control it went down on if the point still lies on it.
bool PointerUp(TForm& form, int32_t x, int32_t y);
// Clicks a control as the user does (visible, enabled, on an enabled visible form).
bool ClickControl(TControl& control);
// Tab (or Shift+Tab): the focus moves to the next visible, enabled control with a tab stop.
bool KeyTab(TForm& form, bool backward);
// Alt+letter, or the bare letter while the focus is on a control that takes no
// typed text: clicks the button, or focuses the label's control, with that accelerator.
bool KeyAccelerator(TForm& form, unsigned char letter, bool alt);
// Enter: only a focused control that uses it (the directory list) does anything; no default button.
bool KeyEnter(TForm& form);
// Esc: nothing (no cancel button); false.
bool KeyEscape(TForm& form);
// The desktop asks the window to close (Alt+F4): runs the form's OnCloseRequest.
bool KeyClose(TForm& form);
// Whether the form takes input: visible and enabled.
bool TakesInput(const TForm& form);

}  // namespace ui
