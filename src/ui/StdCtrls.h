// The standard controls: push button, label, single-line edit box and static text.
#pragma once

#include <string>

#include "ui/Controls.h"

namespace ui {

// A native push button; its caption's accelerator clicks it.
class TButton : public TWinControl {
 public:
  explicit TButton(TForm& form);
};

// A caption drawn by its form; its accelerator moves the focus to FocusControl.
class TLabel : public TGraphicControl {
 public:
  explicit TLabel(TForm& form);
  TWinControl* FocusControl() const { return focusControl_; }
  void SetFocusControl(TWinControl* control) { focusControl_ = control; }

 private:
  TWinControl* focusControl_ = nullptr;
};

// A native single-line edit box.
class TEdit : public TWinControl {
 public:
  explicit TEdit(TForm& form);
  bool TakesTypedText() const override { return true; }
  // The text in the box (the user's typing included).
  const std::string& Text() const { return Caption(); }
  void SetText(const std::string& value) { SetCaption(value); }
};

// A native text shown literally (no accelerator) that sizes itself to its text.
class TStaticText : public TWinControl {
 public:
  explicit TStaticText(TForm& form);
  // Whether the control takes the size of its text whenever the caption changes (default true).
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool value);

 protected:
  void Changed(TControlChange change) override;

 private:
  void FitText();
  bool autoSize_ = true;
};

}  // namespace ui
