#include "shell/OwnText.h"

#include "host/Win1250.h"

namespace shell {

std::string Ansi(std::string_view utf8) {
  std::string converted;
  size_t badOffset = 0;
  if (host::Utf8ToWin1250(utf8, converted, badOffset)) return converted;
  // Only a slip in a literal gets here: mark the character and go on after it.
  size_t next = badOffset + 1;
  while (next < utf8.size() && (static_cast<unsigned char>(utf8[next]) & 0xC0) == 0x80) ++next;
  return converted + '?' + Ansi(utf8.substr(next));
}

}  // namespace shell
