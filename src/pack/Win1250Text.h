// The author's UTF-8 text (manifest fields, file names) turned into the
// Windows-1250 bytes every text in a payload is, with a message that shows
// the character at fault.
#pragma once

#include <string>
#include <string_view>

namespace pack {

// The Windows-1250 form of utf8. Raises EBuildError "WHAT: the character 'ř'
// (U+0159) has no Windows-1250 form" (or "... is not UTF-8") naming the first
// character that cannot be converted.
std::string Win1250Text(std::string_view utf8, const std::string& what);

}  // namespace pack
