// The patch engine: runs the records of a patch script (the entry "DATA")
// against the game directory, and reports the file being worked on and the
// percentage through a small interface the progress window and zaplata-pack share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "patch/ScriptFormat.h"
#include "rtl/Streams.h"

namespace patch {

// Receives the engine's progress; whatever it raises ends the run like any failure.
class TPatchProgress {
 public:
  virtual ~TPatchProgress() = default;
  // A file record has set TargetPath (the game location followed by the record's name).
  virtual void TargetChanged(const std::string& targetPath) = 0;
  // A record is done; percent is passed on as computed, also when above 100 or negative.
  virtual void PercentChanged(int32_t percent) = 0;
  // Between the pieces of a long write, append or copy record: the percentage
  // the bytes done so far give (computed as for PercentChanged), so a window can
  // move while one large file is built. PercentChanged still follows the record.
  virtual void Working(int32_t percent) { (void)percent; }
};

// Runs every record of the script in entryStream ("DATA", positioned at its
// start; read front to back with sequential reads, its Size() taken once, never
// copied or sought) against the files under gameLocation, which prefixes each
// name unchanged, then closes and deletes the last backup file. The stream stays
// the caller's. Raises container::ECorruptFile "File is corrupt." for a
// damaged script (before the damaged record changes anything), rtl::EInOutError
// from the file routines, rtl::EFOpenError, rtl::EReadError or rtl::EWriteError
// from the streams, and whatever progress raises; every stream it opened is then
// closed and a backup file stays on disk under its backup name.
void RunPatchScript(rtl::TStream& entryStream, const std::string& gameLocation, TPatchProgress& progress);

// Whether a file record may name this file: a backslash first, and no part
// that could leave the game directory or mean something else to the system.
// Never raises.
bool IsSafeTargetName(const std::string& name);

// done / total * 100 computed in extended precision (64-bit significand), the
// quotient first, truncated toward zero; 53 of 100 gives 52. Values beyond the
// 32-bit range saturate. total must be positive.
int32_t ProgressPercentage(int32_t done, int32_t total);

// Creates the directory levels of path from the outside in (each prefix ending
// before a separator of the host, see host::PathSeparators, then path itself),
// ignoring every failure; never raises and creates no directory other than those levels.
void MakeDirectoryTree(const std::string& path);

// The levels MakeDirectoryTree attempts, outermost first: each prefix of path
// that ends before a separator of the host, then path itself. Never raises.
std::vector<std::string> DirectoryLevels(const std::string& path);

}  // namespace patch
