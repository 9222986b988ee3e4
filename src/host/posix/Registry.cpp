// There is no machine registry here: every lookup finds no key, as on a
// machine where the game was never installed.
#include "host/MemoryRegistry.h"

namespace host {

TMachineRegistry& PlatformRegistry() {
  static TMemoryRegistry empty;
  return empty;
}

}  // namespace host
