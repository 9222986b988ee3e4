#include "host/Registry.h"

namespace host {

// Defined by the platform's backend (win32/ or posix/).
TMachineRegistry& PlatformRegistry();

namespace {
TMachineRegistry* replacement = nullptr;
}  // namespace

TMachineRegistry& MachineRegistry() { return replacement ? *replacement : PlatformRegistry(); }

void SetMachineRegistry(TMachineRegistry* registry) { replacement = registry; }

}  // namespace host
