// Hints to the system about memory the program is about to fill.
#pragma once

#include <cstddef>

namespace host {

// Asks for large pages behind the whole large pages that fit in
// [bytes, bytes + size): a buffer of hundreds of megabytes filled once costs
// a fault per page, and with small pages those faults take longer than the
// filling. Only a hint: where the system has no such pages, or the range
// holds none, nothing changes. Never fails.
void PreferLargePages(void* bytes, size_t size);

}  // namespace host
