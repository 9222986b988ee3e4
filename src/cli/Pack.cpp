// zaplata-pack pack: writes a container with the named entries.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/KeyOption.h"
#include "cli/PayloadFile.h"
#include "container/EntryReader.h"
#include "pack/ContainerWriter.h"
#include "pack/ScriptProof.h"
#include "pack/Win1250Text.h"
#include "rtl/AnsiText.h"

namespace cli {
namespace {

std::function<int()> Define(CLI::App& app);

const TCommand PackCommand{
    "pack",
    "zaplata-pack pack [--compress] [--key TEXT | --key-hex HEX] [--check OLD NEW [--delete-removed]]\n"
    "                  -o OUT NAME=PATH...\n"
    "  Writes the container OUT with one entry per NAME=PATH: the entry NAME\n"
    "  (UTF-8, stored as Windows-1250) holds the bytes of the file PATH.\n"
    "  --compress      compress the body (-lh5-)\n"
    "  --check OLD NEW prove the entry DATA on a copy of the game directory OLD\n"
    "                  against NEW, as build does, and add the check entry CHECK\n"
    "  --delete-removed  with --check: the installer deletes the files only OLD has\n"
    CLI_KEY_OPTION_USAGE " (encipher the body)\n"
    "  -o OUT          the container to write",
    "write a container from files",
    Define};

const TCommandRegistration Register(PackCommand);

// CheckTrees is either empty, meaning --check was not given, or holds OLD and NEW in that order.
struct TPackArgs {
  std::vector<std::string> Entries, CheckTrees;
  std::string Out;
  bool Compress = false, DeleteRemoved = false;
  TKeyArgs Key;
};

// Works in stages: check the arguments, open the inputs, optionally prove the script and make the
// check entry, then write. OUT is touched only in the last stage, so a failure in an earlier one
// leaves an existing OUT as it was.
int Run(const TPackArgs& given) {
  const std::vector<std::string>& args = given.Entries;
  const std::string& out = given.Out;
  std::string problem;
  TKeyOption key;
  pack::TContainerOptions options;
  options.Compress = given.Compress;
  if (!ResolveKey(given.Key, key, problem)) return UsageError(PackCommand, problem);
  const bool deleteRemoved = given.DeleteRemoved;
  const std::vector<std::string>& checkTrees = given.CheckTrees;
  if (deleteRemoved && checkTrees.empty()) return UsageError(PackCommand, "--delete-removed goes with --check");
  if (out.empty()) return UsageError(PackCommand, "-o OUT is needed");
  if (args.empty()) return UsageError(PackCommand, "at least one NAME=PATH is needed");
  options.Encrypt = key.Given;
  options.Key = key.Key;

  // Each file is read as the container is written (with --check, which needs
  // every entry's digest first, the files are read whole); OUT may be one of them.
  std::vector<std::unique_ptr<rtl::TFileStream>> files;
  std::vector<pack::TContainerSource> sources;
  for (const auto& a : args) {
    // The first equals sign splits the argument, so a path may contain more of them:
    // "DATA=a=b.bin" gives the name "DATA" and the path "a=b.bin".
    const size_t eq = a.find('=');
    if (eq == std::string::npos) return UsageError(PackCommand, "expected NAME=PATH, got " + a);
    if (eq == 0) return UsageError(PackCommand, "an entry name must not be empty (it could never be extracted): " + a);
    auto name = pack::Win1250Form(a.substr(0, eq));
    if (!name)
      return UsageError(PackCommand, "entry name " + a.substr(0, eq) + " has a character without a Windows-1250 form");
    // The sources keep bare pointers to these streams. Each stream is allocated on its own so that
    // its address stays the same when the vector grows.
    files.push_back(
        std::make_unique<rtl::TFileStream>(FileNameArg(a.substr(eq + 1)), rtl::fmOpenRead | rtl::fmShareDenyWrite));
    sources.push_back({std::move(*name), files.back().get(), files.back()->Size()});
  }
  // With --check each file is held once, read whole: the proof runs the
  // script from memory, the digests and the container are made from there.
  std::vector<std::unique_ptr<rtl::TMemoryStream>> held;
  // The views refer to memory owned by held and checkEntry. All three are declared outside the
  // block below because the container is written after it ends.
  std::vector<std::unique_ptr<container::TMemoryView>> views;
  pack::TContainerEntry checkEntry;
  if (!checkTrees.empty()) {
    for (const auto& source : sources) {
      held.push_back(std::make_unique<rtl::TMemoryStream>());
      held.back()->SetCapacity(source.Size);
      if (source.Size > 0) held.back()->CopyFrom(*source.Data, source.Size);
    }
    // From here the Data pointers in sources refer to destroyed streams, until the loop further
    // down points them at views. Nothing in between may read through them; names and sizes stay
    // usable.
    files.clear();
    const auto fsPath = [](const std::string& utf8) { return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())); };
    rtl::TMemoryStream* script = nullptr;
    std::vector<pack::TContainerBytes> bytes;
    for (size_t i = 0; i < sources.size(); ++i) {
      if (rtl::AnsiCompareText(sources[i].Name, patch::CheckEntryName) == 0)
        return UsageError(PackCommand, "with --check the entry CHECK is made, not given");
      // Any casing of the name counts as the script, as in the check above for CHECK.
      if (rtl::AnsiCompareText(sources[i].Name, "DATA") == 0) script = held[i].get();
      bytes.push_back({sources[i].Name, {reinterpret_cast<const char*>(held[i]->Memory()), static_cast<size_t>(held[i]->Size())}});
    }
    if (!script) return UsageError(PackCommand, "--check needs the entry DATA (the patch script) to prove");
    // NEW is tested before the proof, so a tree with such a link is refused before the longer work
    // starts.
    pack::RefuseLinksLeavingTree(fsPath(checkTrees[1]));
    const patch::TCheckEntry check =
        pack::ProveScript(fsPath(checkTrees[0]), fsPath(checkTrees[1]), *script, deleteRemoved);
    // Made from the given entries alone, since bytes does not include the check entry, which
    // cannot carry a digest of itself.
    checkEntry = pack::CheckEntryFor(check, bytes);
    for (size_t i = 0; i < sources.size(); ++i) {
      views.push_back(std::make_unique<container::TMemoryView>(held[i]->Memory(), held[i]->Size()));
      sources[i].Data = views.back().get();
    }
    // This view points straight into checkEntry.Data, so checkEntry must not be changed or moved
    // before the container is written. It is added last and therefore follows the given entries.
    views.push_back(std::make_unique<container::TMemoryView>(reinterpret_cast<const unsigned char*>(checkEntry.Data.data()),
                                                              static_cast<int64_t>(checkEntry.Data.size())));
    sources.push_back({checkEntry.Name, views.back().get(), static_cast<int64_t>(checkEntry.Data.size())});
  }
  WriteFileThrough(out, [&](rtl::TStream& container) {
    pack::WriteContainer(container, sources, options);
    // Closes the inputs after the last read but before WriteFileThrough puts the finished file in
    // OUT's place. When OUT is also an input, Windows could refuse to replace it while it is still
    // open. With --check the list is already empty and this does nothing.
    files.clear();
  });
  return ExitOk;
}

std::function<int()> Define(CLI::App& app) {
  auto a = std::make_shared<TPackArgs>();
  app.add_option("ENTRY", a->Entries, "NAME=PATH");
  app.add_option("-o", a->Out, "the container to write");
  // Exactly two values belong to the option, so in "--check OLD NEW DATA=p" the last argument is
  // still taken as an entry.
  app.add_option("--check", a->CheckTrees, "OLD NEW: prove DATA and add CHECK")->expected(2);
  app.add_flag("--compress", a->Compress, "compress the body");
  app.add_flag("--delete-removed", a->DeleteRemoved, "the check also removes files only in OLD");
  AddKeyOptions(app, a->Key);
  return [a] { return Run(*a); };
}

}  // namespace
}  // namespace cli
