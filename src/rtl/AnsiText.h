// Text comparison for Windows-1250 names: letter case is ignored for every
// letter of the code page, Czech ones (č/Č, ř/Ř, ů/Ů, ...) included.
#pragma once

#include <string_view>

namespace rtl {

// Negative, zero or positive as a sorts before, equal to or after b, ignoring case.
int AnsiCompareText(std::string_view a, std::string_view b);
// The upper-case form of one Windows-1250 byte (itself when it has none in the code page).
unsigned char AnsiUpperByte(unsigned char byte);

}  // namespace rtl
