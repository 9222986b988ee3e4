// The demo kit: a drawn skin (background, glyphs, the skin record) and an old
// and a new version of a small game, made entirely by the project's own
// writers, for trying out and testing the installer.
#pragma once

#include <string>

namespace pack {

struct TDemoKitOptions {
  // Where the installer finds the game: read from this registry value (key
  // path\value name under HKEY_LOCAL_MACHINE) when Registry, else asked for
  // with this suggestion. UTF-8.
  bool Registry = false;
  std::string Location = "C:\\Hry\\Ukázka";
  bool TextButtons = false;  // push buttons instead of glyphs
  bool Info = false;         // an Info button at 250,240
};

// Writes the kit into dir (UTF-8, created when missing): dir/HEAD (the skin
// record), dir/skin/*.bmp, dir/old/ and dir/new/. Raises EBuildError for a
// location without a Windows-1250 form or a file that cannot be written, and
// std::filesystem::filesystem_error for a directory that cannot be made.
void WriteDemoKit(const std::string& dir, const TDemoKitOptions& options);

}  // namespace pack
