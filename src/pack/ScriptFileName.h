// The names a patch script gives the files of a tree.
#pragma once

#include <filesystem>
#include <string>

namespace pack {

// The script's name for a path relative to the tree's root: Windows-1250, a
// backslash before each component. Raises EBuildError when a component has no
// Windows-1250 form, is empty, "." or "..", holds a character Windows refuses in
// a name (control characters, / \ : * ? " < > |), ends in a dot or a space, is a
// device name (CON, NUL, COM1, ...), ends in the installer's backup suffix, or
// when the name is longer than a file record can say (32767 bytes).
std::string ScriptFileName(const std::filesystem::path& relative);

}  // namespace pack
