// Building the windows' controls from their design values. Every push button
// of the installer's windows has the same size, so only its place differs.
#pragma once

#include <cstdint>
#include <string>

#include "ui/Forms.h"
#include "ui/StdCtrls.h"

namespace shell {

// A 75 x 25 push button on form at left, top with that caption, tab order and click handler.
ui::TButton* NewButton(ui::TForm& form, const std::string& caption, int32_t left, int32_t top, int32_t tabOrder,
                       ui::TNotifyEvent onClick = nullptr);

}  // namespace shell
