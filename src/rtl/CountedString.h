// Counted strings: an unsigned 16-bit little-endian length, then that many
// bytes. The container's entry names and the skin record's texts are stored so;
// every reader and writer of them goes through here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "rtl/Streams.h"

namespace rtl {

// The most bytes a counted string holds.
inline constexpr size_t MaxCountedStringLength = 0xFFFF;

// Reads a counted string at the stream's position; nothing when the stream
// ends before its last byte (the position is then wherever the reading
// stopped). Raises only what the stream's Read raises.
std::optional<std::string> ReadCountedString(TStream& stream);

// The bytes of text as a counted string. Raises rtl::Exception "A counted
// string holds at most 65535 bytes" when text is longer than MaxCountedStringLength.
std::string CountedString(std::string_view text);

}  // namespace rtl
