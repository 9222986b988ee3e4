#include "ui/win32/GuiLibraries.h"

namespace ui::win32 {

namespace {

HMODULE Load(const wchar_t* name) {
  // The process's manifest asks for version 6 of the common controls; a load
  // by name in its activation context gets that one, as the import did.
  HMODULE module = LoadLibraryW(name);
  if (!module) ExitProcess(static_cast<UINT>(STATUS_DLL_NOT_FOUND));
  return module;
}

template <class T>
void Bind(HMODULE module, const char* name, T& target) {
  FARPROC found = GetProcAddress(module, name);
  if (!found) ExitProcess(static_cast<UINT>(STATUS_ENTRYPOINT_NOT_FOUND));
  // Through the one function type a cast from any other may take unwarned.
  target = reinterpret_cast<T>(reinterpret_cast<void (*)()>(found));
}

}  // namespace

void BindGuiLibraries() {
  static bool bound = false;
  if (bound) return;
  HMODULE user32 = Load(L"user32.dll");
  HMODULE gdi32 = Load(L"gdi32.dll");
  HMODULE comctl32 = Load(L"comctl32.dll");
#define ZAPLATA_USER(name) Bind(user32, #name, name);
#define ZAPLATA_GDI(name) Bind(gdi32, #name, name);
#define ZAPLATA_COMCTL(name) Bind(comctl32, #name, name);
  ZAPLATA_USER32_CALLS(ZAPLATA_USER)
  ZAPLATA_GDI32_CALLS(ZAPLATA_GDI)
  ZAPLATA_COMCTL32_CALLS(ZAPLATA_COMCTL)
#undef ZAPLATA_USER
#undef ZAPLATA_GDI
#undef ZAPLATA_COMCTL
  bound = true;
}

}  // namespace ui::win32
