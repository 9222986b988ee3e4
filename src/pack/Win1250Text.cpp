/*
 * Converts text between UTF-8 and Windows-1250 through the host functions, adding an explanation
 * when a character fails. Win1250Form passes the offset of the failure to Reason, which decodes
 * just that one character for the message; Win1250Text turns the same explanation into an
 * exception.
 */
#include "pack/Win1250Text.h"

#include <cstdio>

#include "host/Win1250.h"
#include "pack/BuildError.h"

namespace pack {
namespace {

// Why the character at offset cannot be converted, naming its code point.
std::string Reason(std::string_view utf8, size_t offset) {
  const auto b0 = static_cast<unsigned char>(utf8[offset]);
  // The lead byte gives the length; 0 marks a byte that cannot start a character.
  const size_t len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
  bool wellFormed = len != 0 && offset + len <= utf8.size();
  // The mask drops the length bits. For C5 99, 0xC5 & 0x1F = 5, then (5 << 6) | 0x19 = 0x159,
  // shown as U+0159.
  char32_t c = len == 1 ? b0 : b0 & (0x7F >> len);
  for (size_t k = 1; wellFormed && k < len; ++k) {
    const auto b = static_cast<unsigned char>(utf8[offset + k]);
    wellFormed = (b & 0xC0) == 0x80;
    c = (c << 6) | (b & 0x3F);
  }
  if (!wellFormed) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", b0);
    return std::string("the byte ") + hex + " is not UTF-8";
  }
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  return "the character '" + std::string(utf8.substr(offset, len)) + "' (" + code + ") has no Windows-1250 form";
}

}  // namespace

std::optional<std::string> Win1250Form(std::string_view utf8, std::string* why) {
  std::string out;
  size_t bad = 0;
  if (host::Utf8ToWin1250(utf8, out, bad)) return out;
  if (why) *why = Reason(utf8, bad);
  return std::nullopt;
}

std::string Win1250Text(std::string_view utf8, const std::string& what) {
  std::string why;
  auto out = Win1250Form(utf8, &why);
  if (!out) throw EBuildError(what + ": " + why);
  return std::move(*out);
}

std::string Utf8Text(std::string_view win1250) { return host::Win1250ToUtf8(win1250); }

}  // namespace pack
