/*
 * Turns a relative path into a script name one part at a time, throwing at the first rule broken.
 * Each part is tested for emptiness and dots as UTF-8, then converted, and the character, device
 * name, suffix and length tests work on the Windows-1250 bytes. Nothing is kept between calls.
 */
#include "pack/ScriptFileName.h"

#include <cstring>
#include <string_view>

#include "pack/BuildError.h"
#include "pack/TreeFiles.h"
#include "pack/Win1250Text.h"
#include "patch/ScriptFormat.h"
#include "rtl/AnsiText.h"

namespace pack {
namespace {

constexpr size_t MaxNameBytes = patch::MaxFileNameLength;
using patch::BackupSuffix;
using build::Display;

bool IsDeviceName(std::string_view component) {
  // Cuts at the first dot, not the last, so "nul.tar.gz" is tested as "nul"; the loop below also
  // reduces "con .txt" to "con".
  std::string base(component.substr(0, component.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(rtl::AnsiUpperByte(static_cast<unsigned char>(c)));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  // The size test keeps "COM10" and "COM0" acceptable: only one digit from 1 to 9 makes a device.
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' && base[3] <= '9';
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && rtl::AnsiCompareText(text.substr(text.size() - suffix.size()), suffix) == 0;
}

}  // namespace

std::string ScriptFileName(const std::filesystem::path& relative) {
  const std::string display = Display(relative);
  std::string name;
  std::string lastComponent;
  for (const auto& part : relative) {
    const auto u8 = part.u8string();
    const std::string utf8(u8.begin(), u8.end());
    auto fail = [&](const std::string& why) { throw EBuildError("'" + display + "': " + why); };
    if (utf8.empty() || utf8 == "." || utf8 == "..") fail("a name may not have an empty, \".\" or \"..\" part");
    const std::string component = Win1250Text(utf8, "'" + display + "'");
    for (const char c : component) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7F) fail("a control character is not allowed in a file name");
      // strchr also matches the terminating zero, so the control character test must come first to
      // report a zero byte correctly.
      if (std::strchr("\\/:*?\"<>|", c))
        fail(std::string("the character '") + c + "' is not allowed in a Windows file name");
    }
    if (component.back() == '.' || component.back() == ' ') fail("a Windows file name cannot end in a dot or a space");
    if (IsDeviceName(component)) fail("'" + utf8 + "' is a device name on Windows");
    // "data/a.txt" becomes "\data\a.txt", 11 bytes with the backslashes, which count towards the
    // limit.
    name += '\\';
    name += component;
    lastComponent = component;
  }
  if (name.empty()) throw EBuildError("an empty path is not a file name");
  // Only the last part is tested, so a directory may carry the suffix.
  if (EndsWithIgnoringCase(lastComponent, BackupSuffix))
    throw EBuildError("'" + display + "': names ending in " + BackupSuffix + " are the installer's backup files");
  if (name.size() > MaxNameBytes)
    throw EBuildError("'" + display + "': the name has " + std::to_string(name.size()) +
                      " bytes; a patch script takes at most 32767");
  return name;
}

}  // namespace pack
