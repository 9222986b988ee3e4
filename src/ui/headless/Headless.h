// The headless backend: windows are plain state, message boxes are recorded and
// answered OK at once, Halt throws EHalt, and tests play the user through the
// functions below. Files and drives come from an in-memory directory tree.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/Dialogs.h"
#include "ui/Forms.h"
#include "ui/Render.h"

namespace ui {
class TDirectoryListBox;
class TDriveComboBox;
}

namespace ui::headless {

// Thrown by Halt instead of ending the process; deliberately not a std::exception,
// so no event guard swallows it.
struct EHalt {
  int32_t ExitCode;
};

// A message box that was shown.
struct TShownBox {
  std::string Caption;
  std::string Text;
  TMsgDlgType Type;
};

// Frees every form of Application, clears the recorded boxes, the quit request
// and the file system, and sets the executable's path (default "C:\Hra\setup.exe").
void Reset(const std::string& exeName = "C:\\Hra\\setup.exe");

// The boxes shown since the last Reset, oldest first.
const std::vector<TShownBox>& ShownBoxes();
// Whether Terminate was called (the quit request was posted).
bool QuitPosted();
// How often Repaint painted the form.
int32_t PaintCount(const TForm& form);
// Called with the form each time Repaint paints it (until the next Reset).
void SetPaintObserver(std::function<void(const TForm&)> observer);

// The user's input. Each returns whether the input was used; input after the
// quit request is ignored, as the loop has ended.
bool MovePointer(TForm& form, int32_t x, int32_t y);
bool ClickAt(TForm& form, int32_t x, int32_t y);
bool Click(TControl& control);
enum class TKey { Tab, ShiftTab, Enter, Escape, AltF4 };
bool PressKey(TForm& form, TKey key);
// Alt with a letter (Windows-1250).
bool PressAlt(TForm& form, unsigned char letter);
// Types text: into the focused edit box, or as bare accelerator letters while the
// focus is on a control that takes no typed text.
bool Type(TForm& form, std::string_view text);
// Selects (single click) or opens (double click) an entry of a directory list.
bool SelectItem(TDirectoryListBox& list, int32_t index);
bool OpenItem(TDirectoryListBox& list, int32_t index);
// Chooses a drive in a drive list.
bool ChooseDrive(TDriveComboBox& list, char letter);

// The client area as the user would see it: the software frame, with each
// visible windowed control drawn over it as a block of WindowedColor.
inline constexpr uint32_t WindowedColor = 0x00C0C0C0;
TFrame Render(const TForm& form);

// The in-memory directory tree: every listed directory exists with its parents;
// the drives are their first letters. The working directory is also the current
// directory of its drive; other drives start at their root.
void SetDirectories(const std::vector<std::string>& directories, const std::string& workingDirectory);
// Sets a drive's current directory.
void SetDriveDirectory(char letter, const std::string& directory);

}  // namespace ui::headless
