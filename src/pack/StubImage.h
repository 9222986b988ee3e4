// Whether an executable can carry a payload. The installer's start-up finds
// its payload through two header fields read at fixed file offsets, which
// point at the right place only in an image of one exact layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pack {

// The first layout requirement the image misses, or the empty text when it
// meets them all: an i386 PE32 image with a 0xE0-byte optional header (the
// shipped installer), or an x86-64 PE32+ image with a 0xF0-byte one (its test
// build for machines that run no 32-bit programs); either with its PE
// signature at 0x100 (where e_lfanew points), no symbol table and no debug
// sections, the section whose raw data ends last as the last table entry, and
// nothing after that section's raw data.
std::string StubLayoutProblem(const std::vector<uint8_t>& image);

}  // namespace pack
