// The order the script opens backups in, and each file's copies fitted to it:
// kept where their backup is open, staged through another old file, or carried.
#pragma once

#include <vector>

#include "pack/FileDiff.h"

namespace pack::build {

// A staged byte is copied twice more: into the old file it waits in, then out
// of its backup; copiedByteCost (see CopiedByteCost) weighs each copy.
constexpr double StageByteCost(double copiedByteCost) { return 2 * copiedByteCost; }

// The order backups open in. A file rebuilt from its own old version starts
// at its own backup, so the old files it also copies from should open before
// it (their pieces are staged at the end of its old version); a file built
// from several old files wants them in the order its content takes them. Those wishes, weighed by the bytes behind them, are edges; the
// order follows them (the lowest index first among the free), and where they
// form a cycle the file with the most weight leaving it, less what going
// against its entering edges costs (the content then staged), goes first.
// copiedByteCost weighs a byte copied again on the player's disk.
std::vector<int> GroupOrder(const std::vector<TOldFile>& olds, const std::vector<TTarget>& targets,
                            double copiedByteCost);

// Keeps the copies whose sources come in non-decreasing group order (the
// order the script opens backups in) and stages the others through the old
// file of the backup open where they fall (see TPiece), choosing what spares
// the most payload less the disk work of staging; the rest become literals.
// minGroup: the group of the file's own backup, where it is first written,
// or -1. order: the old file of each group; ratio: what a literal byte costs;
// copiedByteCost: what a byte copied again on the player's disk does.
void KeepInGroupOrder(std::vector<TPiece>& pieces, const std::vector<int>& groupOf, const std::vector<int>& order,
                      int minGroup, double ratio, double copiedByteCost);

// A staged piece is copied from Via's backup, so it must fall where that
// backup is open, as the copies kept in order before it decide (start: the
// backup the file is first written in, or NoSource); one that no longer does,
// because a copy before it has turned literal, turns literal too.
void DropMisplacedStages(std::vector<TPiece>& pieces, int start);

}  // namespace pack::build
