// Reading a text value from the machine registry the way the installer looks
// up the game directory: a section (key path under HKEY_LOCAL_MACHINE) and an
// ident (value name), with a default for every empty outcome.
#pragma once

#include <string>

#include "host/Registry.h"
#include "rtl/Exception.h"

namespace rtl {

// A registry value of the wrong type: "Invalid data type for '%s'" with the value name.
class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

class TRegIniFile {
 public:
  // Reads from registry, the platform's machine registry unless told otherwise.
  explicit TRegIniFile(host::TMachineRegistry& registry = host::MachineRegistry()) : registry_(registry) {}

  // The text of value ident (empty: the key's unnamed value) in the key section
  // (one leading backslash ignored; empty: HKEY_LOCAL_MACHINE itself). Gives def
  // when the key cannot be opened, the value is missing or its data is empty;
  // REG_SZ and REG_EXPAND_SZ give their text up to the first zero byte, taken
  // literally. Raises ERegistryException for a value of any other type.
  std::string ReadString(const std::string& section, const std::string& ident, const std::string& def);

 private:
  host::TMachineRegistry& registry_;
};

}  // namespace rtl
