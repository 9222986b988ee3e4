// zaplata-pack verify: compares a game directory with what a payload's check
// entry expects, file by file, without changing anything.
#include <cstdio>
#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/KeyOption.h"
#include "cli/PayloadFile.h"
#include "cli/PreflightReport.h"
#include "cli/Json.h"
#include "pack/Win1250Text.h"

namespace cli {
namespace {

// Declared early because VerifyCommand refers to it before its body.
std::function<int()> Define(CLI::App& app);

const TCommand VerifyCommand{
    "verify",
    "zaplata-pack verify FILE --game-dir DIR [--json] [--key TEXT | --key-hex HEX]\n"
    "  Checks the game directory DIR against the check entry of the installer or\n"
    "  container FILE and prints each file's state: old, new (as the patch leaves\n"
    "  it), other (neither), missing, or unchanged (a file the patch leaves alone);\n"
    "  then the obsolete files (only the old version has them: old when there as\n"
    "  it had them, missing when gone, other), a summary line and what a run\n"
    "  would do. Nothing on disk changes.\n"
    "  Exits with 0 when DIR is wholly the old or wholly the new version, 1 otherwise.\n"
    "  --game-dir DIR  the game directory, as for apply\n"
    "  --json          the same as one JSON object on stdout\n" CLI_KEY_OPTION_USAGE " (for an enciphered payload)",
    "check a game directory against a payload, file by file",
    Define};

const TCommandRegistration Register(VerifyCommand);


// Fixed words for the "verdict" field of the JSON output, apart from the sentences of VerdictText,
// so rewording those leaves scripts that read the JSON unaffected.
const char* VerdictWord(patch::TPreflightVerdict verdict) {
  switch (verdict) {
    case patch::TPreflightVerdict::Run: return "run";
    case patch::TPreflightVerdict::AlreadyPatched: return "already-patched";
    case patch::TPreflightVerdict::NotTheGame: return "not-the-game";
    case patch::TPreflightVerdict::OtherVersion: return "other-version";
    case patch::TPreflightVerdict::NoSpace: return "no-space";
    case patch::TPreflightVerdict::Locked: return "locked";
  }
  return "?";
}

// Filled by the parser through the bindings made in Define, then read by Run.
struct TVerifyArgs {
  std::string File, GameDir;
  CLI::Option* GameDirOption = nullptr;
  bool Json = false;
  TKeyArgs Key;
};

// Works in three steps: load the payload and verify its check entry, compare the directory with
// that entry, then print the same findings as JSON or as text. The exit code depends only on the
// comparison, not on the output format.
int Run(const TVerifyArgs& a) {
  const std::vector<std::string> args{a.File};
  const std::string& gameDir = a.GameDir;
  std::string problem;
  TKeyOption key;
  if (!ResolveKey(a.Key, key, problem)) return UsageError(VerifyCommand, problem);
  const bool json = a.Json;
  // Define does not mark the option as required, so its absence is caught here and reported as
  // this command's own usage error.
  if (a.GameDirOption->count() == 0) return UsageError(VerifyCommand, "--game-dir DIR is needed");
  // Converted before the payload is loaded, so a directory name without a Windows-1250 form fails
  // early.
  const std::string gameLocation = FileNameArg(gameDir);

  container::TLumoStreams streams;
  LoadPayloadFile(args[0], key, streams);
  // An empty result means the payload carries no check entry, so there is nothing to compare with;
  // a payload that contradicts its entry raises instead.
  const std::optional<patch::TCheckEntry> check = CheckedPayload(streams, args[0]);
  if (!check)
    return Failure(VerifyCommand, args[0] + " has no check entry (it was not made by build or pack --check)");
  const patch::TPreflightResult result = patch::Preflight(*check, gameLocation);
  const std::vector<patch::TFileReport> removed = patch::RemovedFilesReport(*check, gameLocation);
  size_t removedPresent = 0;
  // Adds 1 for each file that is there in whatever state, so an altered obsolete file counts as
  // present too.
  for (const auto& file : removed) removedPresent += file.Verdict != patch::TFileVerdict::Missing;
  const char* removedFate = check->DeleteRemoved ? "a run deletes it" : "a run keeps it";

  // Indexed by the numeric value of TFileVerdict, so a new enumerator needs a larger array here as
  // well as a word in FileVerdictWord.
  size_t counts[5] = {};
  for (const auto& file : result.Files) ++counts[static_cast<int>(file.Verdict)];
  const size_t old = counts[int(patch::TFileVerdict::Old)], fresh = counts[int(patch::TFileVerdict::New)];
  const size_t same = counts[int(patch::TFileVerdict::Same)];
  const size_t touched = check->Files.size(), unchanged = check->Unchanged.size();
  // True when the preflight reported on every file of the check entry. With fewer reports the
  // counts below cannot prove either version, so the state is mixed and the text summary gives the
  // verdict instead of numbers.
  const bool folder = result.Files.size() == touched + unchanged;
  // With 3 patched and 2 unchanged files, 3 old and 2 same is wholly old; 2 old, 1 new and 2 same
  // is mixed. One altered unchanged file is enough to make it mixed. Obsolete files play no part.
  const bool whollyOld = folder && old == touched && same == unchanged;
  // When the entry lists no patched files, both tests would hold with zero counts; excluding
  // whollyOld makes such a directory count as old.
  const bool whollyNew = folder && !whollyOld && fresh == touched && same == unchanged;
  const char* state = whollyOld ? "old" : whollyNew ? "new" : "mixed";

  if (json) {
    // The object is printed piece by piece. Names are converted to UTF-8 and then passed through
    // JsonString, while the state and verdict words are fixed text that needs no escaping.
    std::printf("{\"state\": \"%s\", \"verdict\": \"%s\", \"subject\": %s, \"files\": [", state,
                VerdictWord(result.Verdict), JsonString(pack::Utf8Text(result.Subject)).c_str());
    // The comma goes before each element except the first, so an empty list stays valid JSON.
    for (size_t i = 0; i < result.Files.size(); ++i)
      std::printf("%s\n  {\"name\": %s, \"state\": \"%s\"}", i ? "," : "",
                  JsonString(pack::Utf8Text(result.Files[i].Name)).c_str(), FileVerdictWord(result.Files[i].Verdict));
    std::printf("], \"delete_removed\": %s, \"removed\": [", check->DeleteRemoved ? "true" : "false");
    for (size_t i = 0; i < removed.size(); ++i)
      std::printf("%s\n  {\"name\": %s, \"state\": \"%s\"}", i ? "," : "",
                  JsonString(pack::Utf8Text(removed[i].Name)).c_str(), FileVerdictWord(removed[i].Verdict));
    std::printf("]}\n");
  } else {
    for (const auto& file : result.Files)
      std::printf("%-9s %s\n", FileVerdictWord(file.Verdict), pack::Utf8Text(file.Name).c_str());
    // Files only the old version has: whether each is still there, and what a run does with it.
    for (const auto& file : removed)
      std::printf("%-9s %s (obsolete: %s)\n", FileVerdictWord(file.Verdict), pack::Utf8Text(file.Name).c_str(),
                  removedFate);
    if (!folder)
      std::printf("summary: mixed: %s\n", VerdictText(result, *check).c_str());
    else
      std::printf("summary: %s: %zu old, %zu new, %zu other, %zu missing of %zu patched files; %zu of %zu unchanged files as expected\n",
                  whollyOld ? "wholly old" : whollyNew ? "wholly new" : "mixed", old, fresh,
                  counts[int(patch::TFileVerdict::Other)], counts[int(patch::TFileVerdict::Missing)], touched, same,
                  unchanged);
    if (!removed.empty())
      std::printf("obsolete: %zu of %zu files only the old version has are there; %s\n", removedPresent,
                  removed.size(), check->DeleteRemoved ? "a run deletes those it finds unchanged" : "a run keeps them");
    std::printf("verdict: %s\n", VerdictText(result, *check).c_str());
  }
  // Either complete version is a success, so an already patched directory also exits with ExitOk;
  // a mixed one gives ExitFailure even though the report was printed in full.
  return whollyOld || whollyNew ? ExitOk : ExitFailure;
}

std::function<int()> Define(CLI::App& app) {
  auto a = std::make_shared<TVerifyArgs>();
  app.add_option("FILE", a->File)->required();
  a->GameDirOption = app.add_option("--game-dir", a->GameDir, "the game directory");
  app.add_flag("--json", a->Json, "one JSON object on stdout");
  AddKeyOptions(app, a->Key);
  // The captured pointer keeps the arguments alive until the command runs, after Define has
  // returned.
  return [a] { return Run(*a); };
}

}  // namespace
}  // namespace cli
