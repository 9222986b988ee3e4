// The machine registry of Windows. Keys are opened for reading only: asking
// for more fails for every user who is not an administrator. A 32-bit program
// sees the 32-bit view first; the 64-bit view is asked only when the key or
// the value is missing there (a game installed by a 64-bit installer).
#include <windows.h>

#include <string>
#include <vector>

#include "host/Registry.h"
#include "host/win32/WideText.h"

namespace host {

namespace {

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

TRegRead ReadFromView(REGSAM view, const std::wstring& keyPath, const std::wstring& valueName, uint32_t& type,
                      std::string& data) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
    return TRegRead::KeyMissing;
  std::vector<BYTE> buffer(256);
  DWORD valueType = REG_NONE;
  LONG result;
  for (;;) {
    DWORD size = DWORD(buffer.size());
    result = ::RegQueryValueExW(key, valueName.c_str(), nullptr, &valueType, buffer.data(), &size);
    if (result == ERROR_MORE_DATA) {
      buffer.resize(size > buffer.size() ? size : buffer.size() * 2);
      continue;
    }
    if (result == ERROR_SUCCESS) buffer.resize(size);
    break;
  }
  ::RegCloseKey(key);
  if (result != ERROR_SUCCESS) return TRegRead::ValueMissing;
  type = valueType;
  if (IsText(valueType)) {
    std::u16string text(buffer.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(buffer[2 * i] | buffer[2 * i + 1] << 8);
    data = Utf16ToWin1250(text);
  } else {
    data.assign(buffer.begin(), buffer.end());
  }
  return TRegRead::Found;
}

class TWin32Registry : public TMachineRegistry {
 public:
  TRegRead ReadValue(const std::string& keyPath, const std::string& valueName, uint32_t& type,
                     std::string& data) override {
    const std::wstring path = Wide(keyPath), name = Wide(valueName);
    const TRegRead first = ReadFromView(KEY_WOW64_32KEY, path, name, type, data);
    if (first == TRegRead::Found) return first;
    const TRegRead second = ReadFromView(KEY_WOW64_64KEY, path, name, type, data);
    // The 32-bit view's answer stands when the 64-bit view has not even the key.
    return second == TRegRead::KeyMissing ? first : second;
  }
};

}  // namespace

TMachineRegistry& PlatformRegistry() {
  static TWin32Registry registry;
  return registry;
}

}  // namespace host
