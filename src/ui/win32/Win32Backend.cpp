// The Win32 backend: real windows, the message loop with the keyboard rules of
// ui/Input.h, message boxes, and the drives and directories behind the lists.
// Every text crosses to the system as UTF-16 converted from Windows-1250, so
// Czech shows right on any system locale.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/FileSystem.h"
#include "host/Win1250.h"
#include "ui/Input.h"
#include "ui/win32/NativeWindows.h"

namespace ui::win32 {

std::string WindowText(HWND window) {
  int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  int got = GetWindowTextW(window, text.data(), length + 1);
  return Narrow(std::wstring_view(text.data(), static_cast<size_t>(std::max(got, 0))));
}

namespace {

int CALLBACK FontExists(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool HasFontFamily(const wchar_t* face) {
  LOGFONTW query{};
  query.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(query.lfFaceName, face, LF_FACESIZE);
  bool found = false;
  HDC dc = GetDC(nullptr);
  EnumFontFamiliesExW(dc, &query, FontExists, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, dc);
  return found;
}

}  // namespace

HFONT FormFont(const TFont& font) {
  static HFONT made = nullptr;
  if (made) return made;
  // "MS Sans Serif" is a raster font without Czech letters on most systems; its
  // TrueType twin has the same metrics and every letter of the code page.
  std::wstring face = Wide(font.Name);
  if (face == L"MS Sans Serif") {
    for (const wchar_t* candidate : {L"Microsoft Sans Serif", L"Tahoma", L"MS Shell Dlg"})
      if (HasFontFamily(candidate)) {
        face = candidate;
        break;
      }
  }
  made = CreateFontW(font.Height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, face.c_str());
  if (!made) made = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  return made;
}

COLORREF SystemColor(TColor color) {
  if (color == clBtnFace) return GetSysColor(COLOR_BTNFACE);
  return RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
}

namespace {

// The keyboard rules of ui/Input.h, applied before a message reaches its window;
// true when the message was used up.
bool PreTranslate(const MSG& message) {
  if (message.message < WM_KEYFIRST || message.message > WM_KEYLAST) return false;
  TFormWindow* formWindow = TFormWindow::Of(GetAncestor(message.hwnd, GA_ROOT));
  if (!formWindow) return false;
  TForm& form = formWindow->Form();
  TControlWindow* focusedWindow = TControlWindow::Of(message.hwnd);
  if (focusedWindow && form.ActiveControl() != &focusedWindow->Control())
    form.SetActiveControl(&focusedWindow->Control());
  // An open drop-down list keeps its own Enter and Esc.
  bool droppedDown = focusedWindow && focusedWindow->Control().Kind() == TWinControlKind::DriveList &&
                     SendMessageW(focusedWindow->Handle(), CB_GETDROPPEDSTATE, 0, 0);
  WPARAM key = message.wParam;
  switch (message.message) {
    case WM_KEYDOWN:
      if (key == VK_TAB) {
        KeyTab(form, GetKeyState(VK_SHIFT) < 0);
        return true;
      }
      if ((key == VK_RETURN || key == VK_ESCAPE) && !droppedDown) {
        if (key == VK_RETURN) KeyEnter(form);
        return true;
      }
      return false;
    case WM_CHAR: {
      if (key == L'\t' || ((key == L'\r' || key == 27) && !droppedDown)) return true;
      TWinControl* focused = form.ActiveControl();
      if (focused && focused->TakesTypedText()) return false;
      unsigned char letter = 0;
      if (!host::UnicodeToWin1250(static_cast<char32_t>(key), letter)) return false;
      return KeyAccelerator(form, letter, false);
    }
    case WM_SYSKEYDOWN:
      if (key == VK_F4) {
        KeyClose(form);
        return true;
      }
      return false;
    case WM_SYSCHAR: {
      unsigned char letter = 0;
      if (host::UnicodeToWin1250(static_cast<char32_t>(key), letter)) KeyAccelerator(form, letter, true);
      // No menu to open: an unused Alt+letter only beeps.
      return true;
    }
    default:
      return false;
  }
}

// Every entry that reaches the window system binds its libraries first, in
// case a host did not initialise the application: the windows' own calls
// come only after a window was made through it.
class TWin32Backend : public TBackend {
 public:
  void Initialize() override { BindGuiLibraries(); }
  std::unique_ptr<TFormPeer> CreateFormPeer(TForm& form) override {
    BindGuiLibraries();
    return std::make_unique<TFormWindow>(form);
  }
  std::unique_ptr<TControlPeer> CreateControlPeer(TWinControl& control) override {
    BindGuiLibraries();
    return std::make_unique<TControlWindow>(control);
  }
  void RunMessageLoop(TApplication& application) override {
    BindGuiLibraries();
    MSG message;
    for (;;) {
      // Forms made later are made once the queue is empty, the main form
      // painted, or before any message but a repaint is handled: its
      // handler may need them.
      if (application.FormsWaiting() && !PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE))
        application.CreateWaitingForms();
      if (GetMessageW(&message, nullptr, 0, 0) <= 0) break;
      if (application.FormsWaiting() && message.message != WM_PAINT) application.CreateWaitingForms();
      // The keyboard rules run handlers; what they raise is shown like any
      // handler's error, and the message is then dropped.
      bool handled = true;
      application.HandleEvent([&] { handled = PreTranslate(message); });
      if (handled) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  void PostQuit() override {
    BindGuiLibraries();
    PostQuitMessage(0);
  }
  void ShowMessageBox(const std::string& caption, const std::string& text, TMsgDlgType type) override {
    BindGuiLibraries();
    UINT icon = type == mtError ? MB_ICONERROR : type == mtWarning ? MB_ICONWARNING : MB_ICONINFORMATION;
    // Task-modal without an owner: every window of ours waits, and the box is centred on the screen.
    HWND active = GetActiveWindow();
    MessageBoxW(nullptr, Wide(text).c_str(), Wide(caption).c_str(), MB_OK | MB_TASKMODAL | MB_SETFOREGROUND | icon);
    // Without an owner nothing is activated after the box; the window that had the keyboard gets it back.
    if (active && IsWindowVisible(active) && IsWindowEnabled(active)) SetForegroundWindow(active);
  }
  [[noreturn]] void Halt(int32_t exitCode) override { std::exit(exitCode); }
  std::string ExeName() override { return host::ModuleFileName(); }
  void ScreenSize(int32_t& width, int32_t& height) override {
    BindGuiLibraries();
    width = GetSystemMetrics(SM_CXSCREEN);
    height = GetSystemMetrics(SM_CYSCREEN);
  }
  TColor FaceColor() override {
    BindGuiLibraries();
    COLORREF face = GetSysColor(COLOR_BTNFACE);
    return (TColor{GetRValue(face)} << 16) | (TColor{GetGValue(face)} << 8) | GetBValue(face);
  }
  void MeasureText(const TFont& font, const std::string& text, int32_t& width, int32_t& height) override {
    BindGuiLibraries();
    // A memory DC of the screen measures as the screen does; kept, because
    // Wine asks its server for the screen's DC each time.
    static HDC dc = CreateCompatibleDC(nullptr);
    // Every window uses the one form font, and a single line's extent is the
    // sum of its characters' advances (no kerning, no extra spacing is ever
    // set): each character is measured once, and a patch run, which measures
    // once per file, asks Wine nothing for a name of letters it has seen.
    static const HFONT measured = FormFont(font);
    static int32_t lineHeight = -1;
    static std::vector<int32_t> advances(0x10000, -1);
    if (lineHeight < 0) {
      SelectObject(dc, measured);
      TEXTMETRICW metrics{};
      GetTextMetricsW(dc, &metrics);
      lineHeight = metrics.tmHeight;
    }
    int64_t sum = 0;
    for (wchar_t c : Wide(text)) {
      int32_t& advance = advances[static_cast<uint16_t>(c)];
      if (advance < 0) {
        INT measuredAdvance = 0;
        SIZE size{};
        // GetCharWidth32 gives what GetTextExtentPoint32 adds up; the extent is
        // the fallback should a font refuse the former.
        if (!GetCharWidth32W(dc, c, c, &measuredAdvance) && GetTextExtentPoint32W(dc, &c, 1, &size))
          measuredAdvance = size.cx;
        advance = measuredAdvance;
      }
      sum += advance;
    }
    width = static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
    height = lineHeight;
  }
  std::string Drives() override {
    std::string drives;
    DWORD mask = GetLogicalDrives();
    for (int i = 0; i < 26; ++i)
      if (mask & (1u << i)) drives += static_cast<char>('A' + i);
    return drives;
  }
  std::string DriveDirectory(char letter) override {
    // The full path of a bare "X:" is that drive's current directory.
    wchar_t drive[3] = {static_cast<wchar_t>(letter), L':', 0};
    wchar_t full[MAX_PATH];
    DWORD length = GetFullPathNameW(drive, MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH) return std::string{letter, ':', '\\'};
    return Narrow(std::wstring_view(full, length));
  }
  std::vector<std::string> Subdirectories(const std::string& directory) override {
    std::vector<std::string> names;
    std::wstring pattern = Wide(directory);
    if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    // A drive without a medium must not bring up the system's error box.
    UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    SetErrorMode(oldMode);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
      if (lstrcmpW(found.cFileName, L".") == 0 || lstrcmpW(found.cFileName, L"..") == 0) continue;
      names.push_back(Narrow(found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
  }
  std::string WorkingDirectory() override { return host::CurrentDirectory(); }
};

}  // namespace

}  // namespace ui::win32

namespace ui {

TBackend& Backend() {
  static auto* backend = new win32::TWin32Backend;
  return *backend;
}

}  // namespace ui
