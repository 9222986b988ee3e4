// Prints the top-level windows of the running Wine session as JSON, one object
// per line, so the end-to-end tests can check titles, client sizes, enabled
// state and the controls inside a window (message box texts included), and
// click controls by caption. Run in the same prefix as the program under test.
//   zaplata-inspect [--all]   only visible windows unless --all
//   zaplata-inspect --hold FILE MARKER
//                             keeps FILE open for reading, shared for reading
//                             and writing but not for deletion, as another
//                             program using it would; creates MARKER once it
//                             holds it and waits to be killed (exit 3 if FILE
//                             cannot be opened)
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0, nullptr, nullptr);
  std::string out(bytes, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), out.data(), bytes, nullptr, nullptr);
  return out;
}

std::string Quoted(const std::wstring& text) {
  std::string out = "\"";
  for (char c : Utf8(text)) {
    unsigned char u = (unsigned char)c;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A busy program (a patch run processes no messages) must not hang the
// inspector: ask with a timeout, then fall back to the text the window
// manager keeps.
std::wstring Text(HWND hwnd) {
  wchar_t buf[4096];
  DWORD_PTR copied = 0;
  if (SendMessageTimeoutW(hwnd, WM_GETTEXT, 4096, (LPARAM)buf, SMTO_ABORTIFHUNG | SMTO_BLOCK, 1000, &copied))
    return std::wstring(buf, copied);
  int n = InternalGetWindowText(hwnd, buf, 4096);
  return std::wstring(buf, n > 0 ? n : 0);
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t buf[256];
  int n = GetClassNameW(hwnd, buf, 256);
  return std::wstring(buf, n > 0 ? n : 0);
}

std::string Rect(const RECT& r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "[%ld,%ld,%ld,%ld]", r.left, r.top, r.right - r.left, r.bottom - r.top);
  return buf;
}

std::string Flags(HWND hwnd) {
  std::string out = IsWindowVisible(hwnd) ? "\"visible\":true" : "\"visible\":false";
  out += IsWindowEnabled(hwnd) ? ",\"enabled\":true" : ",\"enabled\":false";
  return out;
}

// The entries of a list or drop-down list, the selected one and the first one
// in view, from the messages both kinds answer across processes.
std::string Items(HWND hwnd) {
  std::wstring cls = ClassOf(hwnd);
  bool list = _wcsicmp(cls.c_str(), L"ListBox") == 0, combo = _wcsicmp(cls.c_str(), L"ComboBox") == 0;
  if (!list && !combo) return "";
  auto ask = [hwnd](UINT msg, WPARAM w, LPARAM l) {
    DWORD_PTR result = (DWORD_PTR)-1;
    if (!SendMessageTimeoutW(hwnd, msg, w, l, SMTO_ABORTIFHUNG | SMTO_BLOCK, 1000, &result)) return (LRESULT)-1;
    return (LRESULT)result;
  };
  LRESULT count = ask(list ? LB_GETCOUNT : CB_GETCOUNT, 0, 0);
  std::string out = ",\"items\":[";
  for (LRESULT i = 0; i < count && i < 1000; ++i) {
    LRESULT n = ask(list ? LB_GETTEXTLEN : CB_GETLBTEXTLEN, i, 0);
    // The list may be refilled between the two questions (the directory list
    // is, as a directory opens), and the second writes the whole entry as it
    // is then: room for any directory name, however long the first one was.
    std::wstring text((n > 0 ? n : 0) + MAX_PATH + 1, L'\0');
    LRESULT got = n > 0 ? ask(list ? LB_GETTEXT : CB_GETLBTEXT, i, (LPARAM)text.data()) : 0;
    text.resize(got > 0 && got <= n + MAX_PATH ? got : 0);
    out += (i ? "," : "") + Quoted(text);
  }
  char tail[96];
  std::snprintf(tail, sizeof tail, "],\"selected\":%ld,\"top\":%ld,\"itemHeight\":%ld",
                (long)ask(list ? LB_GETCURSEL : CB_GETCURSEL, 0, 0), (long)(list ? ask(LB_GETTOPINDEX, 0, 0) : 0),
                (long)ask(list ? LB_GETITEMHEIGHT : CB_GETITEMHEIGHT, 0, 0));
  return out + tail;
}

struct TChildren {
  HWND Parent;
  std::string Json;
};

BOOL CALLBACK OnChild(HWND hwnd, LPARAM param) {
  auto* children = (TChildren*)param;
  if (GetParent(hwnd) != children->Parent) return TRUE;
  RECT r;
  GetWindowRect(hwnd, &r);
  MapWindowPoints(HWND_DESKTOP, children->Parent, (POINT*)&r, 2);
  if (!children->Json.empty()) children->Json += ",";
  children->Json += "{\"class\":" + Quoted(ClassOf(hwnd)) + ",\"text\":" + Quoted(Text(hwnd)) +
                    ",\"rect\":" + Rect(r) + "," + Flags(hwnd) + Items(hwnd) + "}";
  return TRUE;
}

BOOL CALLBACK OnTopLevel(HWND hwnd, LPARAM all) {
  if (!all && !IsWindowVisible(hwnd)) return TRUE;
  RECT outer, client;
  GetWindowRect(hwnd, &outer);
  GetClientRect(hwnd, &client);
  POINT origin = {0, 0};
  ClientToScreen(hwnd, &origin);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  TChildren children = {hwnd, ""};
  EnumChildWindows(hwnd, OnChild, (LPARAM)&children);
  std::printf("{\"hwnd\":%lu,\"pid\":%lu,\"title\":%s,\"class\":%s,\"outer\":%s,\"client\":[%ld,%ld,%ld,%ld],%s,"
              "\"foreground\":%s,\"children\":[%s]}\n",
              (unsigned long)(ULONG_PTR)hwnd, (unsigned long)pid, Quoted(Text(hwnd)).c_str(),
              Quoted(ClassOf(hwnd)).c_str(), Rect(outer).c_str(), origin.x, origin.y, client.right, client.bottom,
              Flags(hwnd).c_str(), GetForegroundWindow() == hwnd ? "true" : "false", children.Json.c_str());
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--hold") {
    HANDLE held = CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (held == INVALID_HANDLE_VALUE) return 3;
    HANDLE marker = CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
    Sleep(INFINITE);
  }
  bool all = argc > 1 && std::string(argv[1]) == "--all";
  EnumWindows(OnTopLevel, all);
  std::fflush(stdout);
  return 0;
}
