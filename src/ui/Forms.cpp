/*
 * Carries form state to the backend's window and drives the application from form creation to
 * shutdown. A form's setters store the value first and then notify the peer, which receives only
 * the kind of change. The application owns its forms: Adopt takes each one in and runs its
 * OnCreate, Run shows the main form and enters the backend's loop, and DestroyForms takes
 * everything down again.
 */
#include "ui/Forms.h"

#include <algorithm>
#include <cstdlib>

#include "rtl/Exception.h"
#include "ui/Backend.h"

namespace ui {

TApplication Application;

TForm::TForm() { peer_ = Backend().CreateFormPeer(*this); }

TForm::~TForm() {
  // Controls first: their windows are children of the form's.
  active_ = nullptr;
  owned_.clear();
  peer_.reset();
}

void TForm::Register(TControl& control) { controls_.push_back(&control); }

// Also drops the focus and press references, so neither pointer outlives the control.
void TForm::Unregister(TControl& control) {
  controls_.erase(std::remove(controls_.begin(), controls_.end(), &control), controls_.end());
  if (active_ == &control) active_ = nullptr;
  if (pressed_ == &control) pressed_ = nullptr;
}

void TForm::SetCaption(const std::string& value) {
  caption_ = value;
  if (peer_) peer_->Changed(TFormChange::Caption);
}

void TForm::SetClientWidth(int32_t value) {
  clientWidth_ = std::max(value, 0);
  if (peer_) peer_->Changed(TFormChange::ClientSize);
}

void TForm::SetClientHeight(int32_t value) {
  clientHeight_ = std::max(value, 0);
  if (peer_) peer_->Changed(TFormChange::ClientSize);
}

void TForm::SetColor(TColor value) {
  color_ = value;
  if (peer_) peer_->Changed(TFormChange::Color);
  Invalidate({0, 0, clientWidth_, clientHeight_});
}

void TForm::Show() {
  if (!shownBefore_) {
    shownBefore_ = true;
    if (position_ == poScreenCenter) {
      // Starts from the notional outer size, which the peer can replace with that of its real
      // frame. A 1000 pixel wide form on an 800 pixel screen would start at -100, so it is held at
      // 0 to keep the title bar's left end on the screen.
      int32_t screenWidth = 0, screenHeight = 0, width = Width(), height = Height();
      Backend().ScreenSize(screenWidth, screenHeight);
      if (peer_) peer_->OuterSize(width, height);
      left_ = std::max((screenWidth - width) / 2, 0);
      top_ = std::max((screenHeight - height) / 2, 0);
      if (peer_) peer_->Changed(TFormChange::Position);
    }
  }
  if (!visible_) {
    visible_ = true;
    if (peer_) peer_->Changed(TFormChange::Visible);
  }
  if (peer_) peer_->BringToFront();
  // The remembered control gets the focus back; else the first in Tab order.
  TWinControl* focus = active_;
  if (!focus || !focus->CanFocus()) {
    focus = nullptr;
    for (TControl* control : controls_) {
      auto* windowed = dynamic_cast<TWinControl*>(control);
      if (!windowed || !windowed->TabStop() || !windowed->CanFocus()) continue;
      // The strict comparison lets the control created first win when two share a Tab order.
      if (!focus || windowed->TabOrder() < focus->TabOrder()) focus = windowed;
    }
  }
  if (focus) SetActiveControl(focus);
}

void TForm::Hide() {
  if (!visible_) return;
  visible_ = false;
  if (peer_) peer_->Changed(TFormChange::Visible);
}

void TForm::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  if (peer_) peer_->Changed(TFormChange::Enabled);
}

void TForm::Repaint() {
  if (peer_) peer_->PaintNow();
}

void TForm::Invalidate(const TRect& area) {
  if (peer_ && area.Left < area.Right && area.Top < area.Bottom) peer_->Invalidate(area);
}

void TForm::SetActiveControl(TWinControl* control) {
  // The control is remembered even when it cannot take the focus now; Show looks at it again
  // later.
  active_ = control;
  if (control && control->Peer() && control->CanFocus()) control->Peer()->Changed(TControlChange::Focus);
}

TControl* TForm::ControlAtPoint(int32_t x, int32_t y) const {
  // Two passes, as a windowed control wins over a graphic one even when the graphic one was
  // created later.
  for (bool windowed : {true, false}) {
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
      TControl* control = *it;
      if (control->IsWindowed() == windowed && control->Visible() && control->Enabled() &&
          control->BoundsRect().Contains(x, y))
        return control;
    }
  }
  return nullptr;
}

TApplication::~TApplication() { DestroyForms(); }

void TApplication::Initialize() { Backend().Initialize(); }

void TApplication::Adopt(std::unique_ptr<TForm> form) {
  TForm* raw = form.get();
  forms_.push_back(std::move(form));
  // Set before OnCreate runs, so the first form's handler already finds itself as MainForm.
  if (!mainForm_) mainForm_ = raw;
  if (raw->OnCreate) HandleEvent([raw] { raw->OnCreate(raw); });
}

void TApplication::CreateWaitingForms() {
  // The queue is emptied before any form is made. A constructor or handler that calls
  // CreateFormLater therefore fills a new queue instead of changing the one being walked, and a
  // throwing constructor discards the rest along with the local copy.
  std::vector<std::function<void()>> waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& create : waiting) create();
}

void TApplication::Run() {
  if (!mainForm_) return;
  mainForm_->Show();
  Backend().RunMessageLoop(*this);
}

void TApplication::Terminate() {
  terminated_ = true;
  Backend().PostQuit();
}

std::string TApplication::ExeName() const { return Backend().ExeName(); }

std::string TApplication::Title() const {
  if (titleSet_) return title_;
  std::string name = ExeName();
  size_t slash = name.find_last_of("\\/:");
  // "C:\Apps\player.exe" loses its directory first and its extension second, giving "player"; in
  // that order a dot in a directory name does no harm.
  if (slash != std::string::npos) name.erase(0, slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

void TApplication::ShowException(const std::exception& error) {
  auto* own = dynamic_cast<const rtl::Exception*>(&error);
  std::string message = own ? own->Message : std::string(error.what());
  Backend().ShowMessageBox(Title(), ExceptionBoxText(message), mtError);
}

void TApplication::DestroyForms() {
  waiting_.clear();
  // Cleared before the forms go, so a form's destructor cannot reach a freed main form through
  // MainForm.
  mainForm_ = nullptr;
  // Latest first, as the later forms may refer to the earlier ones.
  while (!forms_.empty()) forms_.pop_back();
  terminated_ = false;
}

std::string ExceptionBoxText(const std::string& message) {
  // "Disk full" gains a full stop, "Done!" does not because '!' sorts before '.', and "Retry?"
  // becomes "Retry?." because '?' sorts after it. The cast makes bytes from 0x80 up count as large
  // rather than negative where char is signed.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

void Halt(int32_t exitCode) {
  Backend().Halt(exitCode);
  // Keeps the noreturn promise should the backend's call come back.
  std::abort();
}

}  // namespace ui
