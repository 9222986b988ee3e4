// The failure of a damaged payload. Declared apart so that the collection and
// the decompressor both raise it without knowing each other.
#pragma once

#include "rtl/Exception.h"

namespace container {

// The message every damaged container or patch script is reported with.
inline constexpr const char* CorruptFileMessage = "File is corrupt.";

// A payload that cannot be what it claims to be; carries only its message.
class ECorruptFile : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

}  // namespace container
