#include "host/Memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace host {

void PreferLargePages(void* bytes, size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t Large = uintptr_t{2} << 20;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(bytes) + Large - 1) & ~(Large - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(bytes) + size) & ~(Large - 1);
  if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)bytes;
  (void)size;
#endif
}

}  // namespace host
