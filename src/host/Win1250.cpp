/*
 * Converts text between Windows-1250, UTF-8 and UTF-16, one character at a time. Bytes below 0x80
 * keep their value and skip the table; the upper 128 index HighHalf directly, and the way back
 * searches it. The string functions are loops over these two single-character conversions, with
 * AppendUtf8 and DecodeUtf8 handling the UTF-8 side.
 */
#include "host/Win1250.h"

#include <cstdint>

namespace host {
namespace {

// Entry i belongs to byte 0x80 + i, an order both directions rely on. No character occurs twice,
// so the reverse search has at most one answer.
constexpr char16_t HighHalf[128] = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021,
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// Writes at most three bytes, which is enough because its caller passes a char16_t from the table:
// 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 when malformed.
size_t DecodeUtf8(std::string_view text, size_t i, char32_t& c) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  size_t len;
  if (b0 < 0x80) {
    c = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    c = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed; this check also keeps the loop below
  // within the text.
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  static constexpr char32_t MinForLength[5] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, surrogates and values past the end of Unicode: C1 81 decodes to 0x41,
  // below the 0x80 that a two-byte sequence must reach.
  if (c < MinForLength[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

char16_t Win1250ToUnicode(unsigned char byte) {
  return byte < 0x80 ? static_cast<char16_t>(byte) : HighHalf[byte - 0x80];
}

bool UnicodeToWin1250(char32_t ch, unsigned char& byte) {
  if (ch < 0x80) {
    byte = static_cast<unsigned char>(ch);
    return true;
  }
  for (unsigned i = 0; i < 128; ++i) {
    if (HighHalf[i] == ch) {
      byte = static_cast<unsigned char>(0x80 + i);
      return true;
    }
  }
  return false;
}

std::u16string Win1250ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char c : text) out += Win1250ToUnicode(static_cast<unsigned char>(c));
  return out;
}

std::string Win1250ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) AppendUtf8(out, Win1250ToUnicode(static_cast<unsigned char>(c)));
  return out;
}

bool Utf8ToWin1250(std::string_view text, std::string& out, size_t& badOffset) {
  out.clear();
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    const size_t len = DecodeUtf8(text, i, c);
    unsigned char b;
    if (len == 0 || !UnicodeToWin1250(c, b)) {
      // Here i is still the first byte of the sequence that failed, and out keeps what was
      // converted before it.
      badOffset = i;
      return false;
    }
    out += static_cast<char>(b);
    i += len;
  }
  return true;
}

std::string Utf16ToWin1250(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  // Goes by UTF-16 units, not characters: neither half of a surrogate pair is in the table, so
  // such a character becomes two question marks.
  for (char16_t c : text) {
    unsigned char b;
    out += UnicodeToWin1250(c, b) ? static_cast<char>(b) : '?';
  }
  return out;
}

}  // namespace host
