// The -lh5- decoder with any stream as its target, for callers that pass the
// output on rather than keep it (zaplata-pack writes it straight to a file).
// DecompressStream is this with a memory stream, reserved ahead.
#pragma once

#include "rtl/Streams.h"

namespace container {

// Reads the compressed body from source's position to its end and writes the
// unpacked bytes to target at its position, in whole chunks of 8192 bytes
// (the last one shorter). Raises ECorruptFile "Compressed file is corrupt" as
// DecompressStream does, after writing the chunks completed before the fault;
// target's errors pass.
void DecompressToStream(rtl::TMemoryStream& source, rtl::TStream& target);

}  // namespace container
