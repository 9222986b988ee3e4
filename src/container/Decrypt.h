// The two forms a container body may take: the -lh5- compressed form and the
// Blowfish-enciphered form. Each call owns all its state, so calls may run side by side.
#pragma once

#include <string>

#include "container/CorruptFile.h"
#include "rtl/Streams.h"

namespace container {

// Reads the compressed form from source's position to its end (a 32-bit
// unpacked size, then the bit stream) and appends the unpacked bytes to target
// at its position. Raises ECorruptFile "Compressed file is corrupt" for a
// stream no encoder produces (incomplete or over-full code tables, runs past an
// alphabet, a bit stream that ends before the output is complete) and lets the
// memory streams' errors pass.
void DecompressStream(rtl::TMemoryStream& source, rtl::TMemoryStream& target);

// Deciphers stream in place with key (Windows-1250 bytes) and strips the
// padding its last byte counts. An empty stream, or a key refused as weak,
// leaves the stream untouched. Raises rtl::Exception when the key's length is a
// multiple of 256 (the empty key included) and EStreamError when the padding
// count exceeds the size.
void DecryptStream(rtl::TMemoryStream& stream, const std::string& key);

}  // namespace container
