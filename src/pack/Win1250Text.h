// The author's UTF-8 text (manifest fields, file names, command-line
// arguments) turned into the Windows-1250 bytes every text in a payload is,
// with a message that shows the character at fault, and turned back for the
// terminal. zaplata-pack converts through here and nowhere else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pack {

// The Windows-1250 form of utf8; nothing when a character has none or utf8 is
// not UTF-8, and then why ("the character 'ř' (U+0159) has no Windows-1250
// form", "the byte 0xC3 is not UTF-8") in *why when it is given. Never raises.
std::optional<std::string> Win1250Form(std::string_view utf8, std::string* why = nullptr);

// The Windows-1250 form of utf8. Raises EBuildError "WHAT: the character 'ř'
// (U+0159) has no Windows-1250 form" (or "... is not UTF-8") naming the first
// character that cannot be converted.
std::string Win1250Text(std::string_view utf8, const std::string& what);

// The UTF-8 form of Windows-1250 text, for the terminal and the author's
// files (the five unassigned bytes become U+0081 and the like). Never raises.
std::string Utf8Text(std::string_view win1250);

}  // namespace pack
