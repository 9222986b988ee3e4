// zaplata-pack pack: writes a container with the named entries.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/KeyOption.h"
#include "cli/PayloadFile.h"
#include "pack/ContainerWriter.h"
#include "pack/ScriptProof.h"
#include "pack/Win1250Text.h"
#include "rtl/AnsiText.h"

namespace cli {
namespace {

// PackCommand needs this name before the body can appear, since the body leads through Run back to
// PackCommand.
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

// Placed after PackCommand because registering copies it while the file's statics are being
// initialised in order.
const TCommandRegistration Register(PackCommand);

struct TPackArgs {
  std::vector<std::string> Entries, CheckTrees;
  std::string Out;
  bool Compress = false, DeleteRemoved = false;
  TKeyArgs Key;
};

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
  // CheckTrees is empty exactly when --check was not given, so its emptiness stands for the
  // missing option here and further down.
  if (deleteRemoved && checkTrees.empty()) return UsageError(PackCommand, "--delete-removed goes with --check");
  if (out.empty()) return UsageError(PackCommand, "-o OUT is needed");
  if (args.empty()) return UsageError(PackCommand, "at least one NAME=PATH is needed");
  // There is no separate switch for enciphering: giving either key option turns it on.
  options.Encrypt = key.Given;
  options.Key = key.Key;

  // Each file is read as the container is written (with --check, which needs
  // every entry's digest first, the files are read whole); OUT may be one of them.
  std::vector<std::unique_ptr<rtl::TFileStream>> files;
  // Sources hold plain pointers to the streams that files owns. The streams sit behind unique_ptr,
  // so they keep their addresses when the vector grows, but files must not be cleared while
  // sources are still to be read.
  std::vector<pack::TContainerSource> sources;
  for (const auto& a : args) {
    // Splits at the first equals sign, so a path may contain more of them but a name cannot:
    // "DATA=a=b.bin" gives the name DATA and the path a=b.bin.
    const size_t eq = a.find('=');
    if (eq == std::string::npos) return UsageError(PackCommand, "expected NAME=PATH, got " + a);
    if (eq == 0) return UsageError(PackCommand, "an entry name must not be empty (it could never be extracted): " + a);
    auto name = pack::Win1250Form(a.substr(0, eq));
    if (!name)
      return UsageError(PackCommand, "entry name " + a.substr(0, eq) + " has a character without a Windows-1250 form");
    files.push_back(
        std::make_unique<rtl::TFileStream>(FileNameArg(a.substr(eq + 1)), rtl::fmOpenRead | rtl::fmShareDenyWrite));
    // The size is noted when the file is opened, and both ways of writing below rely on it.
    sources.push_back({std::move(*name), files.back().get(), files.back()->Size()});
  }
  // Stays empty without --check; the container is then written straight from sources.
  std::vector<pack::TContainerEntry> entries;
  if (!checkTrees.empty()) {
    for (const auto& source : sources) {
      pack::TContainerEntry entry;
      entry.Name = source.Name;
      entry.Data.resize(static_cast<size_t>(source.Size));
      // An empty file is not read at all and becomes an entry with no bytes.
      if (source.Size > 0) source.Data->ReadBuffer(entry.Data.data(), source.Size);
      entries.push_back(std::move(entry));
    }
    // Closes the input files, which are now in memory. The pointers in sources are invalid from
    // here on, so the rest of the --check path uses entries only.
    files.clear();
    const auto fsPath = [](const std::string& utf8) { return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())); };
    // Points into entries, so it holds only until that vector grows; the last use is the copy into
    // script, before CHECK is appended.
    const pack::TContainerEntry* data = nullptr;
    for (const auto& entry : entries) {
      // Names are compared without regard to case, so "check" is refused as well; otherwise the
      // container would get two check entries.
      if (rtl::AnsiCompareText(entry.Name, patch::CheckEntryName) == 0)
        return UsageError(PackCommand, "with --check the entry CHECK is made, not given");
      if (rtl::AnsiCompareText(entry.Name, "DATA") == 0) data = &entry;
    }
    // Refused before the proof starts, since without DATA there is no script to run against the
    // trees.
    if (!data) return UsageError(PackCommand, "--check needs the entry DATA (the patch script) to prove");
    rtl::TMemoryStream script;
    if (!data->Data.empty()) script.WriteBuffer(data->Data.data(), static_cast<int64_t>(data->Data.size()));
    pack::RefuseLinksLeavingTree(fsPath(checkTrees[1]));
    // The option takes two values, OLD at index 0 and NEW at index 1. If the proof raises, the run
    // ends before OUT is written.
    const patch::TCheckEntry check =
        pack::ProveScript(fsPath(checkTrees[0]), fsPath(checkTrees[1]), script, deleteRemoved);
    // CheckEntryFor runs before push_back changes the vector, so it sees only the entries that
    // were given and CHECK is not among them. CHECK becomes the last entry.
    entries.push_back(pack::CheckEntryFor(check, entries));
  }
  // The writer gets the stream to fill through this callback. Without --check the inputs are read
  // during the call; with it, everything comes from memory.
  WriteFileThrough(out, [&](rtl::TStream& container) {
    if (checkTrees.empty())
      pack::WriteContainer(container, sources, options);
    else
      pack::WriteContainer(container, entries, options);
    // Releases the inputs inside the callback, before WriteFileThrough carries on, because OUT may
    // name a file that is still held open against writing. With --check the list is already empty.
    files.clear();
  });
  return ExitOk;
}

std::function<int()> Define(CLI::App& app) {
  auto a = std::make_shared<TPackArgs>();
  // Bound to a vector, so it collects every positional argument. It is not marked as required; Run
  // reports an empty list itself.
  app.add_option("ENTRY", a->Entries, "NAME=PATH");
  app.add_option("-o", a->Out, "the container to write");
  // expected(2) makes the parser refuse a lone directory, which is why Run can index both trees
  // without checking the count.
  app.add_option("--check", a->CheckTrees, "OLD NEW: prove DATA and add CHECK")->expected(2);
  app.add_flag("--compress", a->Compress, "compress the body");
  app.add_flag("--delete-removed", a->DeleteRemoved, "the check also removes files only in OLD");
  AddKeyOptions(app, a->Key);
  return [a] { return Run(*a); };
}

}  // namespace
}  // namespace cli
