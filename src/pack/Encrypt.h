// The enciphering direction of the container body: pads the body to whole
// blocks, its last byte counting the padding, and enciphers it with Blowfish.
#pragma once

#include <string>

#include "rtl/Streams.h"

namespace pack {

// Appends 1 to 8 padding bytes (zeros, then the last one N, counting the N + 1
// bytes added) and enciphers stream in place with key (Windows-1250 bytes,
// length taken modulo 256), leaving the position at the end. Raises
// rtl::Exception for a key the reader could not use: one whose length is a
// multiple of 256 (the empty key included), or one it would refuse as weak.
void EncryptStream(rtl::TMemoryStream& stream, const std::string& key);

}  // namespace pack
