/*
 * Turns the results of a payload check and a preflight into text for the commands. CheckedPayload
 * rewords a mismatch so that it names the file, while VerdictText and FileVerdictWord map each
 * verdict to its wording and change nothing.
 */
#include "cli/PreflightReport.h"

#include "container/CorruptFile.h"
#include "pack/Win1250Text.h"
#include "patch/PayloadCheck.h"

namespace cli {

std::optional<patch::TCheckEntry> CheckedPayload(container::TLumoStreams& streams, const std::string& fileArg) {
  try {
    return patch::VerifiedCheckEntry(streams);
  } catch (const container::ECorruptFile&) {
    throw container::ECorruptFile(fileArg + ": the payload does not match its check entry (damaged)");
  }
}

// The check entry is needed only for the space figure of NoSpace; the subject is converted from
// Windows-1250 once, ahead of the switch.
std::string VerdictText(const patch::TPreflightResult& result, const patch::TCheckEntry& check) {
  const std::string subject = pack::Utf8Text(result.Subject);
  switch (result.Verdict) {
    case patch::TPreflightVerdict::Run: return "the game is the version the patch expects: a run would go ahead";
    case patch::TPreflightVerdict::AlreadyPatched: return "the game is already patched: a run would change nothing";
    case patch::TPreflightVerdict::NotTheGame: return subject + " does not hold the game the patch is for";
    case patch::TPreflightVerdict::OtherVersion:
      return subject + " is neither the version the patch expects nor the patched one";
    case patch::TPreflightVerdict::NoSpace:
      return "not enough free space for " + subject + " (the run needs " + std::to_string(check.SpaceNeeded) +
             " bytes)";
    case patch::TPreflightVerdict::Locked: return subject + " is read-only or in use by another program";
  }
  // The switch has no default, so a compiler can warn about an unhandled enumerator; a value
  // outside the enumeration gives an empty string.
  return {};
}

const char* FileVerdictWord(patch::TFileVerdict verdict) {
  switch (verdict) {
    case patch::TFileVerdict::Old: return "old";
    case patch::TFileVerdict::New: return "new";
    case patch::TFileVerdict::Other: return "other";
    case patch::TFileVerdict::Missing: return "missing";
    case patch::TFileVerdict::Same: return "unchanged";
  }
  return "?";
}

}  // namespace cli
