/*
 * Compares the tail of a name with a suffix byte by byte, folding only ASCII letters, whatever the
 * locale.
 */
#include "host/FileSystem.h"

namespace host {

bool EndsWithIgnoringCase(const std::string& name, const std::string& suffix) {
  // With a longer suffix the unsigned subtraction below would wrap around.
  if (name.size() < suffix.size()) return false;
  const size_t start = name.size() - suffix.size();
  for (size_t i = 0; i < suffix.size(); ++i) {
    char a = name[start + i], b = suffix[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

}  // namespace host
