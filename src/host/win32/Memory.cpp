#include "host/Memory.h"

namespace host {

// Large pages on Windows need a privilege a patch author's account rarely
// holds, and memory taken with them is never paged out: small pages it is.
void PreferLargePages(void*, size_t) {}

}  // namespace host
