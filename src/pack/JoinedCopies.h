// Copies of one backup joined across the bytes that replace as many of its
// own between them, those bytes then written over the joined copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "pack/FileDiff.h"

namespace pack::build {

// What a write record costs compressed, like a copy record (kind, offset,
// length), besides its bytes.
constexpr double WriteCost = 5.0;

// Bytes [offset, offset + length) of a file read into a buffer of that size.
using TReadBytes = std::function<void(uint32_t offset, uint32_t length, unsigned char* into)>;

// The new file's bytes [Offset, Offset + Length) written over what the
// (joined) copy piece After has put there.
struct TOverwrite {
  size_t After;
  uint32_t Offset;
  uint32_t Length;
};

// A copy, a literal and a copy of the same backup that resumes right where
// the literal's length takes the first one (a substitution: a changed year,
// a renamed identifier of the same length) become one copy and writes of the
// bytes that differ, when those cost less than the literal's append and the
// second copy's record. Staged copies stay as they are. readNew reads the new
// file (literal offsets), readOld the backup (copy offsets). Returns the
// writes, by the index of the joined copy in pieces as they are left.
std::vector<TOverwrite> JoinCopies(std::vector<TPiece>& pieces, const TReadBytes& readNew, const TReadBytes& readOld,
                                   double ratio);

// Walks pieces in script order, each followed by the writes JoinCopies put over it.
template <class OnPiece, class OnWrite>
void ForEachPieceAndWrite(const std::vector<TPiece>& pieces, const std::vector<TOverwrite>& writes, OnPiece&& onPiece,
                          OnWrite&& onWrite) {
  size_t w = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    onPiece(pieces[i]);
    for (; w < writes.size() && writes[w].After == i; ++w) onWrite(writes[w]);
  }
}

}  // namespace pack::build
