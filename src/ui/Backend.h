// The seam between the portable widget state and a backend (headless for the
// tests, Win32 for the real program). The portable side decides; a backend makes
// windows follow the state and feeds user input back through ui/Input.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/Controls.h"
#include "ui/Dialogs.h"

namespace ui {

class TForm;
class TApplication;
struct TFont;

// What changed on a form.
enum class TFormChange { Caption, ClientSize, Position, Visible, Enabled, Color };

// The backend's window of a form.
class TFormPeer {
 public:
  virtual ~TFormPeer() = default;
  // Follows the form's state after a change.
  virtual void Changed(TFormChange change) = 0;
  // Brings the window to the front and activates it.
  virtual void BringToFront() = 0;
  // Marks a client area for painting.
  virtual void Invalidate(const TRect& area) = 0;
  // Paints everything now, without running the message loop.
  virtual void PaintNow() = 0;
  // The real outer size of the window (for centring); the notional one by default.
  virtual void OuterSize(int32_t& width, int32_t& height) = 0;
};

// The backend's window of a windowed control.
class TControlPeer {
 public:
  virtual ~TControlPeer() = default;
  // Follows the control's state after a change (Focus: the control got the focus).
  virtual void Changed(TControlChange change) = 0;
};

class TBackend {
 public:
  virtual ~TBackend() = default;
  // Readies the backend before the first form; nothing visible happens.
  virtual void Initialize() {}
  virtual std::unique_ptr<TFormPeer> CreateFormPeer(TForm& form) = 0;
  virtual std::unique_ptr<TControlPeer> CreateControlPeer(TWinControl& control) = 0;
  // Handles messages until the quit request posted by PostQuit comes up.
  virtual void RunMessageLoop(TApplication& application) = 0;
  virtual void PostQuit() = 0;
  // A modal box with the icon of its kind and one "OK" button.
  virtual void ShowMessageBox(const std::string& caption, const std::string& text, TMsgDlgType type) = 0;
  [[noreturn]] virtual void Halt(int32_t exitCode) = 0;
  virtual std::string ExeName() = 0;
  virtual void ScreenSize(int32_t& width, int32_t& height) = 0;
  // The colour clBtnFace stands for.
  virtual TColor FaceColor() = 0;
  // The size of a single-line text in the font.
  virtual void MeasureText(const TFont& font, const std::string& text, int32_t& width, int32_t& height) = 0;

  // The file system behind the drive and directory lists.
  // The drive letters present, upper case, in order.
  virtual std::string Drives() = 0;
  // The drive's current directory (its root when it has none).
  virtual std::string DriveDirectory(char letter) = 0;
  // The names of the subdirectories of a directory, in any order.
  virtual std::vector<std::string> Subdirectories(const std::string& directory) = 0;
  // The process's working directory.
  virtual std::string WorkingDirectory() = 0;
};

// The backend linked into the program (defined by ui/headless or ui/win32).
TBackend& Backend();

}  // namespace ui
