// zaplata-pack diff: the patch script between two versions of a game.
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/PayloadFile.h"
#include "cli/ScriptReport.h"
#include "pack/ScriptBuilder.h"
#include "pack/ScriptProof.h"

namespace cli {
namespace {

int Run(const std::vector<std::string>& args);

const TCommand DiffCommand{
    "diff",
    "zaplata-pack diff OLD NEW -o SCRIPT\n"
    "  Compares the game directories OLD and NEW and writes to SCRIPT the patch\n"
    "  script that turns OLD into NEW: the entry \"DATA\" of an installer, which a\n"
    "  manifest can name as [patch] script. Prints what the script holds; files\n"
    "  only in OLD are listed as warnings, since the installer cannot remove them.",
    "write the patch script between two game directories",
    Run};

const TCommandRegistration Register(DiffCommand);

int Run(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args = argsIn;
  std::string problem, out;
  bool haveOut = false;
  if (!TakeValueOption(args, "-o", out, haveOut, problem)) return UsageError(DiffCommand, problem);
  for (const auto& a : args)
    if (a.size() > 1 && a[0] == '-') return UsageError(DiffCommand, "unknown option " + a);
  if (!haveOut) return UsageError(DiffCommand, "-o SCRIPT is needed");
  if (args.size() != 2) return UsageError(DiffCommand, "expected OLD and NEW");

  auto path = [](const std::string& utf8) { return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())); };
  rtl::TMemoryStream script;
  pack::TScriptSummary summary;
  {
    TProgressLine progress;
    summary = pack::BuildPatchScript(path(args[0]), path(args[1]), script, ComparingProgress(progress));
  }
  // A link in the new tree that leaves it would carry a file from elsewhere into the game.
  pack::RefuseLinksLeavingTree(path(args[1]));
  WriteWholeFile(out, script.Memory(), script.Size());
  std::printf("%s\n", out.c_str());
  PrintScriptSummary(summary, stdout);
  PrintScriptWarnings(summary, stderr);
  return ExitOk;
}

}  // namespace
}  // namespace cli
