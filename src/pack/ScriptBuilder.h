// Makes a patch script from two versions of a game: finds the content of each
// new file in the old files (its own old version first, then any other) and
// writes the records that build it, copying what the old files hold and
// carrying the rest, with the backups ordered so each is open when its copies run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "pack/PatchFavour.h"
#include "pack/ScriptFileName.h"
#include "pack/ScriptSummary.h"
#include "rtl/Streams.h"

namespace pack {

// Reports the bytes of the new tree dealt with so far out of the total, and
// the file (relative UTF-8 path) being worked on.
using TScriptProgress = std::function<void(int64_t done, int64_t total, const std::string& file)>;

// Writes to script (at its position, which should be 0 of an empty stream) the
// patch that turns the tree oldDir into newDir: each new or changed file is
// written in place or built from ranges of any old file (its own old version,
// a renamed one, the pak its content moved from) and new data; unchanged ones
// are left out. Each old file lent as a backup opens once, followed by the
// files that copy from it, in an order that keeps the most copies (a file
// rebuilt from its own old version comes right after its backup); an old
// file that only lends its content gets it back. Files are compared on every core; the
// same trees give the same script.
// Raises EBuildError for a tree the script cannot carry (a name without a
// Windows-1250 form or one the installer refuses, names that differ only in
// letter case, a file where the other tree has a directory, a file or a patch
// too large for the script's 32-bit fields, anything neither file nor
// directory) and for a file that cannot be read. A patch that would pass
// countLimit is written in place where that fits; when nothing fits it is
// refused as soon as the plan shows it, with the largest files and how far
// over it is. favour weighs the payload's size against the disk work of
// copying bytes again (see TPatchFavour).
TScriptSummary BuildPatchScript(const std::filesystem::path& oldDir, const std::filesystem::path& newDir,
                                rtl::TStream& script, const TScriptProgress& progress = {},
                                int64_t countLimit = InstallerCountLimit,
                                TPatchFavour favour = TPatchFavour::SmallestDownload);

}  // namespace pack
