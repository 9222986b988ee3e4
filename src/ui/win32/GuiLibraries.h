// The window system's libraries (user32, gdi32, comctl32), loaded by the
// backend when the application is initialised instead of by the system's
// loader before the program's entry: under Wine their start-up costs a tenth
// of a second or more, which the program spends loading its payload instead.
// Each function below is a pointer of the same name and type as the system's,
// so the backend's code calls them as it would call the imports; this
// directory is the only place that calls them. Internal to ui/win32.
#pragma once

#include <windows.h>
#include <commctrl.h>

namespace ui::win32 {

#define ZAPLATA_USER32_CALLS(X)                                                                                    \
  X(AdjustWindowRectEx) X(BeginPaint) X(CreateWindowExW) X(DefWindowProcW) X(DestroyWindow) X(DispatchMessageW)   \
  X(DrawEdge) X(DrawFocusRect) X(DrawTextW) X(EnableWindow) X(EndPaint) X(FillRect) X(GetActiveWindow)             \
  X(GetAncestor) X(GetCapture) X(GetClassNameW) X(GetClientRect) X(GetDC) X(GetFocus) X(GetKeyState)               \
  X(GetMessageW) X(GetParent) X(GetPropW) X(GetSysColor) X(GetSysColorBrush) X(GetSystemMetrics) X(GetTopWindow)   \
  X(GetWindow) X(GetWindowLongW) X(GetWindowRect) X(GetWindowTextLengthW) X(GetWindowTextW)                        \
  X(GetWindowThreadProcessId) X(InvalidateRect) X(IsWindowEnabled) X(IsWindowVisible) X(LoadCursorW) X(LoadIconW)  \
  X(MessageBoxW) X(MsgWaitForMultipleObjects) X(OffsetRect) X(PeekMessageW) X(PostQuitMessage) X(RedrawWindow)     \
  X(RegisterClassExW) X(ReleaseCapture) X(ReleaseDC) X(RemovePropW) X(SendMessageW) X(SetCapture) X(SetFocus)      \
  X(SetForegroundWindow) X(SetPropW) X(SetWindowLongW) X(SetWindowPos) X(SetWindowTextW) X(ShowWindow)             \
  X(TranslateMessage) ZAPLATA_USER32_POINTER_CALLS(X)
// The window's pointer-sized data: functions of their own in 64-bit Windows,
// macros naming GetWindowLongW and SetWindowLongW in 32-bit windows.h.
#ifdef _WIN64
#define ZAPLATA_USER32_POINTER_CALLS(X) X(GetWindowLongPtrW) X(SetWindowLongPtrW)
#else
#define ZAPLATA_USER32_POINTER_CALLS(X)
#endif
#define ZAPLATA_GDI32_CALLS(X)                                                                                     \
  X(CreateCompatibleDC) X(CreateFontW) X(CreatePen) X(CreateSolidBrush) X(DeleteObject) X(EnumFontFamiliesExW)     \
  X(ExtTextOutW) X(GetCharWidth32W) X(GetStockObject) X(GetTextExtentPoint32W) X(GetTextMetricsW) X(Rectangle)     \
  X(SelectObject) X(SetBkColor) X(SetBkMode) X(SetDIBitsToDevice) X(SetTextColor)
#define ZAPLATA_COMCTL32_CALLS(X) X(InitCommonControlsEx)

// Null until BindGuiLibraries has run. Being objects, not functions, they hide
// the system's declarations from every call in this namespace, argument-
// dependent lookup included.
#define ZAPLATA_GUI_CALL(name) inline decltype(&::name) name = nullptr;
ZAPLATA_USER32_CALLS(ZAPLATA_GUI_CALL)
ZAPLATA_GDI32_CALLS(ZAPLATA_GUI_CALL)
ZAPLATA_COMCTL32_CALLS(ZAPLATA_GUI_CALL)
#undef ZAPLATA_GUI_CALL

// Loads the three libraries and sets every pointer above, once; later calls
// do nothing. Call it on the thread that makes the windows. Threads of the
// process should be running before it: while a library starts, the system
// holds back every thread that starts or ends. A library or function that is
// missing ends the process as the system's loader would have refused to
// start it (exit code STATUS_DLL_NOT_FOUND or STATUS_ENTRYPOINT_NOT_FOUND).
void BindGuiLibraries();

}  // namespace ui::win32
