// The -lh5- encoder: LZ77 over the 8192-byte window with lazy matching, and
// blocks of static Huffman codes with all three tables sent (single-code
// code-length and distance tables where one symbol occurs). Produces what
// DecompressStream reads and what LHA archivers extract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtl/Streams.h"

namespace pack {

struct TLh5Options {
  // Symbols per block, 1..65536. LHA decoders other than ours read a block
  // size field of 0 as an empty block, so by default blocks stop one short.
  uint32_t MaxBlockSymbols = 65535;
  // Candidates the match finder tries per position; more is smaller and slower.
  uint32_t MaxChain = 256;
};

// The bit stream for size bytes at data, without the size field, padded with
// zero bits to whole bytes; empty input gives an empty stream.
std::vector<uint8_t> EncodeLh5(const uint8_t* data, size_t size, const TLh5Options& options = {});

// Reads source from its position to its end and writes the compressed body
// (the 32-bit unpacked size, then the bit stream) at target's position. Raises
// rtl::EStreamError when the source holds more than 2^31 - 1 bytes.
void CompressStream(rtl::TMemoryStream& source, rtl::TMemoryStream& target, const TLh5Options& options = {});

}  // namespace pack
