// What the commands that look at a game directory (verify, apply) tell the
// author about it: the payload's check entry, verified against the payload,
// and the preflight's verdict as one line.
#pragma once

#include <optional>
#include <string>

#include "container/StreamCollection.h"
#include "patch/Preflight.h"

namespace cli {

// The payload's check entry after its entries matched it; nothing for a payload
// without one. Raises container::ECorruptFile, naming fileArg, when they differ.
std::optional<patch::TCheckEntry> CheckedPayload(container::TLumoStreams& streams, const std::string& fileArg);

// The verdict as the author reads it, with the file or folder it names (UTF-8).
std::string VerdictText(const patch::TPreflightResult& result, const patch::TCheckEntry& check);

// The word a file's state is printed with: old, new, other, missing, unchanged.
const char* FileVerdictWord(patch::TFileVerdict verdict);

}  // namespace cli
