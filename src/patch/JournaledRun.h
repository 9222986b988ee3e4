// All or nothing: runs a patch script under an undo journal kept in the game
// directory, so that a failure, a kill or a power cut leaves the game exactly
// as it was before the run, or exactly patched.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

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

// What RecoverInterruptedRun found; NoJournal converts to false.
enum TRecovery {
  NoJournal = 0,  // no journal: nothing was interrupted
  Undone,         // the interrupted run was undone: the game is as before it
  Completed,      // the run had succeeded and only its clean-up was cut short: the game is patched
  CompletedFilesLeft,  // as Completed, but some of its files still cannot be deleted: the journal stays
};

// A file a run could not delete after its commit (a backup, an obsolete file):
// its script name and the system's code.
struct TLeftFile {
  std::string Name;
  uint32_t Code = 0;
};

// Looks for the journal of an interrupted run in gameLocation (JournalName)
// and undoes that run, or finishes its clean-up when it had already
// succeeded; the journal is deleted afterwards. A finished run's file that
// still cannot be deleted is not a failure: the game is patched, the journal
// stays for the next attempt, and left (when given) receives those files.
// Raises rtl::EInOutError when the undo cannot be completed (the journal is
// then kept for the next attempt) and container::ECorruptFile for a journal
// that is not one of ours or is damaged other than by a cut (nothing is
// changed then).
TRecovery RecoverInterruptedRun(const std::string& gameLocation, std::vector<TLeftFile>* left = nullptr);

// Runs the script (positioned at its start; read front to back, never copied)
// against gameLocation as RunPatchScript does, with every change journaled
// first. On success checks every file against check's new state, commits, then
// deletes the backups and, when check asks for it, the obsolete files, and the
// journal; returns the files it could not delete (the game is patched all the
// same; the journal then stays and the next RecoverInterruptedRun deletes them). On
// any failure (a record, the final check, progress) undoes every change and
// raises ERunUndone with the original message and the original failure nested
// in it (std::rethrow_if_nested); raises rtl::EInOutError when
// even the undo fails (the journal then stays for RecoverInterruptedRun).
// The game directory must exist (EInOutError 3 otherwise) and hold no journal
// (EInOutError 183: recover first); both are raised before anything changes.
std::vector<TLeftFile> RunPatchScriptJournaled(rtl::TStream& script, const std::string& gameLocation,
                                               TPatchProgress& progress, const TCheckEntry& check);

// For tests: a run stopped dead, as by a kill, before the change after the
// given number of changes (a directory, a file created, renamed, cut or
// written, the commit). Raises ESimulatedCrash then, leaving the disk and the
// journal as they are; otherwise behaves as RunPatchScriptJournaled.
class ESimulatedCrash : public std::exception {
 public:
  const char* what() const noexcept override { return "simulated crash"; }
};
std::vector<TLeftFile> RunPatchScriptJournaledUntil(rtl::TStream& script, const std::string& gameLocation,
                                                    TPatchProgress& progress, const TCheckEntry& check,
                                                    int64_t changes);

}  // namespace patch
