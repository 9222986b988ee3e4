// The native windows of the windowed controls: BUTTON, EDIT, owner-drawn
// STATICs for the static text and the progress bar, a drop-down COMBOBOX of
// drives and an owner-drawn LISTBOX of directories. Each follows its control's state; the user's changes
// flow back into the state through Command.
#include "ui/win32/NativeWindows.h"

#include <commctrl.h>

#include <algorithm>

#include "host/win32/Profile.h"
#include "ui/ComCtrls.h"
#include "ui/FileCtrl.h"
#include "ui/Input.h"
#include "ui/StdCtrls.h"

namespace ui::win32 {

namespace {

const wchar_t PeerProperty[] = L"ZaplataControl";
// Room for the drop-down part of the drive list below its field.
constexpr int32_t DropDownHeight = 200;

struct TNativeClass {
  const wchar_t* Name;
  DWORD Style;
  DWORD ExStyle;
};

TNativeClass NativeClassOf(TWinControlKind kind) {
  switch (kind) {
    case TWinControlKind::Button: return {L"BUTTON", BS_PUSHBUTTON | BS_NOTIFY | WS_TABSTOP, 0};
    case TWinControlKind::Edit: return {L"EDIT", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE};
    // Drawn here from the control's caption: setting a native text costs Wine
    // a round trip to its server, once per file of a patch run.
    case TWinControlKind::StaticText: return {L"STATIC", SS_OWNERDRAW, 0};
    // Drawn here as the classic bar draws itself: the common control's bar
    // repaints through the message queue's paint machinery on every new
    // position, several round trips to Wine's server each.
    case TWinControlKind::ProgressBar: return {L"STATIC", SS_OWNERDRAW, 0};
    case TWinControlKind::DriveList:
      return {L"COMBOBOX", CBS_DROPDOWNLIST | CBS_HASSTRINGS | WS_VSCROLL | WS_TABSTOP, 0};
    case TWinControlKind::DirectoryList:
      return {L"LISTBOX",
              LBS_NOTIFY | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP,
              WS_EX_CLIENTEDGE};
  }
  return {L"STATIC", 0, 0};
}

void EnsureCommonControls() {
  static bool done = false;
  if (done) return;
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  done = true;
}

HWND ParentOf(const TWinControl& control) {
  auto* form = dynamic_cast<TFormWindow*>(control.Form().Peer());
  return form ? form->Handle() : nullptr;
}

void DrawFolder(HDC dc, int32_t left, int32_t top, bool open) {
  HBRUSH fill = CreateSolidBrush(open ? RGB(255, 255, 160) : RGB(240, 208, 96));
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(128, 96, 0));
  HGDIOBJ oldBrush = SelectObject(dc, fill);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  Rectangle(dc, left, top + 3, left + 14, top + 12);
  Rectangle(dc, left, top + 1, left + 6, top + 4);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(fill);
  DeleteObject(pen);
}

// Marks a change as coming from the native control while it is applied, so
// the peer does not echo it back; the mark goes however the change ends.
class TFromNative {
 public:
  explicit TFromNative(bool& flag) : flag_(flag) { flag_ = true; }
  ~TFromNative() { flag_ = false; }
  TFromNative(const TFromNative&) = delete;
  TFromNative& operator=(const TFromNative&) = delete;

 private:
  bool& flag_;
};

}  // namespace

TControlWindow::TControlWindow(TWinControl& control) : control_(control) {
  EnsureCommonControls();
  TNativeClass native = NativeClassOf(control.Kind());
  DWORD style = WS_CHILD | native.Style | (control.Visible() ? WS_VISIBLE : 0);
  static int controlId = 100;
  handle_ = CreateWindowExW(native.ExStyle, native.Name, L"", style, control.Left(), control.Top(), control.Width(),
                            control.Height(), ParentOf(control), reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId++)),
                            GetModuleHandleW(nullptr), nullptr);
  if (!handle_) return;
  native_ = control.BoundsRect();
  SetPropW(handle_, PeerProperty, this);
  SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(FormFont(control.Form().Font())), FALSE);
}

TControlWindow::~TControlWindow() {
  if (!handle_) return;
  RemovePropW(handle_, PeerProperty);
  DestroyWindow(handle_);
}

TControlWindow* TControlWindow::Of(HWND window) {
  for (int depth = 0; window && depth < 2; ++depth, window = GetParent(window))
    if (auto* peer = static_cast<TControlWindow*>(GetPropW(window, PeerProperty))) return peer;
  return nullptr;
}

void TControlWindow::Changed(TControlChange change) {
  if (!handle_) return;
  // The static text's caption and the bar's position are drawn at once, and
  // narrower bounds the text covers change no window.
  const bool drawnHere = (control_.Kind() == TWinControlKind::StaticText &&
                          (change == TControlChange::Text ||
                           (change == TControlChange::Bounds && CoversNarrower(control_.BoundsRect())))) ||
                         (control_.Kind() == TWinControlKind::ProgressBar && change == TControlChange::Progress);
  if (!drawnHere)
    if (auto* form = dynamic_cast<TFormWindow*>(control_.Form().Peer())) form->MayNeedPaint();
  switch (change) {
    case TControlChange::Bounds:
      ApplyBounds();
      break;
    case TControlChange::Visible:
      ShowWindow(handle_, control_.Visible() ? SW_SHOWNA : SW_HIDE);
      break;
    case TControlChange::Enabled:
      EnableWindow(handle_, control_.Enabled());
      break;
    case TControlChange::Text:
      ApplyText();
      break;
    case TControlChange::Items:
      ApplyItems();
      break;
    case TControlChange::Selection:
      ApplySelection();
      break;
    case TControlChange::Progress:
      ApplyProgress();
      break;
    case TControlChange::Focus:
      if (GetFocus() != handle_) SetFocus(handle_);
      break;
  }
}

void TControlWindow::ApplyBounds() {
  if (control_.Kind() == TWinControlKind::StaticText && CoversNarrower(control_.BoundsRect())) return;
  int32_t height = control_.Height();
  if (control_.Kind() == TWinControlKind::DriveList) height += DropDownHeight;
  SetWindowPos(handle_, nullptr, control_.Left(), control_.Top(), control_.Width(), height,
               SWP_NOZORDER | SWP_NOACTIVATE);
  native_ = control_.BoundsRect();
}

// A static text that sizes itself to a shorter text keeps its wider window:
// the text paints its whole window with the form's colour first, so the strip
// beyond the new text looks as the bare form would, and moving a window costs
// Wine several times what painting the text does (once per file of a run).
bool TControlWindow::CoversNarrower(const TRect& bounds) const {
  if (bounds.Left != native_.Left || bounds.Top != native_.Top || bounds.Bottom != native_.Bottom ||
      bounds.Right > native_.Right)
    return false;
  const TRect strip{bounds.Right, bounds.Top, native_.Right, bounds.Bottom};
  for (const TControl* other : control_.Form().Controls()) {
    if (other == &control_ || !other->Visible()) continue;
    const TRect area = other->BoundsRect();
    if (area.Left < strip.Right && strip.Left < area.Right && area.Top < strip.Bottom && strip.Top < area.Bottom)
      return false;
  }
  return true;
}

void TControlWindow::ApplyText() {
  HOST_PROFILE(TextSet);
  if (fromNative_) return;
  switch (control_.Kind()) {
    case TWinControlKind::Button:
    case TWinControlKind::Edit:
      SetWindowTextW(handle_, Wide(control_.Caption()).c_str());
      break;
    case TWinControlKind::StaticText:
      // Drawn at once, as the native text would be. The window follows the
      // control's state, so the state says whether it is on the screen and
      // how large it is (a border-less static's client area is all of it),
      // without asking Wine once per file of a run.
      if (control_.Visible() && control_.Form().Visible()) {
        HDC dc = GetDC(handle_);
        const RECT client{0, 0, native_.Right - native_.Left, native_.Bottom - native_.Top};
        DrawStaticText(dc, client);
        ReleaseDC(handle_, dc);
      }
      break;
    default:
      break;
  }
}

void TControlWindow::ApplyItems() {
  if (control_.Kind() == TWinControlKind::DriveList) {
    auto& drives = static_cast<TDriveComboBox&>(control_);
    SendMessageW(handle_, CB_RESETCONTENT, 0, 0);
    for (char letter : drives.Drives()) {
      wchar_t entry[3] = {static_cast<wchar_t>(letter - 'A' + 'a'), L':', 0};
      SendMessageW(handle_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry));
    }
  } else if (control_.Kind() == TWinControlKind::DirectoryList) {
    auto& list = static_cast<TDirectoryListBox&>(control_);
    // Not in the constructor: the peer is made while the base control is being
    // built, before the list's own members exist.
    SendMessageW(handle_, LB_SETITEMHEIGHT, 0, list.ItemHeight());
    SendMessageW(handle_, WM_SETREDRAW, FALSE, 0);
    SendMessageW(handle_, LB_RESETCONTENT, 0, 0);
    for (const std::string& item : list.Items())
      SendMessageW(handle_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item).c_str()));
    SendMessageW(handle_, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(handle_, nullptr, TRUE);
  }
  ApplySelection();
}

void TControlWindow::ApplySelection() {
  if (fromNative_) return;
  if (control_.Kind() == TWinControlKind::DriveList) {
    auto& drives = static_cast<TDriveComboBox&>(control_);
    size_t index = drives.Drives().find(drives.Drive());
    SendMessageW(handle_, CB_SETCURSEL, index == std::string::npos ? -1 : static_cast<WPARAM>(index), 0);
  } else if (control_.Kind() == TWinControlKind::DirectoryList) {
    auto& list = static_cast<TDirectoryListBox&>(control_);
    SendMessageW(handle_, LB_SETCURSEL, static_cast<WPARAM>(list.ItemIndex()), 0);
  }
}

void TControlWindow::ApplyProgress() {
  HOST_PROFILE(ProgressSet);
  auto& bar = static_cast<TProgressBar&>(control_);
  // Drawn at once, and only when what it shows changes.
  const int32_t min = bar.Min(), max = std::max(bar.Max(), bar.Min()), shown = bar.ShownPosition();
  if (drawn_ && min == drawnMin_ && max == drawnMax_ && shown == drawnPosition_) return;
  if (!IsWindowVisible(handle_)) return;
  HDC dc = GetDC(handle_);
  RECT client;
  GetClientRect(handle_, &client);
  DrawProgressBar(dc, client);
  ReleaseDC(handle_, dc);
}

void TControlWindow::Command(WORD code) {
  TForm& form = control_.Form();
  switch (control_.Kind()) {
    case TWinControlKind::Button:
      if (code == BN_CLICKED) ClickControl(control_);
      else if (code == BN_SETFOCUS) form.SetActiveControl(&control_);
      break;
    case TWinControlKind::Edit:
      if (code == EN_CHANGE) {
        TFromNative mark(fromNative_);
        static_cast<TEdit&>(control_).SetText(WindowText(handle_));
      } else if (code == EN_SETFOCUS) {
        form.SetActiveControl(&control_);
      }
      break;
    case TWinControlKind::DriveList:
      if (code == CBN_SELCHANGE) {
        auto& drives = static_cast<TDriveComboBox&>(control_);
        LRESULT index = SendMessageW(handle_, CB_GETCURSEL, 0, 0);
        if (index >= 0 && static_cast<size_t>(index) < drives.Drives().size() && TakesInput(form))
          Application.HandleEvent([&] { drives.SetDrive(drives.Drives()[static_cast<size_t>(index)]); });
      } else if (code == CBN_SETFOCUS) {
        form.SetActiveControl(&control_);
      }
      break;
    case TWinControlKind::DirectoryList: {
      auto& list = static_cast<TDirectoryListBox&>(control_);
      LRESULT index = SendMessageW(handle_, LB_GETCURSEL, 0, 0);
      if (code == LBN_SELCHANGE) {
        TFromNative mark(fromNative_);
        list.SetItemIndex(static_cast<int32_t>(index));
      } else if (code == LBN_DBLCLK && index >= 0 && TakesInput(form)) {
        Application.HandleEvent([&] { list.OpenItem(static_cast<int32_t>(index)); });
      } else if (code == LBN_SETFOCUS) {
        form.SetActiveControl(&control_);
      }
      break;
    }
    default:
      break;
  }
}

void TControlWindow::DrawStaticText(HDC dc, const RECT& area) {
  // As a left-aligned static text draws itself: the form says the colours,
  // asked directly rather than by a message to it.
  auto* form = dynamic_cast<TFormWindow*>(control_.Form().Peer());
  HBRUSH brush = form ? form->StaticColors(dc) : nullptr;
  if (!form) SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  if (!control_.Enabled()) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ old = SelectObject(dc, FormFont(control_.Form().Font()));
  std::wstring text = Wide(control_.Caption());
  // A name without tab or line break is one line from the top left corner,
  // clipped to the window, as DrawText would put it; without the measuring
  // DrawText does first, a new name costs Wine a third less. The same call
  // fills the window with the background colour first (one call per file of
  // a run instead of two).
  if (text.find_first_of(L"\t\r\n") == std::wstring::npos) {
    ExtTextOutW(dc, area.left, area.top, ETO_OPAQUE | ETO_CLIPPED, &area, text.c_str(),
                static_cast<UINT>(text.size()), nullptr);
  } else {
    FillRect(dc, &area, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
    RECT rect = area;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, DT_LEFT | DT_EXPANDTABS | DT_NOPREFIX);
  }
  SelectObject(dc, old);
}

// The classic bar: a sunken edge, the face colour, and blocks of the
// highlight colour two thirds of the bar's height wide with a gap of two
// pixels, as many as the position fills (a last block cut to fit).
void TControlWindow::DrawProgressBar(HDC dc, const RECT& area) {
  auto& bar = static_cast<TProgressBar&>(control_);
  const int32_t min = bar.Min(), max = std::max(bar.Max(), bar.Min()), shown = bar.ShownPosition();
  RECT inner = area;
  DrawEdge(dc, &inner, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  FillRect(dc, &inner, GetSysColorBrush(COLOR_3DFACE));
  const int64_t width = inner.right - inner.left;
  const int64_t filled = max > min ? width * (int64_t{shown} - min) / (int64_t{max} - min) : 0;
  const int32_t block = std::max<int32_t>(1, (inner.bottom - inner.top) * 2 / 3);
  HBRUSH highlight = GetSysColorBrush(COLOR_HIGHLIGHT);
  for (int64_t left = 0; left < filled; left += block + 2) {
    RECT piece{inner.left + static_cast<LONG>(left), inner.top,
               inner.left + static_cast<LONG>(std::min<int64_t>(left + block, filled)), inner.bottom};
    FillRect(dc, &piece, highlight);
  }
  drawn_ = true;
  drawnMin_ = min;
  drawnMax_ = max;
  drawnPosition_ = shown;
}

void TControlWindow::DrawItem(const DRAWITEMSTRUCT& item) {
  if (control_.Kind() == TWinControlKind::StaticText) {
    DrawStaticText(item.hDC, item.rcItem);
    return;
  }
  if (control_.Kind() == TWinControlKind::ProgressBar) {
    DrawProgressBar(item.hDC, item.rcItem);
    return;
  }
  if (control_.Kind() != TWinControlKind::DirectoryList || item.itemID == static_cast<UINT>(-1)) return;
  auto& list = static_cast<TDirectoryListBox&>(control_);
  int32_t index = static_cast<int32_t>(item.itemID);
  if (index >= static_cast<int32_t>(list.Items().size())) return;
  HDC dc = item.hDC;
  bool selected = (item.itemState & ODS_SELECTED) != 0;
  FillRect(dc, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  // Levels step inwards one by one; subdirectories sit one step below the last level.
  int32_t depth = std::min(index, list.LevelCount());
  int32_t left = item.rcItem.left + 2 + depth * 8;
  DrawFolder(dc, left, item.rcItem.top + 2, index < list.LevelCount());
  RECT text = item.rcItem;
  text.left = left + 18;
  SelectObject(dc, FormFont(control_.Form().Font()));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  std::wstring name = Wide(list.Items()[static_cast<size_t>(index)]);
  DrawTextW(dc, name.c_str(), static_cast<int>(name.size()), &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  if (item.itemState & ODS_FOCUS) DrawFocusRect(dc, &item.rcItem);
}

}  // namespace ui::win32
