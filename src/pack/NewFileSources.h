// New files whose bytes are all carried, built instead from another new file
// the script has already finished: that file is opened as the backup (and
// copied back into itself), and the files that repeat it copy from it.
#pragma once

#include <cstdint>
#include <vector>

#include "pack/FileDiff.h"

namespace pack::build {

// The anchors of every target's new content, by hash, then target (File is
// an index into the targets).
std::vector<TAnchorAt> IndexNewContent(const std::vector<TTarget>& targets);

// One finished new file lent as a backup, and the files built from it.
struct TNewSourceGroup {
  int Source;                 // index into the targets
  std::vector<int> Targets;   // indexes into the targets, in script order
  std::vector<std::vector<TPiece>> Pieces;  // per target: copies from Source's new content, literals of its own
};

// A file carried whole whose second half repeats its first farther back
// than the payload's compressor reaches: its head, up to Split, is written,
// the file then becomes its own backup and gets the head back, and the rest
// copies from it.
struct TSelfRepeat {
  int Target;     // index into the targets
  uint32_t Split;
  std::vector<TPiece> Pieces;  // the whole file: literals, and copies (Source = Target) of its head
};

struct TNewSourcePlan {
  std::vector<TNewSourceGroup> Groups;    // in script order: each after the one that builds its source
  std::vector<TSelfRepeat> SelfRepeats;   // in script order, before the groups; no group's member is one
  int64_t ExtraCopied = 0;                // every byte the plan copies, the sources given back included
};

// Of the candidates (targets written whole from their own bytes), those that
// repeat another target's new content enough to pay for opening it as a
// backup, giving it back and their copy records, with copiedByteCost weighing
// a byte copied on the player's disk. A source may itself be built from
// another, never from a file built from it. Of the candidates not built from
// a source, those that repeat their own first part far enough back and often
// enough to pay for giving it back are built from it. The plan copies at
// most room bytes. Only a target lending allows (one whose name gets no
// backup before: a name's second backup finds the first still kept) is a
// source or built from its own first part; one that lends through a helper
// (a file rebuilt from its old version, its rebuild written into the helper)
// lends only to candidates rebuilt so too. Reads the files; raises
// EBuildError when one cannot be read.
enum class TLending { None, Direct, ThroughHelper };
TNewSourcePlan PlanNewFileSources(const std::vector<TTarget>& targets, const std::vector<int>& candidates,
                                  const std::vector<TLending>& lending, const std::vector<TAnchorAt>& newAnchors,
                                  double copiedByteCost, int64_t room, int64_t memoryBudget);

}  // namespace pack::build
