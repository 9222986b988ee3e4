// The look before the leap: compares the game directory with what the check
// entry expects, without changing anything on disk, so a run starts only on
// the exact old version and a finished patch is recognised as such.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "patch/CheckEntry.h"

namespace patch {

// What the installer should do with the folder it was given.
enum class TPreflightVerdict {
  Run,             // every file the script needs is in its old state
  AlreadyPatched,  // every file is already in its new state
  NotTheGame,      // the folder is missing or holds none of the game's files
  OtherVersion,    // a file is in neither its old nor its new state
  NoSpace,         // the volume lacks the space the run needs
  Locked,          // a target is read-only or held by another program
};

// The state of one file of the check entry in the folder: Old and New for a
// file the script touches (Old also when a file the script creates is not
// there yet), Same for an unchanged file as both versions have it, Other for
// anything else of that name, Missing when a file the game has is not there.
enum class TFileVerdict { Old, New, Other, Missing, Same };

struct TFileReport {
  std::string Name;  // the script name (a backslash first, Windows-1250)
  TFileVerdict Verdict = TFileVerdict::Other;
};

struct TPreflightResult {
  TPreflightVerdict Verdict = TPreflightVerdict::Run;
  // The file or folder the verdict is about, as the player should see it
  // (gameLocation followed by the script name; the folder for NotTheGame).
  std::string Subject;
  // Every checked and unchanged file of the check entry, in its order.
  std::vector<TFileReport> Files;
};

// Compares gameLocation (used as a prefix, unchanged) with check. Reads files
// only; creates and changes nothing. The verdicts are weighed in
// this order: NotTheGame for a missing folder, Locked for a file it cannot
// read, NotTheGame when no file of the game is there as expected,
// AlreadyPatched, OtherVersion (also for a mix of old and new files), Locked
// for a file to rewrite or delete that refuses a writer, NoSpace, Run. Never
// raises for what it finds on disk; raises rtl::EInOutError only when the
// system fails in a way that says nothing about the game (the result then
// cannot be trusted). With keepForRun and the verdict Run, the files the run
// rewrites stay open for it (host::ParkFile, as the engine opens its targets;
// host::CloseParkedFiles lets go of those it never takes); with any other
// verdict, or when it raises, nothing stays open.
TPreflightResult Preflight(const TCheckEntry& check, const std::string& gameLocation, bool keepForRun = false);

// The files only the old version has (check.Removed), in their order, each
// Old when it is there as the old version had it, Missing when it is not there
// (as a run that deletes obsolete files leaves it), Other otherwise. Reads
// files only; raises as Preflight does.
std::vector<TFileReport> RemovedFilesReport(const TCheckEntry& check, const std::string& gameLocation);

}  // namespace patch
