// The Win32 backend's windows: a form window drawn from the software frame, with
// native child windows for the windowed controls. Internal to ui/win32.
#pragma once

#include <windows.h>

#include <string>

#include "host/win32/WideText.h"
#include "ui/Backend.h"
#include "ui/Forms.h"
#include "ui/win32/GuiLibraries.h"

namespace ui::win32 {

using host::Narrow;
using host::Wide;
// The text of a window, as Windows-1250.
std::string WindowText(HWND window);

// The font every window uses, made once from the form font's face and height.
HFONT FormFont(const TFont& font);
// The colour a TColor stands for (clBtnFace: the desktop's face colour).
COLORREF SystemColor(TColor color);

class TFormWindow : public TFormPeer {
 public:
  explicit TFormWindow(TForm& form);
  ~TFormWindow() override;
  void Changed(TFormChange change) override;
  void BringToFront() override;
  void Invalidate(const TRect& area) override;
  void PaintNow() override;
  void OuterSize(int32_t& width, int32_t& height) override;

  HWND Handle() const { return handle_; }
  TForm& Form() const { return form_; }
  // Something of the window or of a child may need painting: the next
  // repaint asks the system, which costs Wine a round trip to its server.
  void MayNeedPaint() { mayNeedPaint_ = true; }
  // The form window of a top-level window of ours, or null.
  static TFormWindow* Of(HWND window);
  // Readies dc for a static text on the form, as a static text asks its
  // parent (WM_CTLCOLORSTATIC): the form's colour behind the text, the face's
  // text colour; returns the brush of the form's colour.
  HBRUSH StaticColors(HDC dc);

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
  void Paint();
  void ApplyClientSize();

  TForm& form_;
  HWND handle_ = nullptr;
  HBRUSH background_ = nullptr;
  COLORREF backgroundColor_ = 0;
  DWORD style_ = 0, exStyle_ = 0;
  // Shown since the last repaint.
  bool justShown_ = false;
  // Changed through this program since the last repaint. Without it a repaint
  // has nothing to do: the run takes no messages, so the system learns of no
  // exposure meanwhile, and the static text draws its own new caption at once.
  bool mayNeedPaint_ = true;
};

class TControlWindow : public TControlPeer {
 public:
  explicit TControlWindow(TWinControl& control);
  ~TControlWindow() override;
  void Changed(TControlChange change) override;

  HWND Handle() const { return handle_; }
  TWinControl& Control() const { return control_; }
  // The control window of a child window of ours (or of its parent, for a combo box's parts).
  static TControlWindow* Of(HWND window);
  // A notification from the native control (WM_COMMAND code).
  void Command(WORD code);
  // Draws an entry of the owner-drawn directory list, the static text or the progress bar.
  void DrawItem(const DRAWITEMSTRUCT& item);

 private:
  void ApplyBounds();
  // Whether the window may keep its place and size for these narrower bounds.
  bool CoversNarrower(const TRect& bounds) const;
  void ApplyText();
  // Paints the static text's caption over the whole of area.
  void DrawStaticText(HDC dc, const RECT& area);
  // Paints the progress bar at its shown position over the whole of area.
  void DrawProgressBar(HDC dc, const RECT& area);
  void ApplyItems();
  void ApplySelection();
  void ApplyProgress();

  TWinControl& control_;
  HWND handle_ = nullptr;
  // Where the native window is, in the form's client coordinates.
  TRect native_{};
  // What the bar last drew, so that a position it shows already costs nothing.
  bool drawn_ = false;
  int32_t drawnMin_ = 0, drawnMax_ = 0, drawnPosition_ = 0;
  // Set while the native control tells the portable state its own change.
  bool fromNative_ = false;
};

}  // namespace ui::win32
