// The machine-wide registry (HKEY_LOCAL_MACHINE), read only: one value by key
// path and value name, with its type and data. The Win32 host asks the real
// registry; posix has none and serves an empty in-memory one.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Value types as the registry numbers them.
inline constexpr uint32_t RegNone = 0;
inline constexpr uint32_t RegSz = 1;
inline constexpr uint32_t RegExpandSz = 2;
inline constexpr uint32_t RegBinary = 3;
inline constexpr uint32_t RegDword = 4;
inline constexpr uint32_t RegMultiSz = 7;
inline constexpr uint32_t RegQword = 11;

enum class TRegRead {
  Found,         // type and data are set
  KeyMissing,    // the key does not exist or cannot be opened for reading
  ValueMissing,  // the key has no value of that name
};

class TMachineRegistry {
 public:
  virtual ~TMachineRegistry() = default;
  // Reads the value valueName (empty: the key's unnamed value) of the key at
  // keyPath, relative to HKEY_LOCAL_MACHINE (empty: that root itself); names are
  // Windows-1250 with backslashes between key names. Data of the text types
  // (RegSz, RegExpandSz, RegMultiSz) is Windows-1250, one byte per character,
  // terminating zeros included as stored; data of other types is the raw bytes.
  // Never raises.
  virtual TRegRead ReadValue(const std::string& keyPath, const std::string& valueName, uint32_t& type,
                             std::string& data) = 0;
};

// The platform's machine registry (posix: an empty in-memory registry, or the
// one SetMachineRegistry put in its place).
TMachineRegistry& MachineRegistry();
// Puts a registry in the place of the platform's, for tests; nullptr restores it.
void SetMachineRegistry(TMachineRegistry* replacement);

}  // namespace host
