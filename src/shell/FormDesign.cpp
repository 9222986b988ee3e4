/*
 * Creates the button through the form's own NewControl, gives it the fixed size and moves the
 * handler in; a null handler leaves clicks without effect.
 */
#include "shell/FormDesign.h"

#include <utility>

namespace shell {

ui::TButton* NewButton(ui::TForm& form, const std::string& caption, int32_t left, int32_t top, int32_t tabOrder,
                       ui::TNotifyEvent onClick) {
  ui::TButton* button = form.NewControl<ui::TButton>();
  button->SetCaption(caption);
  button->SetBounds(left, top, 75, 25);
  button->SetTabOrder(tabOrder);
  button->OnClick = std::move(onClick);
  return button;
}

}  // namespace shell
