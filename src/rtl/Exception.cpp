/*
 * Turns I/O codes and range limits into message text and fills one-argument message patterns.
 */
#include "rtl/Exception.h"

namespace rtl {

std::string InOutErrorMessage(int32_t errorCode) {
  switch (errorCode) {
    case 2: return "File not found";
    case 3: return "Invalid filename";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 100: return "Read beyond end of file";
    case 101: return "Disk full";
    case 106: return "Invalid numeric input";
    // A code without a text of its own still shows its number, so 206 gives "I/O error 206".
    default: return "I/O error " + std::to_string(errorCode);
  }
}

EInOutError::EInOutError(int32_t errorCode) : Exception(InOutErrorMessage(errorCode)), ErrorCode(errorCode) {}

ERangeError::ERangeError(int64_t low, int64_t high)
    : Exception("Value must be between " + std::to_string(low) + " and " + std::to_string(high)) {}

std::string Format(const char* pattern, const std::string& arg) {
  std::string out(pattern);
  const auto at = out.find("%s");
  // A pattern without %s comes back unchanged, and a %s inside arg is not replaced again.
  if (at != std::string::npos) out.replace(at, 2, arg);
  return out;
}

}  // namespace rtl
