/*
 * Gives each message kind its title and passes title, text and kind to the backend's message box,
 * answering mrOk for every kind.
 */
#include "ui/Dialogs.h"

#include "ui/Backend.h"

namespace ui {

const char* MessageDlgTitle(TMsgDlgType type) {
  switch (type) {
    case mtWarning: return "Warning";
    case mtError: return "Error";
    case mtInformation: return "Information";
  }
  return "";
}

int32_t MessageDlg(const std::string& message, TMsgDlgType type, std::initializer_list<TMsgDlgBtn>, int32_t) {
  Backend().ShowMessageBox(MessageDlgTitle(type), message, type);
  return mrOk;
}

}  // namespace ui
