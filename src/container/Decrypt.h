// The Blowfish-enciphered form a container body may take. Each call owns all
// its state, so calls may run side by side.
#pragma once

#include <string>

#include "rtl/Streams.h"

namespace container {

// Deciphers stream in place with key (Windows-1250 bytes) and strips the
// padding its last byte counts. An empty stream, or a key refused as weak,
// leaves the stream untouched. Raises rtl::Exception when the key's length is a
// multiple of 256 (the empty key included) and EStreamError when the padding
// count exceeds the size.
void DecryptStream(rtl::TMemoryStream& stream, const std::string& key);

}  // namespace container
