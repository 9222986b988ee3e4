// The byte order of every integer in a payload: little-endian, whatever the
// host. Compilers turn these into single loads and stores on x86.
#pragma once

#include <cstdint>

namespace rtl {

// The unsigned 16-bit little-endian number at p.
inline uint16_t LoadLE16(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

// The unsigned 32-bit little-endian number at p.
inline uint32_t LoadLE32(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

// Writes value at p as two little-endian bytes.
inline void StoreLE16(void* p, uint16_t value) {
  auto* b = static_cast<unsigned char*>(p);
  b[0] = static_cast<unsigned char>(value);
  b[1] = static_cast<unsigned char>(value >> 8);
}

// Writes value at p as four little-endian bytes.
inline void StoreLE32(void* p, uint32_t value) {
  auto* b = static_cast<unsigned char*>(p);
  b[0] = static_cast<unsigned char>(value);
  b[1] = static_cast<unsigned char>(value >> 8);
  b[2] = static_cast<unsigned char>(value >> 16);
  b[3] = static_cast<unsigned char>(value >> 24);
}

}  // namespace rtl
