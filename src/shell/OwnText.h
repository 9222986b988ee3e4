// The installer's own texts are written in the sources as UTF-8; the windows
// and boxes take Windows-1250, the code page of every text the program shows.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// The Windows-1250 form of a UTF-8 text of the program's own; characters
// without a Windows-1250 form become '?'. Never raises.
std::string Ansi(std::string_view utf8);

}  // namespace shell
