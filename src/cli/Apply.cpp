// zaplata-pack apply: runs the patch script of an installer or container
// against a game directory, as the installer does, without a window.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/Command.h"
#include "cli/KeyOption.h"
#include "cli/PayloadFile.h"
#include "cli/PreflightReport.h"
#include "host/FileSystem.h"
#include "pack/Win1250Text.h"
#include "patch/Journal.h"
#include "patch/JournaledRun.h"
#include "patch/PatchEngine.h"
#include "rtl/AnsiText.h"
#include "rtl/Exception.h"

namespace cli {
namespace {

int Run(const std::vector<std::string>& args);

const TCommand ApplyCommand{
    "apply",
    "zaplata-pack apply FILE --game-dir DIR [--dry-run] [--key TEXT | --key-hex HEX]\n"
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
    "  --dry-run       only check DIR and say what a run would do\n" CLI_KEY_OPTION_USAGE " (for an enciphered payload)",
    "apply a payload's patch script to a game directory",
    Run};

const TCommandRegistration Register(ApplyCommand);

// The progress window's bar takes positions from 0 to 65535 and refuses others.
constexpr int32_t BarLimit = 65535;

// The progress window on a terminal: one line with a bar, the percentage and
// the file, redrawn in place; elsewhere a plain line per file and per new percentage.
class TConsoleProgress : public patch::TPatchProgress {
 public:
  TConsoleProgress() : terminal_(::isatty(STDOUT_FILENO) == 1) {}

  void TargetChanged(const std::string& targetPath) override {
    target_ = pack::Utf8Text(targetPath);
    if (terminal_)
      Draw();
    else
      std::printf("%s\n", target_.c_str());
  }

  void PercentChanged(int32_t percent) override {
    if (percent < 0 || percent > BarLimit) throw rtl::ERangeError(0, BarLimit);
    if (percent == percent_ && shown_) return;
    percent_ = percent;
    shown_ = true;
    if (terminal_)
      Draw();
    else
      std::printf("%d%%\n", percent);
  }

  // Ends the bar's line, so that what follows starts on a line of its own.
  void Finish() {
    if (terminal_ && drawn_) std::printf("\n");
    std::fflush(stdout);
  }

 private:
  void Draw() {
    constexpr int width = 30;
    const int filled = std::min(percent_, 100) * width / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(width, '.');
    // \033[K clears what a longer name left on the line.
    std::printf("\r[%s] %3d%% %s\033[K", bar.c_str(), percent_, target_.c_str());
    std::fflush(stdout);
    drawn_ = true;
  }

  bool terminal_;
  bool shown_ = false;
  bool drawn_ = false;
  int32_t percent_ = 0;
  std::string target_;
};

int Run(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args = argsIn;
  std::string problem, gameDir;
  bool haveGameDir = false;
  TKeyOption key;
  if (!TakeKeyOption(args, key, problem)) return UsageError(ApplyCommand, problem);
  if (!TakeValueOption(args, "--game-dir", gameDir, haveGameDir, problem)) return UsageError(ApplyCommand, problem);
  const bool dryRun = TakeFlag(args, "--dry-run");
  for (const auto& a : args)
    if (a.size() > 1 && a[0] == '-') return UsageError(ApplyCommand, "unknown option " + a);
  if (!haveGameDir) return UsageError(ApplyCommand, "--game-dir DIR is needed");
  if (args.size() != 1) return UsageError(ApplyCommand, "expected one FILE");
  const std::string gameLocation = FileNameArg(gameDir);

  container::TLumoStreams streams;
  // The script is read from the file as the run goes, as the installer reads it.
  streams.LeftInFile = {"DATA"};
  LoadPayloadFile(args[0], key, streams);
  const std::optional<patch::TCheckEntry> check = CheckedPayload(streams, args[0]);
  if (check) {
    // A run that was interrupted is undone (or its clean-up finished) before the game is looked at.
    if (dryRun) {
      host::TPathKind kind;
      if (host::PathKind(gameLocation + patch::JournalName, kind) == 0 && kind != host::TPathKind::Missing)
        std::printf("%s holds the journal of an interrupted run: a run would undo it first\n", gameDir.c_str());
    } else if (const patch::TRecovery recovery = patch::RecoverInterruptedRun(gameLocation)) {
      std::printf("%s\n", recovery == patch::Undone
                              ? "an interrupted run was undone: the game is as it was before it"
                              : "an interrupted run had finished: its clean-up is now done");
    }
    const patch::TPreflightResult preflight = patch::Preflight(*check, gameLocation);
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
  }
  std::unique_ptr<rtl::TStream> entryStream = streams.OpenEntry("DATA");
  if (!entryStream) entryStream = std::make_unique<rtl::TMemoryStream>();

  TConsoleProgress progress;
  try {
    if (check)
      patch::RunPatchScriptJournaled(*entryStream, gameLocation, progress, *check);
    else
      patch::RunPatchScript(*entryStream, gameLocation, progress);
  } catch (const patch::ERunUndone& undone) {
    progress.Finish();
    return Failure(ApplyCommand, "the run failed and was undone, the game is as it was: " +
                                     pack::Utf8Text(undone.Message));
  } catch (const std::exception&) {
    progress.Finish();
    throw;
  }
  progress.Finish();
  return ExitOk;
}

}  // namespace
}  // namespace cli
