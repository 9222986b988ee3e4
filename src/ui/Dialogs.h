// Modal message boxes with an icon, a title by kind and one button.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace ui {

enum TMsgDlgType { mtWarning, mtError, mtInformation };
enum TMsgDlgBtn { mbOK };
inline constexpr int32_t mrOk = 1;

// The title of a box of that kind: "Warning", "Error", "Information".
const char* MessageDlgTitle(TMsgDlgType type);
// Shows a modal box titled by its kind with its icon, the message and one "OK"
// button, centred on the screen; returns mrOk when it is dismissed.
int32_t MessageDlg(const std::string& message, TMsgDlgType type, std::initializer_list<TMsgDlgBtn> buttons,
                   int32_t helpContext = 0);

}  // namespace ui
