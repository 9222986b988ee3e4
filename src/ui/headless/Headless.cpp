/*
 * Stands in for a window system with plain data, so tests can run forms without a screen. One
 * THeadlessBackend, made on first use, holds the boxes, the quit flag and the directory tree;
 * paint counts live in each form's peer and the paint observer stands beside them. The input
 * functions check Running, then go through the shared input rules or straight to the control. What
 * handlers ask of Backend() lands in that same object, where the accessors read it. Reset between
 * tests keeps one test's state out of the next.
 */
#include "ui/headless/Headless.h"

#include <algorithm>
#include <map>
#include <set>

#include "rtl/AnsiText.h"
#include "ui/Backend.h"
#include "ui/FileCtrl.h"
#include "ui/Input.h"
#include "ui/StdCtrls.h"

namespace ui::headless {

namespace {

// A notional screen and font: 6 px a character, 13 px a line.
constexpr int32_t ScreenWidth = 1024;
constexpr int32_t ScreenHeight = 768;
constexpr TColor HeadlessFace = 0xD4D0C8;

// Makes paths comparable without regard to case. It maps byte for byte, so the length stays the
// same and offsets found in the result also fit the original path.
std::string UpperPath(const std::string& path) {
  std::string upper;
  for (char c : path) upper += static_cast<char>(rtl::AnsiUpperByte(static_cast<unsigned char>(c)));
  return upper;
}

class THeadlessBackend;

// Set by SetPaintObserver; cleared by Reset.
std::function<void(const TForm&)> PaintObserver;

// Keeps a reference to its form, so it must not outlive it. Only PaintNow does anything; OuterSize
// leaves the caller's values as they were.
class THeadlessFormPeer : public TFormPeer {
 public:
  explicit THeadlessFormPeer(const TForm& form) : form_(form) {}
  void Changed(TFormChange) override {}
  void BringToFront() override {}
  void Invalidate(const TRect&) override {}
  void PaintNow() override {
    // Counted before the observer runs, so an observer that asks PaintCount sees this paint
    // included.
    ++Paints;
    if (PaintObserver) PaintObserver(form_);
  }
  void OuterSize(int32_t&, int32_t&) override {}
  int32_t Paints = 0;

 private:
  const TForm& form_;
};

class THeadlessControlPeer : public TControlPeer {
 public:
  void Changed(TControlChange) override {}
};

class THeadlessBackend : public TBackend {
 public:
  std::unique_ptr<TFormPeer> CreateFormPeer(TForm& form) override {
    return std::make_unique<THeadlessFormPeer>(form);
  }
  std::unique_ptr<TControlPeer> CreateControlPeer(TWinControl&) override {
    return std::make_unique<THeadlessControlPeer>();
  }
  // Tests play the user after Run returns.
  // No messages: the loop has nothing to do from its start.
  void RunMessageLoop(TApplication& application) override { application.CreateWaitingForms(); }
  void PostQuit() override { QuitPosted = true; }
  void ShowMessageBox(const std::string& caption, const std::string& text, TMsgDlgType type) override {
    Boxes.push_back({caption, text, type});
  }
  [[noreturn]] void Halt(int32_t exitCode) override { throw EHalt{exitCode}; }
  std::string ExeName() override { return Exe; }
  void ScreenSize(int32_t& width, int32_t& height) override {
    width = ScreenWidth;
    height = ScreenHeight;
  }
  TColor FaceColor() override { return HeadlessFace; }
  void MeasureText(const TFont&, const std::string& text, int32_t& width, int32_t& height) override {
    // The length is capped at 2^20 before the multiplication, so the width stays within int32_t.
    // "abc" measures 18 by 13.
    width = static_cast<int32_t>(std::min<size_t>(text.size(), 1u << 20)) * 6;
    height = 13;
  }
  std::string Drives() override {
    std::string drives;
    for (const std::string& directory : Directories) {
      // An entry without a colon in second place yields 0 and adds no drive. "C:\", "C:\A" and
      // "D:\" together give "CD".
      char drive = directory.size() >= 2 && directory[1] == ':' ? directory[0] : 0;
      if (drive && drives.find(drive) == std::string::npos) drives += drive;
    }
    std::sort(drives.begin(), drives.end());
    return drives;
  }
  std::string DriveDirectory(char letter) override {
    auto it = DriveDirectories.find(letter);
    return it != DriveDirectories.end() ? it->second : std::string{letter, ':', '\\'};
  }
  std::vector<std::string> Subdirectories(const std::string& directory) override {
    // The closing backslash keeps "C:\AB" from matching as a child of "C:\A".
    std::string prefix = UpperPath(NormalizeDirectory(directory));
    if (prefix.empty() || prefix.back() != '\\') prefix += '\\';
    std::vector<std::string> names;
    for (const std::string& path : Directories) {
      if (path.size() <= prefix.size() || UpperPath(path.substr(0, prefix.size())) != prefix) continue;
      std::string rest = path.substr(prefix.size());
      // A further backslash means a deeper level: under "C:\", "C:\A" gives "A", while "C:\A\B"
      // leaves "A\B" and is skipped.
      if (rest.find('\\') == std::string::npos) names.push_back(rest);
    }
    return names;
  }
  std::string WorkingDirectory() override { return Working; }

  std::string Exe;
  std::vector<TShownBox> Boxes;
  bool QuitPosted = false;
  // Every directory with all its parents, as given (case kept).
  std::vector<std::string> Directories;
  std::map<char, std::string> DriveDirectories;
  std::string Working = "C:\\";
};

THeadlessBackend& Headless() {
  // Never destroyed: forms may outlive static destruction order.
  static auto* backend = new THeadlessBackend;
  return *backend;
}

// The gate for simulated input: once quit is posted, nothing more reaches a form until Reset.
bool Running() { return !Headless().QuitPosted; }

}  // namespace

void Reset(const std::string& exeName) {
  // Forms go first, so anything their destruction might record or post is wiped by the lines
  // below.
  Application.DestroyForms();
  THeadlessBackend& backend = Headless();
  backend.Exe = exeName;
  backend.Boxes.clear();
  backend.QuitPosted = false;
  PaintObserver = nullptr;
  SetDirectories({"C:\\"}, "C:\\");
}

const std::vector<TShownBox>& ShownBoxes() { return Headless().Boxes; }

bool QuitPosted() { return Headless().QuitPosted; }

int32_t PaintCount(const TForm& form) {
  // A form without a headless peer gives null here and counts as never painted.
  auto* peer = dynamic_cast<THeadlessFormPeer*>(form.Peer());
  return peer ? peer->Paints : 0;
}

void SetPaintObserver(std::function<void(const TForm&)> observer) { PaintObserver = std::move(observer); }

bool MovePointer(TForm& form, int32_t x, int32_t y) { return Running() && PointerMove(form, x, y); }

bool ClickAt(TForm& form, int32_t x, int32_t y) {
  // The release is sent only if the press was used.
  return Running() && PointerDown(form, x, y) && PointerUp(form, x, y);
}

bool Click(TControl& control) { return Running() && ClickControl(control); }

bool PressKey(TForm& form, TKey key) {
  if (!Running()) return false;
  switch (key) {
    case TKey::Tab: return KeyTab(form, false);
    case TKey::ShiftTab: return KeyTab(form, true);
    case TKey::Enter: return KeyEnter(form);
    case TKey::Escape: return KeyEscape(form);
    case TKey::AltF4: return KeyClose(form);
  }
  return false;
}

bool PressAlt(TForm& form, unsigned char letter) { return Running() && KeyAccelerator(form, letter, true); }

bool Type(TForm& form, std::string_view text) {
  bool used = false;
  for (char c : text) {
    // Checked for each character, because a handler run by an earlier one may quit, hide the form
    // or move the focus.
    if (!Running() || !TakesInput(form)) break;
    TWinControl* focused = form.ActiveControl();
    if (auto* edit = dynamic_cast<TEdit*>(focused); edit && edit->CanFocus()) {
      edit->SetText(edit->Text() + c);
      used = true;
    } else {
      // The call stands left of the ||, so the accelerator still runs when an earlier character
      // was already used.
      used = KeyAccelerator(form, static_cast<unsigned char>(c), false) || used;
    }
  }
  return used;
}

bool SelectItem(TDirectoryListBox& list, int32_t index) {
  if (!Running() || !list.CanFocus()) return false;
  list.SetFocus();
  list.SetItemIndex(index);
  return true;
}

bool OpenItem(TDirectoryListBox& list, int32_t index) {
  // Selects before opening, as the first click of a double click does; a list that can't take the
  // focus is not opened.
  if (!SelectItem(list, index)) return false;
  Application.HandleEvent([&] { list.OpenItem(index); });
  return true;
}

bool ChooseDrive(TDriveComboBox& list, char letter) {
  if (!Running() || !list.CanFocus()) return false;
  list.SetFocus();
  Application.HandleEvent([&] { list.SetDrive(letter); });
  return true;
}

TFrame Render(const TForm& form) {
  TFrame frame;
  RenderForm(form, HeadlessFace, {0, 0, form.ClientWidth(), form.ClientHeight()}, frame);
  for (const TControl* control : form.Controls()) {
    // Windowed controls are painted after all pictures, so they cover them whatever the creation
    // order.
    if (!control->IsWindowed() || !control->Visible()) continue;
    TRect r = control->BoundsRect();
    // Clips to the client area: a control at Left -5 starts at column 0. The frame's area begins
    // at 0,0, so client points index the pixels directly.
    for (int32_t y = std::max(r.Top, 0); y < std::min(r.Bottom, frame.Area.Bottom); ++y)
      for (int32_t x = std::max(r.Left, 0); x < std::min(r.Right, frame.Area.Right); ++x)
        frame.Pixels[static_cast<size_t>(y) * frame.Width() + x] = WindowedColor;
  }
  return frame;
}

void SetDirectories(const std::vector<std::string>& directories, const std::string& workingDirectory) {
  THeadlessBackend& backend = Headless();
  backend.Directories.clear();
  // Directories set through SetDriveDirectory are lost here, so call that afterwards.
  backend.DriveDirectories.clear();
  std::set<std::string> seen;
  for (const std::string& directory : directories) {
    std::string level;
    for (const std::string& part : SplitDirectory(directory)) {
      // Adds a separator only where the level lacks one: parts "C:\", "A" and "B" grow it to
      // "C:\", "C:\A" and "C:\A\B".
      level = level.empty() ? part : (level.back() == '\\' ? level + part : level + "\\" + part);
      // Shared parents are stored once, and the first spelling wins: after "C:\Data", "C:\DATA"
      // adds nothing.
      if (seen.insert(UpperPath(level)).second) backend.Directories.push_back(level);
    }
  }
  // The working directory is only remembered, not added to the tree; list it as well if it should
  // be found there.
  backend.Working = NormalizeDirectory(workingDirectory);
  if (backend.Working.size() >= 2 && backend.Working[1] == ':')
    backend.DriveDirectories[backend.Working[0]] = backend.Working;
}

void SetDriveDirectory(char letter, const std::string& directory) {
  Headless().DriveDirectories[letter] = NormalizeDirectory(directory);
}

}  // namespace ui::headless

namespace ui {

// The ui code reaches its backend through this function; the first call creates the object.
TBackend& Backend() { return headless::Headless(); }

}  // namespace ui
