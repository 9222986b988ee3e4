/*
 * Ignores case by folding all 256 Windows-1250 bytes to upper case once, on first use; comparisons
 * and byte conversions are then table lookups. Texts sort by the Unicode values of their
 * upper-case letters.
 */
#include "rtl/AnsiText.h"

#include <array>

#include "host/Win1250.h"

namespace rtl {
namespace {

char32_t UpperUnicode(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A pairs letters as upper/lower; three stretches start on an odd code.
    const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // These stay as they are: by the pairing rule below, the odd codes 0x131, 0x149 and 0x17F
    // would wrongly become 0x130, 0x148 and 0x17E.
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    // In these stretches 0x17E becomes 0x17D, while outside them 0x10D becomes 0x10C.
    if (oddUpper) return (c % 2 == 0) ? c - 1 : c;
    return (c % 2 == 1) ? c - 1 : c;
  }
  return c;
}

struct TUpperTables {
  std::array<char16_t, 256> key{};
  std::array<unsigned char, 256> byte{};
  TUpperTables() {
    for (unsigned b = 0; b < 256; ++b) {
      const char32_t upper = UpperUnicode(host::Win1250ToUnicode(static_cast<unsigned char>(b)));
      key[b] = static_cast<char16_t>(upper);
      unsigned char ub;
      // A letter whose upper case is not in the code page keeps its own byte.
      byte[b] = host::UnicodeToWin1250(upper, ub) ? ub : static_cast<unsigned char>(b);
    }
  }
};

const TUpperTables& Tables() {
  static const TUpperTables tables;
  return tables;
}

}  // namespace

int AnsiCompareText(std::string_view a, std::string_view b) {
  const auto& key = Tables().key;
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const int ka = key[static_cast<unsigned char>(a[i])];
    const int kb = key[static_cast<unsigned char>(b[i])];
    if (ka != kb) return ka < kb ? -1 : 1;
  }
  // All shared positions matched, so a text that is a prefix of the other sorts first.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

unsigned char AnsiUpperByte(unsigned char byte) { return Tables().byte[byte]; }

}  // namespace rtl
