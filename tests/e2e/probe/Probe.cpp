// A stand-in window for proving the end-to-end harness: a fixed-border window
// whose client area is exactly 640 x 320, an edit box with the focus, three
// buttons with accelerators and a square that turns red under the pointer.
//   "&Hotovo"  writes the edit box's text (UTF-8) to the file named by the
//              first argument, then exits with 42
//   "&Chyba"   shows the error box "Soubor je poškozen." and exits with 1
//   "&Konec"   exits with 0
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

constexpr int ClientWidth = 640, ClientHeight = 320;
// In client coordinates. PtInRect and FillRect both leave out the right and bottom edges, so the
// square is 64 x 64 pixels, x 400 to 463 and y 100 to 163.
constexpr RECT HoverSquare = {400, 100, 464, 164};
enum : int { IdEdit = 100, IdDone, IdError, IdExit };

HWND Edit;
bool Hovered;
std::wstring OutputPath;

// Asks for n + 1 characters because GetWindowTextW also stores a terminator, which the resize then
// drops. An empty box leaves an empty file.
void WriteEditText() {
  int n = GetWindowTextLengthW(Edit);
  std::wstring text(n + 1, L'\0');
  GetWindowTextW(Edit, text.data(), n + 1);
  text.resize(n);
  // The first call only measures: non-ASCII letters take more than one byte in UTF-8, so n can't
  // size the buffer.
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), n, nullptr, 0, nullptr, nullptr);
  std::string utf8(bytes, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), n, utf8.data(), bytes, nullptr, nullptr);
  HANDLE f = CreateFileW(OutputPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, utf8.data(), bytes, &written, nullptr);
  CloseHandle(f);
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IdDone:
          WriteEditText();
          PostQuitMessage(42);
          return 0;
        case IdError:
          // MessageBoxW returns only once the box is dismissed, so the quit code is posted after
          // that.
          MessageBoxW(hwnd, L"Soubor je poškozen.", L"Error", MB_OK | MB_ICONERROR);
          PostQuitMessage(1);
          return 0;
        case IdExit:
          PostQuitMessage(0);
          return 0;
      }
      break;
    case WM_MOUSEMOVE: {
      // The casts keep the sign: 0xFFFF must read as -1, not 65535.
      POINT p = {(short)LOWORD(lParam), (short)HIWORD(lParam)};
      bool inside = PtInRect(&HoverSquare, p);
      // Repaints only when the pointer crosses the edge. No erase is needed, as WM_PAINT fills the
      // whole square.
      if (inside != Hovered) {
        Hovered = inside;
        InvalidateRect(hwnd, &HoverSquare, FALSE);
      }
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      HBRUSH brush = CreateSolidBrush(Hovered ? RGB(255, 0, 0) : RGB(0, 0, 255));
      FillRect(dc, &HoverSquare, brush);
      DeleteObject(brush);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_CLOSE:
      // Handled here because DefWindowProcW would destroy the window without ending the message
      // loop.
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

HWND Button(HWND parent, const wchar_t* caption, int id, int x, int y) {
  return CreateWindowExW(0, L"BUTTON", caption, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, x, y, 75,
                         25, parent, (HMENU)(INT_PTR)id, nullptr, nullptr);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  // Copied into OutputPath before LocalFree releases the argument array.
  if (argc > 1) OutputPath = argv[1];
  LocalFree(argv);

  WNDCLASSW wc = {};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, (LPCWSTR)IDC_ARROW);
  wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
  wc.lpszClassName = L"ZaplataProbe";
  RegisterClassW(&wc);

  const DWORD style = WS_POPUP | WS_CAPTION | WS_BORDER;
  RECT r = {0, 0, ClientWidth, ClientHeight};
  // Grows the client rectangle to the outer one, since CreateWindowExW takes outer sizes; left and
  // top become negative, hence the subtractions below.
  AdjustWindowRectEx(&r, style, FALSE, 0);
  int w = r.right - r.left, h = r.bottom - r.top;
  int x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"Zkouška – žluťoučký kůň", style, x < 0 ? 0 : x,
                              y < 0 ? 0 : y, w, h, nullptr, nullptr, instance, nullptr);
  Edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 10,
                         10, 300, 21, hwnd, (HMENU)IdEdit, instance, nullptr);
  Button(hwnd, L"&Hotovo", IdDone, 10, 40);
  Button(hwnd, L"&Chyba", IdError, 95, 40);
  Button(hwnd, L"&Konec", IdExit, 180, 40);
  ShowWindow(hwnd, SW_SHOW);
  // Comes after ShowWindow, because activating the window moves the focus to the window itself.
  SetFocus(Edit);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Provides Tab movement and the captions' Alt keys. A message it handles must not be
    // dispatched again.
    if (IsDialogMessageW(hwnd, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // WM_QUIT carries the PostQuitMessage code in wParam.
  return (int)msg.wParam;
}
