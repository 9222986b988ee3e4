// The form window: a top-level window with a single fixed border and a caption
// without buttons, its client area sized exactly to the form's client size and
// painted from the software frame, labels drawn on top.
#include "ui/win32/NativeWindows.h"

#include <windowsx.h>

#include <algorithm>
#include <vector>

#include "host/win32/Profile.h"
#include "ui/Input.h"
#include "ui/Render.h"
#include "ui/StdCtrls.h"

namespace ui::win32 {

namespace {

const wchar_t FormClassName[] = L"ZaplataForm";

void RegisterFormClass(WNDPROC procedure) {
  static bool registered = false;
  if (registered) return;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(1));
  windowClass.lpszClassName = FormClassName;
  RegisterClassExW(&windowClass);
  registered = true;
}

void DrawLabel(HDC dc, const TLabel& label, const TForm& form) {
  std::wstring text = Wide(label.Caption());
  RECT rect{label.Left(), label.Top(), label.BoundsRect().Right, label.BoundsRect().Bottom};
  SelectObject(dc, FormFont(form.Font()));
  SetBkMode(dc, TRANSPARENT);
  UINT format = DT_LEFT | DT_SINGLELINE | DT_NOCLIP | DT_EXPANDTABS;
  if (label.Enabled()) {
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, format);
  } else {
    OffsetRect(&rect, 1, 1);
    SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, format);
    OffsetRect(&rect, -1, -1);
    SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, format);
  }
}

void ActivateTopmostForm() {
  DWORD thread = GetCurrentThreadId();
  for (HWND window = GetTopWindow(nullptr); window; window = GetWindow(window, GW_HWNDNEXT)) {
    if (GetWindowThreadProcessId(window, nullptr) != thread) continue;
    if (TFormWindow::Of(window) && IsWindowVisible(window) && IsWindowEnabled(window)) {
      SetForegroundWindow(window);
      return;
    }
  }
}

}  // namespace

TFormWindow::TFormWindow(TForm& form) : form_(form) {
  RegisterFormClass(&TFormWindow::Procedure);
  // No system menu: no buttons in the title bar.
  style_ = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
  exStyle_ = 0;
  // Later forms belong to the main form: they stay above it and out of the taskbar.
  HWND owner = nullptr;
  if (TForm* main = Application.MainForm(); main && main != &form)
    if (auto* mainWindow = dynamic_cast<TFormWindow*>(main->Peer())) owner = mainWindow->Handle();
  handle_ = CreateWindowExW(exStyle_, FormClassName, L"", style_, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, owner,
                            nullptr, GetModuleHandleW(nullptr), this);
  ApplyClientSize();
}

TFormWindow::~TFormWindow() {
  if (handle_) {
    SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);
    DestroyWindow(handle_);
  }
  if (background_) DeleteObject(background_);
}

TFormWindow* TFormWindow::Of(HWND window) {
  if (!window) return nullptr;
  wchar_t name[32];
  if (!GetClassNameW(window, name, 32) || lstrcmpW(name, FormClassName) != 0) return nullptr;
  return reinterpret_cast<TFormWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void TFormWindow::ApplyClientSize() {
  RECT rect{0, 0, form_.ClientWidth(), form_.ClientHeight()};
  AdjustWindowRectEx(&rect, style_, FALSE, exStyle_);
  SetWindowPos(handle_, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TFormWindow::Changed(TFormChange change) {
  mayNeedPaint_ = true;
  switch (change) {
    case TFormChange::Caption:
      SetWindowTextW(handle_, Wide(form_.Caption()).c_str());
      break;
    case TFormChange::ClientSize:
      ApplyClientSize();
      break;
    case TFormChange::Position:
      SetWindowPos(handle_, nullptr, form_.Left(), form_.Top(), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    case TFormChange::Visible:
      if (form_.Visible()) {
        ShowWindow(handle_, SW_SHOW);
        justShown_ = true;
        SendMessageW(handle_, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEACCEL | UISF_HIDEFOCUS), 0);
      } else {
        bool wasActive = GetActiveWindow() == handle_;
        ShowWindow(handle_, SW_HIDE);
        // The system may hand the activation to a disabled owner; the topmost
        // window of ours that takes input gets the keyboard instead.
        if (wasActive) ActivateTopmostForm();
      }
      break;
    case TFormChange::Enabled:
      EnableWindow(handle_, form_.Enabled());
      break;
    case TFormChange::Color:
      InvalidateRect(handle_, nullptr, FALSE);
      break;
  }
}

void TFormWindow::BringToFront() {
  SetWindowPos(handle_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(handle_);
}

void TFormWindow::Invalidate(const TRect& area) {
  mayNeedPaint_ = true;
  RECT rect{area.Left, area.Top, area.Right, area.Bottom};
  InvalidateRect(handle_, &rect, FALSE);
}

void TFormWindow::PaintNow() {
  HOST_PROFILE(FormRepaint);
  // The client area is redrawn whole; the child windows only where they
  // invalidated themselves (a new caption, a new position). Forcing them all,
  // the themed progress bar above all, cost most of a patch run under Wine.
  // The frame never changes here; the form paints every pixel without erasing.
  if (!mayNeedPaint_ && !justShown_) return;
  mayNeedPaint_ = false;
  RedrawWindow(handle_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  if (!justShown_) return;
  // Under Wine a window just shown may reach the X screen after its first
  // paint, which is then lost until Wine handles the exposure in a message
  // wait; a run takes no messages and showed a black bar for as long as the
  // game was being checked. So the first repaint waits a moment, once.
  justShown_ = false;
  MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_PAINT);
  RedrawWindow(handle_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void TFormWindow::OuterSize(int32_t& width, int32_t& height) {
  RECT rect;
  if (!GetWindowRect(handle_, &rect)) return;
  width = rect.right - rect.left;
  height = rect.bottom - rect.top;
}

HBRUSH TFormWindow::StaticColors(HDC dc) {
  COLORREF color = SystemColor(form_.Color());
  if (!background_ || color != backgroundColor_) {
    if (background_) DeleteObject(background_);
    background_ = CreateSolidBrush(color);
    backgroundColor_ = color;
  }
  SetBkColor(dc, color);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  return background_;
}

void TFormWindow::Paint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(handle_, &paint);
  TFrame frame;
  RenderForm(form_, GetSysColor(COLOR_BTNFACE), {paint.rcPaint.left, paint.rcPaint.top, paint.rcPaint.right,
                                                  paint.rcPaint.bottom}, frame);
  // The frame's 0x00RRGGBB words are exactly a top-down 32-bit DIB's BGRX bytes.
  if (frame.Width() > 0 && frame.Height() > 0) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = frame.Width();
    info.bmiHeader.biHeight = -frame.Height();
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, frame.Area.Left, frame.Area.Top, frame.Width(), frame.Height(), 0, 0, 0,
                      frame.Height(), frame.Pixels.data(), &info, DIB_RGB_COLORS);
  }
  for (const TControl* control : form_.Controls())
    if (auto* label = dynamic_cast<const TLabel*>(control); label && label->Visible()) DrawLabel(dc, *label, form_);
  EndPaint(handle_, &paint);
}

LRESULT CALLBACK TFormWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* created = reinterpret_cast<TFormWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    created->handle_ = window;
  }
  auto* self = reinterpret_cast<TFormWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  // Nothing may unwind through the system's frames.
  try {
    return self->Dispatch(message, wParam, lParam);
  } catch (...) {
    return 0;
  }
}

LRESULT TFormWindow::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      Paint();
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_MOUSEMOVE: {
      TShiftState shift = 0;
      if (wParam & MK_SHIFT) shift |= ssShift;
      if (wParam & MK_CONTROL) shift |= ssCtrl;
      if (wParam & MK_LBUTTON) shift |= ssLeft;
      PointerMove(form_, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), shift);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      SetCapture(handle_);
      PointerDown(form_, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return 0;
    case WM_LBUTTONUP:
      if (GetCapture() == handle_) ReleaseCapture();
      PointerUp(form_, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return 0;
    case WM_COMMAND:
      if (lParam)
        if (TControlWindow* control = TControlWindow::Of(reinterpret_cast<HWND>(lParam))) control->Command(HIWORD(wParam));
      return 0;
    case WM_DRAWITEM: {
      auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (TControlWindow* control = TControlWindow::Of(item->hwndItem)) control->DrawItem(*item);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC:
      return reinterpret_cast<LRESULT>(StaticColors(reinterpret_cast<HDC>(wParam)));
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE) {
        // The remembered control gets the focus back.
        TWinControl* active = form_.ActiveControl();
        if (active && active->CanFocus())
          if (auto* control = dynamic_cast<TControlWindow*>(active->Peer())) {
            SetFocus(control->Handle());
            return 0;
          }
      }
      break;
    case WM_CHANGEUISTATE:
    case WM_UPDATEUISTATE:
      // Accelerators stay underlined and the focus visible without pressing Alt first.
      return DefWindowProcW(handle_, message, MAKEWPARAM(UIS_CLEAR, UISF_HIDEACCEL | UISF_HIDEFOCUS), 0);
    case WM_CLOSE:
      // The desktop's close (Alt+F4) is the form's to decide; the window is never destroyed here.
      KeyClose(form_);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(handle_, message, wParam, lParam);
}

}  // namespace ui::win32
