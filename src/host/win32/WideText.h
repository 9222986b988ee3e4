// Windows-1250 text in the form the system's wide-character calls take and
// give. Internal to the Win32 code (host/win32 and ui/win32), the only code
// that talks to the system.
#pragma once

#include <string>
#include <string_view>

#include "host/Win1250.h"

namespace host {

// The UTF-16 form of Windows-1250 text. Raises nothing but std::bad_alloc.
inline std::wstring Wide(std::string_view text) {
  const std::u16string wide = Win1250ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

// The Windows-1250 form of wide text, '?' for what the code page cannot
// express. Raises nothing but std::bad_alloc.
inline std::string Narrow(std::wstring_view text) {
  return Utf16ToWin1250(std::u16string(text.begin(), text.end()));
}

}  // namespace host
