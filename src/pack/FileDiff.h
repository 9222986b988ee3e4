// What each new file is made of: the old files it is matched against, the
// pieces it is built from (ranges of old files, or its own new bytes), and
// the choice between building it that way and writing it in place over its
// old version.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "pack/TreeFiles.h"
#include "rtl/Digest.h"

namespace pack::build {

// Record sizes the choice between copying and carrying is weighed with.
constexpr int64_t CopyRecordSize = 10;    // kind, offset, length
constexpr int64_t AppendHeaderSize = 6;   // kind, length
constexpr int64_t WriteHeaderSize = 10;   // kind, offset, length

struct TAnchor {
  uint64_t Hash;
  uint32_t Offset;  // where it ends in the file (the first time it occurs)
  friend bool operator<(const TAnchor& a, const TAnchor& b) {
    return a.Hash != b.Hash ? a.Hash < b.Hash : a.Offset < b.Offset;
  }
};

struct TScan {
  rtl::TDigest Digest;
  std::vector<TAnchor> Anchors;  // by hash, each hash once
  int64_t NonZeroFrom = 0;        // non-zero bytes at or after the offset the scan was asked about
  int64_t NonZero = 0;            // non-zero bytes in all
  double LiteralRatio = 1.0;      // order-0 entropy per byte over 8: what a literal byte costs compressed, roughly
};

// Reads the file once: its digest, its content-defined anchors, its non-zero
// bytes (all, and from nonZeroFrom on) and, when wantRatio, what its literal bytes cost.
TScan ScanFile(const TTreeFile& file, int64_t nonZeroFrom, bool wantRatio);

constexpr int NoSource = -1;

// One piece of a new file: a range of an old file (Source, by index), or
// bytes of the new file itself (Source NoSource, Offset into the new file).
// A staged piece is one whose source's backup is closed by the time the file
// reaches it: while that backup is open, the range is appended to the end of
// the old file Via, untouched until its own backup opens (at StagedAt, known
// once the records are written), and copied from there once Via is the
// backup. Via is the file's own old version for pieces of old files opened
// before it, or the backup open where the piece falls (content moved around
// a cycle of files reaches the file only after the one it was moved from).
struct TPiece {
  int Source;
  uint32_t Offset;
  uint32_t Length;
  bool Staged = false;
  uint32_t StagedAt = 0;
  int Via = NoSource;
};


inline bool IsStaged(const TPiece& p) { return p.Staged && p.Source != NoSource; }

struct TRange {
  uint32_t Offset;
  uint32_t Length;
};

// What copies and literals cost once compressed, in payload bytes, and what
// a record costs the installer in time, counted as payload bytes too: a copy
// record compresses to about five bytes, and each record opens its file
// again. Measured on real trees: a lower record cost gives a payload a few per
// cent smaller for twice the records.
constexpr double CopyCost = 5.0;
constexpr double AppendCost = 3.0;
constexpr double RecordTimeCost = 3.0;

// The ranges to write over the file once its length is set to the new size
// (its old bytes, then zeros), ranges closer than a record header merged.
// False, with ranges incomplete, as soon as they would cost more than budget.
bool PlanInPlace(const unsigned char* od, size_t oldSize, const unsigned char* nw, size_t n, int64_t budget,
                 std::vector<TRange>& ranges, int64_t& cost);

// Literal pieces next to each other become one.
void MergeLiterals(std::vector<TPiece>& pieces);

// Turns copies that cost more than the bytes they spare into literals: a
// copy between two literal runs also splits one append record into two.
void DropDearCopies(std::vector<TPiece>& pieces, double ratio);

// Copies the compressor would carry for less than their record turned into
// literals: the payload's compressor sees only the bytes carried, and a short
// copy of what those just before it repeat costs more as a record than the
// literal would compressed. newData is the file the pieces cover.
void DropCompressibleCopies(std::vector<TPiece>& pieces, const unsigned char* newData, double ratio);

// The raw bytes the pieces take in the script, records included.
int64_t PiecesScriptBytes(const std::vector<TPiece>& pieces);

// Offsets of literal pieces are positions in the new file; they are kept
// right when pieces change kind, since every piece covers its own span.
void FixLiteralOffsets(std::vector<TPiece>& pieces);

struct TOldFile {
  const TTreeFile* File = nullptr;
  TScan Scan;
  int Target = -1;         // the target rebuilt from this file's name, if any
  bool Unchanged = false;  // the new tree holds it as it is
  bool Usable = true;      // its old content can still be a backup to copy from
  bool Used = false;       // some kept copy reads it
};

// A stretch of an old file a new one is matched against.
struct TSegment {
  int Source;
  int64_t Offset;
  int64_t Length;
};

struct TTarget {
  const TTreeFile* New = nullptr;
  int Old = NoSource;  // its own old version
  TScan Scan;
  std::vector<TSegment> Candidates;  // what of the old files it is matched against, its own old version first
  bool Matched = false;         // Pieces came from matching (else from an exact duplicate or nothing)
  std::vector<TPiece> Pieces;
  int64_t RebuildCost = 0;
  bool InPlaceFits = false;
  int64_t InPlaceCost = 0;
  std::vector<TRange> Ranges;
  bool InPlace = false;
};

// What matching a new file against a reference holds at its peak: both, the
// reference's index, and the pieces (at most one per 16 new bytes, mostly far fewer).
int64_t MatchMemory(int64_t newSize, int64_t referenceSize);

// The bytes below the shorter length where the two files differ.
int64_t DifferingBytes(const TTreeFile& oldFile, const TTreeFile& newFile);

// The old files by content and by anchor, for finding each new file's sources.
struct TAnchorAt {
  uint64_t Hash;
  int File;
  uint32_t Offset;
};
struct TSourceIndex {
  std::map<std::pair<uint64_t, uint64_t>, int> ByDigest;  // non-empty old files by digest
  std::vector<TAnchorAt> Anchors;                         // by hash, then file
};
// Indexes the old files' scans; their anchors are released.
TSourceIndex IndexSources(std::vector<TOldFile>& olds);

// Sources: an old file of the same content first (renamed, moved, copied
// files), else its own old version and the old files sharing the most
// anchors, within what memoryBudget lets one match hold. Sets t's pieces and
// returns false when no matching is needed (a duplicate of an old file, or
// nothing to match against); else sets its candidates and returns true.
// The target's anchors are released either way.
bool ChooseSources(TTarget& t, const std::vector<TOldFile>& olds, const TSourceIndex& index, int64_t memoryBudget);

// Matches one target against its candidates and weighs writing it in place.
void MatchTarget(TTarget& t, const std::vector<TOldFile>& olds, const std::function<void(size_t)>& scanned);

}  // namespace pack::build
