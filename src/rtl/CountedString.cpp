/*
 * Reads and writes text behind a two-byte length, treating a short read as no value.
 */
#include "rtl/CountedString.h"

#include "rtl/Exception.h"
#include "rtl/LittleEndian.h"

namespace rtl {

std::optional<std::string> ReadCountedString(TStream& stream) {
  unsigned char field[2];
  if (stream.Read(field, 2) != 2) return std::nullopt;
  const uint16_t length = LoadLE16(field);
  std::string text(length, '\0');
  if (stream.Read(text.data(), length) != length) return std::nullopt;
  return text;
}

std::string CountedString(std::string_view text) {
  // Checked before the cast below, since a size of 65536 would wrap to a stored length of 0.
  if (text.size() > MaxCountedStringLength) throw Exception("A counted string holds at most 65535 bytes");
  std::string bytes(2, '\0');
  StoreLE16(bytes.data(), static_cast<uint16_t>(text.size()));
  bytes.append(text);
  return bytes;
}

}  // namespace rtl
