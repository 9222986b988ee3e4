// Windows-1250, the single-byte code page of every text in a payload.
// The operating-system seam converts names and texts with these at each call.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// The Unicode character of one Windows-1250 byte (the five unassigned bytes map to themselves).
char16_t Win1250ToUnicode(unsigned char byte);
// The Windows-1250 byte of a character; false when the code page has no such character.
bool UnicodeToWin1250(char32_t ch, unsigned char& byte);

std::u16string Win1250ToUtf16(std::string_view text);
std::string Win1250ToUtf8(std::string_view text);
// Converts UTF-8 to Windows-1250; on a character without a Windows-1250 form (or
// malformed UTF-8) returns false and sets badOffset to its byte offset in the input.
bool Utf8ToWin1250(std::string_view text, std::string& out, size_t& badOffset);
// Converts UTF-16 to Windows-1250, replacing characters it cannot express with '?'.
std::string Utf16ToWin1250(std::u16string_view text);

}  // namespace host
