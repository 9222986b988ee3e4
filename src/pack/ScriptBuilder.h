// Makes a patch script from two versions of a game: finds the content of each
// new file in the old files (its own old version first, then any other) and
// writes the records that build it, copying what the old files hold and
// carrying the rest, with the backups ordered so each is open when its copies run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "rtl/Streams.h"

namespace pack {

// What one build found and wrote.
struct TScriptSummary {
  uint32_t FilesAdded = 0;
  uint32_t FilesChanged = 0;
  uint32_t FilesUnchanged = 0;
  // Files only in the old tree, as relative UTF-8 paths with '/': the script
  // cannot remove them, so they stay on the player's disk.
  std::vector<std::string> RemovedButKept;
  // Other things the script cannot express (empty directories), one line each.
  std::vector<std::string> Warnings;
  uint32_t FileRecords = 0;
  uint32_t BackupFiles = 0;  // file records that rebuild their file from its old version
  uint32_t CopyRecords = 0;
  uint32_t CrossFileCopies = 0;  // copy records that read another file's old content
  int64_t CrossFileBytes = 0;
  uint32_t RestoredFiles = 0;    // old files lent as a backup to others and given their content back
  uint32_t AppendRecords = 0;
  uint32_t WriteRecords = 0;
  int64_t CopyTotal = 0;    // the sum of all copy lengths, as the script's first field holds it
  int64_t CarriedBytes = 0; // file bytes carried in the script's write and append records
  int64_t NewTreeBytes = 0; // the size of every file of the new tree together
  int64_t ScriptSize = 0;
};

// What the installer's 32-bit progress count holds: the bytes a script copies
// plus its own size may not pass it. A smaller limit serves tests.
inline constexpr int64_t InstallerCountLimit = 2147483647;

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
// over it is.
TScriptSummary BuildPatchScript(const std::filesystem::path& oldDir, const std::filesystem::path& newDir,
                                rtl::TStream& script, const TScriptProgress& progress = {},
                                int64_t countLimit = InstallerCountLimit);

// The script's name for a path relative to the tree's root: Windows-1250, a
// backslash before each component. Raises EBuildError when a component has no
// Windows-1250 form, is empty, "." or "..", holds a character Windows refuses in
// a name (control characters, / \ : * ? " < > |), ends in a dot or a space, is a
// device name (CON, NUL, COM1, ...), ends in the installer's backup suffix, or
// when the name is longer than a file record can say (32767 bytes).
std::string ScriptFileName(const std::filesystem::path& relative);

}  // namespace pack
