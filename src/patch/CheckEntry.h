// The check entry "CHECK": what a payload promises about itself and about the
// game it patches. The installer verifies the other entries against it before
// any window opens, and checks the game directory against it before anything
// on disk changes; the builder writes it after proving the script. Readers of
// the plain format ignore an entry they do not know, so payloads with it stay
// valid everywhere, and payloads without it keep the plain behaviour.
//
// The byte layout, its version and its limits are drawn at the end of this header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtl/Digest.h"
#include "rtl/Streams.h"

namespace patch {

// The entry's name in the collection.
inline constexpr const char* CheckEntryName = "CHECK";

// A file's content as the check entry knows it.
struct TFileState {
  bool Present = false;  // false: the file must not exist (Size and Digest unused)
  int64_t Size = 0;
  rtl::TDigest Digest;
  friend bool operator==(const TFileState&, const TFileState&) = default;
};

// A file the script touches, by its script name (a backslash first, Windows-1250).
struct TCheckedFile {
  std::string Name;
  TFileState Before;  // absent when the script creates it
  TFileState After;   // always present
};

// A file that only the old game has; Digest lets the installer delete only what it knows.
struct TRemovedFile {
  std::string Name;
  TFileState Before;
};

// One entry of the collection and the digest of its bytes.
struct TEntryDigest {
  std::string Name;
  int64_t Size = 0;
  rtl::TDigest Digest;
};

struct TCheckEntry {
  // Digests of every other entry of the collection ("DATA", "HEAD", ...).
  std::vector<TEntryDigest> Entries;
  // Every file the script names, in script order, each once.
  std::vector<TCheckedFile> Files;
  // Files of the old game the patch leaves untouched (the largest few), so a
  // folder can be recognised as the game even when the script only adds files.
  std::vector<TCheckedFile> Unchanged;  // Before == After
  // Files only the old game has, and whether the author wants them deleted.
  std::vector<TRemovedFile> Removed;
  bool DeleteRemoved = false;
  // Bytes of free space the run needs on the game's volume at its peak.
  int64_t SpaceNeeded = 0;
};

// The layout version WriteCheckEntry writes and the only one ReadCheckEntry reads.
inline constexpr uint16_t CheckEntryVersion = 1;

// Parses a check entry from stream's position to its end. Raises
// container::ECorruptFile "File is corrupt." for anything that is not a check
// entry of a version this program reads (cut short, a seal that does not
// match, bad counts, unsafe or repeated names, a state that cannot be,
// trailing bytes).
TCheckEntry ReadCheckEntry(rtl::TStream& stream);

// Writes check as a check entry of the current version at stream's position.
// Raises EWriteError when stream refuses the bytes.
void WriteCheckEntry(const TCheckEntry& check, rtl::TStream& stream);

}  // namespace patch

// Layout of the check entry, version 1. Integers are little-endian; a digest
// is 16 bytes, its Low half first. The entry ends with the digest of all its
// bytes before it, so that no changed byte goes unseen; nothing follows it.
//
//   offset  width     content
//   0       4         magic "ZCHK"
//   4       uint16    version, 1
//   6       uint16    flags: bit 0 DeleteRemoved; every other bit 0
//   8       int64     SpaceNeeded, 0 or more
//   16      uint32    E, entries
//   20      uint32    F, checked files
//   24      uint32    U, unchanged files
//   28      uint32    R, removed files
//   32                E entry records, then F file records, then U unchanged
//                     records, then R removed records
//   end - 16  16        seal: the digest of every byte before it
//
//   entry record:     name, int64 size (0 or more), digest
//   file record:      name, state Before, state After (present)
//   unchanged record: name, state (present; Before and After alike)
//   removed record:   name, state Before (present)
//   name:             uint16 length L (1 or more), L bytes Windows-1250
//   state:            uint8 1, int64 size (0 or more), digest   -- present
//                     uint8 0                                   -- absent
//
// Entry names are the collection's: any bytes but control characters, never
// "CHECK" itself, each once. File names follow the patch engine's rules for a
// target name (a backslash first, no part that climbs, no colon, slash or
// control character) and are at most 32,767 bytes, as a file record's name;
// no file name appears twice in F, U and R together, whatever its letter case.
