/*
 * Gives the standard controls their starting sizes and keeps a static text as large as its
 * caption, measured by the backend in the form's font.
 */
#include "ui/StdCtrls.h"

#include "ui/Backend.h"
#include "ui/Forms.h"

namespace ui {

TButton::TButton(TForm& form) : TWinControl(form, TWinControlKind::Button, true) { SetBounds(0, 0, 75, 25); }

TLabel::TLabel(TForm& form) : TGraphicControl(form) { SetBounds(0, 0, 65, 13); }

TEdit::TEdit(TForm& form) : TWinControl(form, TWinControlKind::Edit, true) { SetBounds(0, 0, 121, 21); }

TStaticText::TStaticText(TForm& form) : TWinControl(form, TWinControlKind::StaticText, false) { FitText(); }

void TStaticText::SetAutoSize(bool value) {
  autoSize_ = value;
  FitText();
}

void TStaticText::Changed(TControlChange change) {
  TWinControl::Changed(change);
  // Only a text change refits. A bounds change, which FitText itself may cause, must not, or the
  // two could recurse.
  if (change == TControlChange::Text) FitText();
}

void TStaticText::FitText() {
  if (!autoSize_) return;
  int32_t width = 0, height = 0;
  Backend().MeasureText(Form().Font(), Caption(), width, height);
  SetBounds(Left(), Top(), width, height);
}

}  // namespace ui
