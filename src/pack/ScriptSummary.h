// What a script build reports, and the most a script may copy and carry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
  uint32_t NewFileSources = 0;   // finished new files lent as a backup to files that repeat them
  uint32_t BuiltFromNewFiles = 0;  // new files built from such a finished new file
  uint32_t SelfRepeatFiles = 0;    // new files that, once their head is written, copy from it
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

}  // namespace pack
