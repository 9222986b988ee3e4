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

// The layout version a new check entry is written in, the latest.
inline constexpr uint16_t CheckEntryVersion = 3;
// The oldest layout version ReadCheckEntry reads; it reads every one up to CheckEntryVersion.
inline constexpr uint16_t OldestCheckEntryVersion = 1;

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
  // The layout it is read from or written in; both say the same.
  uint16_t Version = CheckEntryVersion;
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

// Parses a check entry from stream's position to its end. Raises
// container::ECorruptFile "File is corrupt." for anything that is not a check
// entry of a version this program reads (cut short, a seal that does not
// match, bad counts, unsafe or repeated names, a state that cannot be,
// trailing bytes).
TCheckEntry ReadCheckEntry(rtl::TStream& stream);

// Writes check as a check entry of its version (1 to 3) at stream's position.
// Raises EWriteError when stream refuses the bytes.
void WriteCheckEntry(const TCheckEntry& check, rtl::TStream& stream);

}  // namespace patch

// Layout of the check entry, versions 1 to 3. Integers are little-endian; a
// digest is 16 bytes, its Low half first. The entry ends with the digest of all
// its bytes before it, so that no changed byte goes unseen; nothing follows it.
//
//   offset  width     content
//   0       4         magic "ZCHK"
//   4       uint16    version, 1 to 3
//   6       uint16    flags: bit 0 DeleteRemoved; every other bit 0
//   8       int64     SpaceNeeded, 0 or more
//   16      uint32    E, entries
//   20      uint32    F, checked files
//   24      uint32    U, unchanged files
//   28      uint32    R, removed files
//   32                the records (below)
//   end - 16  16        seal: the digest of every byte before it
//
// Version 1 keeps each file's fields together:
//
//   32                E entry records, then F file records, then U unchanged
//                     records, then R removed records
//   entry record:     name, int64 size (0 or more), digest
//   file record:      name, state Before, state After (present)
//   unchanged record: name, state (present; Before and After alike)
//   removed record:   name, state Before (present)
//   name:             uint16 length L (1 or more), L bytes Windows-1250
//   state:            uint8 1, int64 size (0 or more), digest   -- present
//                     uint8 0                                   -- absent
//
// Version 2 holds the same in columns, names with names, sizes with sizes and
// digests with digests, since the payload's compressor, whose window is
// small, finds the likeness of neighbouring names and sizes only when they
// sit side by side (on a tree of 1,675 changed files, a seventh less):
//
//   32                E entry records as in version 1
//                     F + U + R names: the files', the unchanged ones', the
//                     removed ones', each 1 or more bytes Windows-1250 and a
//                     zero byte
//                     F sizes: uint8 1, varint Before.Size, zigzag varint
//                     After.Size - Before.Size (most files keep their size);
//                     or uint8 0 (Before absent), varint After.Size
//                     U + R sizes: varint each
//                     the digests: F Before (present ones only), F After,
//                     U, R
//   varint:           7 bits a byte, lowest first, the top bit set on every
//                     byte but the last; the shortest spelling of a 64-bit
//                     value (sizes 0 to INT64_MAX, After.Size too)
//   zigzag:           d as 2d when d >= 0, else as -2d - 1
//
// Version 3 is version 2 with each digest named once: a file renamed, moved
// or copied has the digest of another before it, too far back for the
// compressor's window. Before the digests, one varint per digest, in the
// digests' order: 0 where the digest is written (it is none of the digests
// before it), else how many digests back the nearest equal one is; the
// digests column then holds the written ones only.
//
// Entry names are the collection's: any bytes but control characters, never
// "CHECK" itself, each once. File names follow the patch engine's rules for a
// target name (a backslash first, no part that climbs, no colon, slash or
// control character) and are at most 32,767 bytes, as a file record's name;
// no file name appears twice in F, U and R together, whatever its letter case.
