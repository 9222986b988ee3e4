// The -lh5- decoder: a container body in the compressed form (a 32-bit
// unpacked size, then the bit stream). Each call owns all its state, so calls
// may run side by side.
#pragma once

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

// The same decoder with any stream as its target, for callers that pass the
// output on rather than keep it (zaplata-pack writes it straight to a file):
// reads the compressed body from source's position to its end and writes the
// unpacked bytes to target at its position, in whole chunks of 8192 bytes (the
// last one shorter). Raises ECorruptFile "Compressed file is corrupt" as
// DecompressStream does, after writing the chunks completed before the fault;
// target's errors pass.
void DecompressToStream(rtl::TMemoryStream& source, rtl::TStream& target);

}  // namespace container
