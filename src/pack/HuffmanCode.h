// Prefix codes for the encoder's blocks: Huffman code lengths held to a
// maximum length, and the canonical codes a decoder rebuilds from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pack {

// Optimal code lengths for the frequencies, then the longest lifted until none
// exceeds maxLength (1..16; at least log2 of the used symbols); the lengths
// fill the code space exactly. Symbols of frequency 0 get 0, and so does a
// lone used symbol, which needs no bits.
std::vector<uint8_t> LimitedCodeLengths(const uint32_t* freq, size_t alphabet, unsigned maxLength);

// The canonical code of each symbol (lengths up to 16): codes are handed out
// by increasing length and, within a length, by increasing symbol.
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths);

}  // namespace pack
