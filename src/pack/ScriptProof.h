// The builder's proof of its payload: the patch script is run with the
// installer's own engine against a scratch copy of the old game and the result
// compared with the new game, so that a script that fails or brings the game
// anywhere else is refused at build time, not found out on a player's disk. The
// proof yields the check entry the installer verifies the game and itself with.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pack/ContainerWriter.h"
#include "patch/CheckEntry.h"
#include "rtl/Streams.h"

namespace pack {

// How many unchanged files, the largest first, the check entry names so that
// the game is recognised even by a patch that only adds files.
inline constexpr size_t UnchangedFilesKept = 4;

// Raises EBuildError naming the first symbolic link below newDir whose target
// lies outside newDir (packing its target would carry a file from elsewhere
// into the game). Links that stay inside the tree are allowed.
void RefuseLinksLeavingTree(const std::filesystem::path& newDir);

struct TProofTreeData;

// The two trees a proof compares, every file read and digested; reading them
// while the script is being made spares the proof that time.
struct TProofTrees {
  std::shared_ptr<const TProofTreeData> Data;
};

// Reads oldDir and newDir for ProveScript, on several threads (a few when
// stop is given: the reading then runs beside other work). Raises
// EBuildError when a tree cannot be read, and when stop becomes true before
// the reading is done.
TProofTrees ReadProofTrees(const std::filesystem::path& oldDir, const std::filesystem::path& newDir,
                           const std::atomic<bool>* stop = nullptr);

// Runs script (from its start; not changed) against a scratch copy of oldDir,
// made in a fresh directory under scratchParent and removed afterwards, and
// compares the outcome with newDir. The copy holds oldDir's directories and
// the files the script can reach; the others are taken as they are in oldDir. Returns the check entry without its entry
// digests: every file the script names with its old and new state, the
// largest unchanged files, the files only oldDir has (deleteRemoved as given),
// and the space a run needs at its peak (its new files, the backups kept
// until it succeeds, the undo journal), generously rounded. Raises EBuildError
// with the reason when the script fails (the engine's message and the file it
// was working on), leaves a file different from newDir's, misses one, makes
// one newDir does not have, or changes a file only oldDir has; and when a tree
// cannot be read or the scratch copy cannot be made.
patch::TCheckEntry ProveScript(const std::filesystem::path& oldDir, const std::filesystem::path& newDir,
                               rtl::TMemoryStream& script, bool deleteRemoved,
                               const std::filesystem::path& scratchParent = std::filesystem::temp_directory_path());
// The same with the trees read beforehand.
patch::TCheckEntry ProveScript(const TProofTrees& trees, rtl::TMemoryStream& script, bool deleteRemoved,
                               const std::filesystem::path& scratchParent = std::filesystem::temp_directory_path());

// A part of a patch script: the byte ranges of its records in the script, in
// order, the bytes its copy records take, and the names its file records give.
struct TScriptPart {
  std::vector<std::pair<int64_t, int64_t>> Records;
  int64_t Copied = 0;
  std::vector<std::string> Files;
};

// The script cut into parts that touch disjoint sets of files, so that runs
// of them side by side end where one run of the whole script would: a file
// record goes with the records after it up to the next file record, with
// every other file record naming the same file (letter case and trailing
// dots and spaces aside) or its backup, and with the file record that made
// the backup open where it stands, which its copies read; a record whose
// file needs a directory where another record's file or backup stands goes
// with that record. A backup is then deleted later than in one run (when the
// next backup of its part opens), which no other part can tell, as none
// names it. Empty when the script does not split into two parts or more, has
// records before its first file record, or is cut short. Never raises except
// std::bad_alloc.
std::vector<TScriptPart> SplitScript(rtl::TMemoryStream& script);

// Writes the part as a script of its own at out's position. Never raises except std::bad_alloc.
void WriteScriptPart(const rtl::TMemoryStream& script, const TScriptPart& part, rtl::TMemoryStream& out);
// A stream that reads as what WriteScriptPart writes for part, taken straight
// from script's bytes, which must outlive it unchanged; it cannot be written.
// Never raises except std::bad_alloc.
std::unique_ptr<rtl::TStream> ScriptPartStream(const rtl::TMemoryStream& script, const TScriptPart& part);

// Completes check with the size and digest of every entry and returns the
// entry "CHECK" that holds it, to be written with them. Never raises.
TContainerEntry CheckEntryFor(patch::TCheckEntry check, const std::vector<TContainerEntry>& entries);
// The same for entries whose bytes are kept elsewhere.
TContainerEntry CheckEntryFor(patch::TCheckEntry check, const std::vector<TContainerBytes>& entries);

}  // namespace pack
