// zaplata-pack apply: runs the patch script of an installer or container
// against a game directory, as the installer does, without a window.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/KeyOption.h"
#include "cli/PayloadFile.h"
#include "cli/PreflightReport.h"
#include "cli/Progress.h"
#include "container/ReadAhead.h"
#include "host/FileSystem.h"
#include "pack/Win1250Text.h"
#include "patch/Journal.h"
#include "patch/JournaledRun.h"
#include "patch/PatchEngine.h"
#include "rtl/AnsiText.h"
#include "rtl/Exception.h"
#include "rtl/LittleEndian.h"

namespace cli {
namespace {

std::function<int()> Define(CLI::App& app);

const TCommand ApplyCommand{
    "apply",
    "zaplata-pack apply FILE --game-dir DIR [--dry-run | --undo-only] [--key TEXT | --key-hex HEX]\n"
    "  Applies the patch script (the entry DATA) of the installer or container\n"
    "  FILE to the game directory DIR, which prefixes every name of the script\n"
    "  as it stands (no separator is added), and removes the backup file at the end.\n"
    "  With a check entry in FILE, DIR is checked first, as the installer does:\n"
    "  an already patched game is left alone (exit 0); another version, a folder\n"
    "  without the game, a read-only or busy file or too little free space is\n"
    "  refused before anything changes (exit 1). The run then keeps an undo\n"
    "  journal, zaplata.journal in DIR: a run that fails is undone (exit 1), and a\n"
    "  run that was killed is undone by the next apply before anything else.\n"
    "  --game-dir DIR  the game directory\n"
    "  --dry-run       only check DIR and say what a run would do\n"
    "  --undo-only     only undo an interrupted run in DIR, if there is one\n" CLI_KEY_OPTION_USAGE " (for an enciphered payload)",
    "apply a payload's patch script to a game directory",
    Define};

const TCommandRegistration Register(ApplyCommand);

// The progress window's bar takes positions from 0 to 65535 and refuses others.
constexpr int32_t BarLimit = 65535;

// The progress window's part in the tool: on a terminal the progress line
// (the bytes done estimated from the percentage of the engine's total), with
// -v a line per file, and at the end one summary line.
class TConsoleProgress : public patch::TPatchProgress {
 public:
  explicit TConsoleProgress(int64_t total) : total_(total) {}

  void TargetChanged(const std::string& targetPath) override {
    target_ = HostPath(targetPath);
    ++files_;
    if (Verbosity() == TVerbosity::Verbose) {
      line_.Clear();
      std::printf("%s\n", target_.c_str());
      std::fflush(stdout);
    }
    line_.Update("applying", Done(), total_, target_);
  }

  void PercentChanged(int32_t percent) override {
    if (percent < 0 || percent > BarLimit) throw rtl::ERangeError(0, BarLimit);
    percent_ = percent;
    line_.Update("applying", Done(), total_, target_);
  }

  // Clears the line; after a whole run, says what was done.
  void Finish(bool whole, const std::string& payload, const std::string& gameDir) {
    line_.Clear();
    if (whole && Verbosity() != TVerbosity::Quiet)
      std::printf("applied %s to %s: %d file records, %s of script and copies in %.1f s\n", payload.c_str(),
                  gameDir.c_str(), files_, HumanBytes(static_cast<double>(total_)).c_str(), line_.Elapsed());
    std::fflush(stdout);
  }

 private:
  int64_t Done() const { return total_ * std::min(percent_, 100) / 100; }

  TProgressLine line_;
  int64_t total_;
  int32_t percent_ = 0;
  int files_ = 0;
  std::string target_;
};

// The engine's 100 %: the script's size and its CopyTotal field, read from
// a stream of its own (the run's stream only goes forward).
int64_t ProgressTotal(container::TLumoStreams& streams) {
  int64_t size = 0;
  for (size_t i = 0; i < streams.EntryCount(); ++i)
    if (rtl::AnsiCompareText(streams.EntryName(i), "DATA") == 0) size = streams.EntrySize(i);
  unsigned char field[4];
  const std::unique_ptr<rtl::TStream> script = streams.OpenEntry("DATA");
  if (!script || script->Read(field, 4) != 4) return size;
  return size + static_cast<int32_t>(rtl::LoadLE32(field));
}

// The game is patched; what could not be deleted yet stays listed in the journal.
void WarnOfLeftFiles(const std::vector<patch::TLeftFile>& left, const std::string& gameLocation) {
  for (const patch::TLeftFile& file : left)
    std::fprintf(stderr, "zaplata-pack apply: warning: %s stays for now (%s); the next apply deletes it\n",
                 HostPath(gameLocation + file.Name).c_str(),
                 pack::Utf8Text(rtl::EInOutError(static_cast<int32_t>(file.Code)).Message).c_str());
}

struct TApplyArgs {
  std::string File, GameDir;
  CLI::Option* GameDirOption = nullptr;
  bool DryRun = false, UndoOnly = false;
  TKeyArgs Key;
};

int Run(const TApplyArgs& a) {
  // Whatever the run does not take of the files the folder's check kept open is closed on the way out.
  const host::TParkedFilesCloser kept;
  const std::vector<std::string> args{a.File};
  const std::string& gameDir = a.GameDir;
  std::string problem;
  TKeyOption key;
  if (!ResolveKey(a.Key, key, problem)) return UsageError(ApplyCommand, problem);
  const bool dryRun = a.DryRun;
  const bool undoOnly = a.UndoOnly;
  if (dryRun && undoOnly) return UsageError(ApplyCommand, "--dry-run and --undo-only exclude each other");
  if (a.GameDirOption->count() == 0) return UsageError(ApplyCommand, "--game-dir DIR is needed");
  const std::string gameLocation = FileNameArg(gameDir);

  container::TLumoStreams streams;
  // The script is read from the file as the run goes, as the installer reads it.
  streams.LeftInFile = {"DATA"};
  LoadPayloadFile(args[0], key, streams);
  const std::optional<patch::TCheckEntry> check = CheckedPayload(streams, args[0]);
  std::vector<patch::TLeftFile> left;
  if (check) {
    // A run that was interrupted is undone (or its clean-up finished) before the game is looked at.
    if (dryRun) {
      host::TPathKind kind;
      if (host::PathKind(gameLocation + patch::JournalName, kind) == 0 && kind != host::TPathKind::Missing)
        std::printf("%s holds the journal of an interrupted run: a run would undo it first\n", gameDir.c_str());
    } else if (const patch::TRecovery recovery = patch::RecoverInterruptedRun(gameLocation, &left)) {
      const char* what = recovery == patch::Undone ? "was undone: the game is as it was before it"
                         : recovery == patch::Completed ? "had finished: its clean-up is now done"
                                                        : "had finished: its clean-up is not done yet";
      std::printf("an interrupted run %s\n", what);
      WarnOfLeftFiles(left, gameLocation);
    }
    if (undoOnly) return ExitOk;
    // As in the installer, the files the look opens for writing stay open for
    // the run, which takes them instead of opening each again (on Windows).
    const patch::TPreflightResult preflight = patch::Preflight(*check, gameLocation, !dryRun);
    const bool runs = preflight.Verdict == patch::TPreflightVerdict::Run;
    if (!runs && preflight.Verdict != patch::TPreflightVerdict::AlreadyPatched)
      return Failure(ApplyCommand, VerdictText(preflight, *check));
    if (dryRun || !runs) {
      std::printf("%s\n", VerdictText(preflight, *check).c_str());
      return ExitOk;
    }
  } else if (dryRun) {
    std::printf("%s has no check entry: a run would go ahead unchecked\n", args[0].c_str());
    return ExitOk;
  } else if (undoOnly) {
    return ExitOk;  // a payload without a check entry runs without a journal
  }
  std::unique_ptr<rtl::TStream> entryStream = streams.OpenEntry("DATA");
  if (!entryStream) entryStream = std::make_unique<rtl::TMemoryStream>();

  TConsoleProgress progress(ProgressTotal(streams));
  try {
    // The script is decoded on a thread of its own while the run works through the records.
    container::TReadAheadStream script(*entryStream);
    if (check)
      left = patch::RunPatchScriptJournaled(script, gameLocation, progress, *check);
    else
      patch::RunPatchScript(script, gameLocation, progress);
  } catch (const patch::ERunUndone& undone) {
    progress.Finish(false, args[0], gameDir);
    return Failure(ApplyCommand, "the run failed and was undone, the game is as it was: " +
                                     pack::Utf8Text(undone.Message));
  } catch (const std::exception&) {
    progress.Finish(false, args[0], gameDir);
    throw;
  }
  progress.Finish(true, args[0], gameDir);
  WarnOfLeftFiles(left, gameLocation);
  return ExitOk;
}

std::function<int()> Define(CLI::App& app) {
  auto a = std::make_shared<TApplyArgs>();
  app.add_option("FILE", a->File)->required();
  a->GameDirOption = app.add_option("--game-dir", a->GameDir, "the game directory");
  app.add_flag("--dry-run", a->DryRun, "only check DIR and say what a run would do");
  app.add_flag("--undo-only", a->UndoOnly, "only undo an interrupted run in DIR");
  AddKeyOptions(app, a->Key);
  return [a] { return Run(*a); };
}

}  // namespace
}  // namespace cli
