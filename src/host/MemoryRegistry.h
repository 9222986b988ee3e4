// A machine registry held in memory, for tests and for platforms without one.
// Key and value names compare without regard to ASCII letter case, as the
// registry's do.
#pragma once

#include <map>
#include <string>

#include "host/Registry.h"

namespace host {

class TMemoryRegistry : public TMachineRegistry {
 public:
  // Creates the key at keyPath and every key above it (no-op when present).
  void AddKey(const std::string& keyPath);
  // Creates the key as AddKey does and sets one value in it (replacing one of that name).
  void SetValue(const std::string& keyPath, const std::string& valueName, uint32_t type, const std::string& data);
  // A key path with an empty key name in it (a leading, doubled or trailing
  // backslash) cannot be opened; the real registry does not promise to open one either.
  TRegRead ReadValue(const std::string& keyPath, const std::string& valueName, uint32_t& type,
                     std::string& data) override;

 private:
  struct TValue {
    uint32_t Type;
    std::string Data;
  };
  // Keyed by the folded key path; each key maps folded value names to values.
  std::map<std::string, std::map<std::string, TValue>> keys_;
};

}  // namespace host
