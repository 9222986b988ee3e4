// All or nothing: runs a patch script under an undo journal kept in the game
// directory, so that a failure, a kill or a power cut leaves the game exactly
// as it was before the run, or exactly patched.
#pragma once

#include <string>

#include "patch/CheckEntry.h"
#include "patch/PatchEngine.h"
#include "rtl/Exception.h"
#include "rtl/Streams.h"

namespace patch {

// A run that failed and was undone; Message is the original failure's message.
class ERunUndone : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// Looks for the journal of an interrupted run in gameLocation and undoes that
// run. Returns true when there was one (the game is then as before that run),
// false when there was none. Raises rtl::EInOutError when the undo cannot be
// completed (the journal is then kept for the next attempt) and
// container::ECorruptFile for a journal that is not one of ours.
bool RecoverInterruptedRun(const std::string& gameLocation);

// Runs the script (positioned at its start; read front to back, never copied)
// against gameLocation as RunPatchScript does, with every change journaled
// first. On success checks every file against check's new state, then deletes
// the journal, the backups and, when check asks for it, the obsolete files. On
// any failure (a record, the final check, progress) undoes every change and
// raises ERunUndone with the original message; raises rtl::EInOutError when
// even the undo fails (the journal then stays for RecoverInterruptedRun).
void RunPatchScriptJournaled(rtl::TStream& script, const std::string& gameLocation, TPatchProgress& progress,
                             const TCheckEntry& check);

}  // namespace patch
