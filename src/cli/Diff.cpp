// zaplata-pack diff: the patch script between two versions of a game.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/PayloadFile.h"
#include "cli/ScriptReport.h"
#include "pack/ScriptBuilder.h"
#include "pack/SpooledStream.h"
#include "pack/ScriptProof.h"

namespace cli {
namespace {

// Declared ahead because DiffCommand below stores it, while Run, which Define needs, itself refers
// to DiffCommand for its usage errors.
std::function<int()> Define(CLI::App& app);

const TCommand DiffCommand{
    "diff",
    "zaplata-pack diff OLD NEW -o SCRIPT\n"
    "  Compares the game directories OLD and NEW and writes to SCRIPT the patch\n"
    "  script that turns OLD into NEW: the entry \"DATA\" of an installer, which a\n"
    "  manifest can name as [patch] script. Prints what the script holds; files\n"
    "  only in OLD are listed as warnings, since the installer cannot remove them.",
    "write the patch script between two game directories",
    Define};

// Must stay below DiffCommand: the constructor copies the command into the command table during
// static initialisation, which runs in definition order within a file.
const TCommandRegistration Register(DiffCommand);

struct TDiffArgs {
  std::string Old, New, Out;
};

int Run(const TDiffArgs& a) {
  const std::vector<std::string> args{a.Old, a.New};
  const std::string& out = a.Out;
  if (out.empty()) return UsageError(DiffCommand, "-o SCRIPT is needed");

  auto path = [](const std::string& utf8) { return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())); };
  // The script goes to a temporary file while it is made, not to memory
  // beside the files it carries; it is copied to OUT once the trees are done
  // with, so that OUT may lie in one of them.
  pack::TSpooledStream script(std::filesystem::temp_directory_path());
  pack::TScriptSummary summary;
  {
    TProgressLine progress;
    summary = pack::BuildPatchScript(path(args[0]), path(args[1]), script, ComparingProgress(progress));
  }
  // A link in the new tree that leaves it would carry a file from elsewhere into the game.
  pack::RefuseLinksLeavingTree(path(args[1]));
  const int64_t size = script.Size();
  script.SetPosition(0);
  WriteFileThrough(out, [&](rtl::TStream& file) {
    if (size > 0) file.CopyFrom(script, size);
  });
  std::printf("%s\n", out.c_str());
  PrintScriptSummary(summary, stdout);
  PrintScriptWarnings(summary, stderr);
  return ExitOk;
}

std::function<int()> Define(CLI::App& app) {
  // The options write into these fields when the command line is parsed, after Define has
  // returned; the shared pointer in the returned function keeps them alive until Run.
  auto a = std::make_shared<TDiffArgs>();
  app.add_option("OLD", a->Old)->required();
  app.add_option("NEW", a->New)->required();
  app.add_option("-o", a->Out, "the script to write");
  return [a] { return Run(*a); };
}

}  // namespace
}  // namespace cli
