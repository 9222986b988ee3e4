// Forms (top-level windows) and the application object that creates them, runs
// the message loop and shows the exceptions that leave event handlers.
// Sizes follow fixed notional frame metrics (2 px a side, a 20 px title bar), so
// skin numbers stay as designed; the backend builds its real frame around the
// client area.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "ui/Controls.h"

namespace ui {

class TFormPeer;

// The notional frame: Width = ClientWidth + 4, Height = ClientHeight + 24.
inline constexpr int32_t FrameBorder = 2;
inline constexpr int32_t FrameTitle = 20;

// The font of a form and its controls ("MS Sans Serif", height -11: 8 points).
struct TFont {
  std::string Name = "MS Sans Serif";
  int32_t Height = -11;
};

enum TPosition { poDesigned, poScreenCenter };

// A top-level window with a single fixed border, a title bar without buttons and
// no system menu. Controls are made with NewControl and belong to the form.
class TForm : public TObject {
 public:
  TForm();
  ~TForm() override;
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  // Makes a control of this form; it lies above the controls made before it.
  template <class T>
  T* NewControl() {
    auto control = std::make_unique<T>(*this);
    T* raw = control.get();
    owned_.push_back(std::move(control));
    return raw;
  }

  // The caption in the title bar.
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& value);

  // Outer size, notional frame and title bar included.
  int32_t Width() const { return clientWidth_ + 2 * FrameBorder; }
  int32_t Height() const { return clientHeight_ + 2 * FrameBorder + FrameTitle; }
  void SetWidth(int32_t value) { SetClientWidth(value - 2 * FrameBorder); }
  void SetHeight(int32_t value) { SetClientHeight(value - 2 * FrameBorder - FrameTitle); }
  int32_t ClientWidth() const { return clientWidth_; }
  int32_t ClientHeight() const { return clientHeight_; }
  // Sets the client width; below 0 counts as 0.
  void SetClientWidth(int32_t value);
  void SetClientHeight(int32_t value);
  // The screen position of the outer top-left corner (set when first shown).
  int32_t Left() const { return left_; }
  int32_t Top() const { return top_; }

  TPosition Position() const { return position_; }
  void SetPosition(TPosition value) { position_ = value; }
  TColor Color() const { return color_; }
  void SetColor(TColor value);
  const TFont& Font() const { return font_; }

  bool Visible() const { return visible_; }
  // Shows the form and brings it to the front; the first show centres it on the
  // screen (never beyond its top-left corner), later shows keep its place.
  void Show();
  void Hide();
  // A disabled form and its controls take no pointer or keyboard input.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  // Invalidates the whole form and paints it at once, without running the message loop.
  void Repaint();
  // Marks a client area for painting when the message loop next runs.
  void Invalidate(const TRect& area);

  // The control that has (or, while the form is hidden, will get) the keyboard focus.
  TWinControl* ActiveControl() const { return active_; }
  void SetActiveControl(TWinControl* control);

  // Every control in creation order (lowest first).
  const std::vector<TControl*>& Controls() const { return controls_; }
  // The topmost visible, enabled control at a client point: windowed controls
  // first, then graphic controls, each the latest created first; null when none.
  TControl* ControlAtPoint(int32_t x, int32_t y) const;

  // Run by the application after the form's construction.
  TNotifyEvent OnCreate;
  // Run when the desktop asks the window to close (Alt+F4); without a handler nothing happens.
  TNotifyEvent OnCloseRequest;

  // The control the left button went down on, until it comes up; null when
  // none (also once that control is gone).
  TControl* PressedControl() const { return pressed_; }
  void SetPressedControl(TControl* control) { pressed_ = control; }

  // The backend's window of this form.
  TFormPeer* Peer() const { return peer_.get(); }

 private:
  friend class TControl;
  friend class TWinControl;
  void Register(TControl& control);
  void Unregister(TControl& control);

  std::unique_ptr<TFormPeer> peer_;
  std::vector<std::unique_ptr<TControl>> owned_;
  std::vector<TControl*> controls_;
  std::string caption_;
  int32_t clientWidth_ = 0, clientHeight_ = 0;
  int32_t left_ = 0, top_ = 0;
  bool shownBefore_ = false;
  TPosition position_ = poScreenCenter;
  TColor color_ = clBtnFace;
  TFont font_;
  bool visible_ = false;
  bool enabled_ = true;
  TWinControl* active_ = nullptr;
  TControl* pressed_ = nullptr;
  int32_t nextTabOrder_ = 0;
};

// The application object: creates the forms, runs the loop, shows exceptions.
class TApplication {
 public:
  TApplication() = default;
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Prepares the application; nothing visible happens.
  void Initialize();
  // Creates a form of class T: reference is set before T's constructor runs; then
  // OnCreate runs, and an exception leaving it is shown in the exception box while
  // the creation goes on. The first form created becomes the main form. The
  // application owns the form. An exception from T's constructor passes on.
  template <class T>
  void CreateForm(T*& reference) {
    void* storage = ::operator new(sizeof(T));
    reference = static_cast<T*>(storage);
    T* form;
    try {
      form = ::new (storage) T();
    } catch (...) {
      reference = nullptr;
      ::operator delete(storage);
      throw;
    }
    Adopt(std::unique_ptr<TForm>(form));
  }
  // As CreateForm, but once the main form is on the screen: when the message
  // loop first has nothing to do, or before it hands on the first message
  // that is not a repaint, whichever comes first; in the order of the calls.
  // Until then reference is null. For forms not shown at start, whose making
  // would otherwise keep the main form from the screen.
  template <class T>
  void CreateFormLater(T*& reference) {
    waiting_.push_back([this, &reference] { CreateForm(reference); });
  }
  // Whether forms of CreateFormLater wait to be made.
  bool FormsWaiting() const { return !waiting_.empty(); }
  // Makes the forms that wait now (the backends' message loops call it). An
  // exception from a form's constructor passes on; the forms after it are
  // then not made.
  void CreateWaitingForms();
  // Shows the main form and handles messages until the quit request comes up.
  void Run();
  // Posts the quit request; the loop ends once the current event is handled.
  void Terminate();
  bool Terminated() const { return terminated_; }
  TForm* MainForm() const { return mainForm_; }

  // Full path of the running executable.
  std::string ExeName() const;
  // The executable's base name without extension, unless set.
  std::string Title() const;
  void SetTitle(const std::string& value) { title_ = value; titleSet_ = true; }

  // The default exception box: the title as caption, the error icon, the message
  // with a full stop appended when its last character sorts after '.'.
  void ShowException(const std::exception& error);
  // Runs an event handler, showing an rtl::Exception or std::exception that
  // leaves it in the exception box. Other throws (a headless Halt) pass on.
  template <class F>
  void HandleEvent(F&& handler) {
    try {
      handler();
    } catch (const std::exception& error) {
      ShowException(error);
    }
  }

  // Frees every form and forgets the main form and the quit request (program end; tests).
  void DestroyForms();

 private:
  void Adopt(std::unique_ptr<TForm> form);

  std::vector<std::unique_ptr<TForm>> forms_;
  std::vector<std::function<void()>> waiting_;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
  std::string title_;
  bool titleSet_ = false;
};

// The one application object.
extern TApplication Application;

// The text of the exception box for a message: a full stop appended when the
// last character (as a Windows-1250 byte) sorts after '.'.
std::string ExceptionBoxText(const std::string& message);

// Runs the exit procedures and ends the process with that exit code; never returns.
[[noreturn]] void Halt(int32_t exitCode);

}  // namespace ui
