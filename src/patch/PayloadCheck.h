// The payload's promise about itself: with a check entry, every other entry
// must be there with the size and digest it lists, so that a damaged download
// is refused before any window opens instead of being written into the game.
#pragma once

#include <optional>

#include "container/StreamCollection.h"
#include "patch/CheckEntry.h"

namespace patch {

// The check entry of the loaded collection fs, after every other entry has
// been found exactly as it lists (none missing, none extra, letter case
// ignored); nothing when fs has no check entry. Raises container::ECorruptFile
// "File is corrupt." for a damaged check entry and for any entry that differs.
std::optional<TCheckEntry> VerifiedCheckEntry(container::TLumoStreams& fs);

}  // namespace patch
