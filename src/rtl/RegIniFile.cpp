/*
 * Looks up one text value through the registry given at construction, falling back to the caller's
 * default.
 */
#include "rtl/RegIniFile.h"

namespace rtl {

std::string TRegIniFile::ReadString(const std::string& section, const std::string& ident, const std::string& def) {
  const std::string keyPath = !section.empty() && section[0] == '\\' ? section.substr(1) : section;
  uint32_t type = host::RegNone;
  std::string data;
  if (registry_.ReadValue(keyPath, ident, type, data) != host::TRegRead::Found) return def;
  // Tested before the type, so an empty value of any type gives def instead of raising.
  if (data.empty()) return def;
  if (type != host::RegSz && type != host::RegExpandSz)
    throw ERegistryException(Format("Invalid data type for '%s'", ident));
  return data.substr(0, data.find('\0'));
}

}  // namespace rtl
