// zaplata-pack pack: writes a container with the named entries.
#include <memory>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/KeyOption.h"
#include "cli/PayloadFile.h"
#include "host/FileSystem.h"
#include "host/Win1250.h"
#include "pack/ContainerWriter.h"

namespace cli {
namespace {

int Run(const std::vector<std::string>& args);

const TCommand PackCommand{
    "pack",
    "zaplata-pack pack [--compress] [--key TEXT | --key-hex HEX] -o OUT NAME=PATH...\n"
    "  Writes the container OUT with one entry per NAME=PATH: the entry NAME\n"
    "  (UTF-8, stored as Windows-1250) holds the bytes of the file PATH.\n"
    "  --compress      compress the body (-lh5-)\n"
    CLI_KEY_OPTION_USAGE " (encipher the body)\n"
    "  -o OUT          the container to write",
    "write a container from files",
    Run};

const TCommandRegistration Register(PackCommand);

int Run(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args = argsIn;
  std::string problem, out;
  bool haveOut = false;
  TKeyOption key;
  pack::TContainerOptions options;
  options.Compress = TakeFlag(args, "--compress");
  if (!TakeKeyOption(args, key, problem)) return UsageError(PackCommand, problem);
  if (!TakeValueOption(args, "-o", out, haveOut, problem)) return UsageError(PackCommand, problem);
  if (!haveOut) return UsageError(PackCommand, "-o OUT is needed");
  if (args.empty()) return UsageError(PackCommand, "at least one NAME=PATH is needed");
  options.Encrypt = key.Given;
  options.Key = key.Key;

  // The files are read as the container is written, and the container goes
  // to a file beside OUT that takes OUT's place at the end (so OUT may also be
  // one of the inputs, and a failed run leaves OUT as it was).
  std::vector<std::unique_ptr<rtl::TFileStream>> files;
  std::vector<pack::TContainerSource> entries;
  for (const auto& a : args) {
    if (a.size() > 1 && a[0] == '-') return UsageError(PackCommand, "unknown option " + a);
    const size_t eq = a.find('=');
    if (eq == std::string::npos) return UsageError(PackCommand, "expected NAME=PATH, got " + a);
    if (eq == 0) return UsageError(PackCommand, "an entry name must not be empty (it could never be extracted): " + a);
    pack::TContainerSource entry;
    size_t bad = 0;
    if (!host::Utf8ToWin1250(a.substr(0, eq), entry.Name, bad))
      return UsageError(PackCommand, "entry name " + a.substr(0, eq) + " has a character without a Windows-1250 form");
    files.push_back(
        std::make_unique<rtl::TFileStream>(FileNameArg(a.substr(eq + 1)), rtl::fmOpenRead | rtl::fmShareDenyWrite));
    entry.Data = files.back().get();
    entry.Size = entry.Data->Size();
    entries.push_back(std::move(entry));
  }
  const std::string target = FileNameArg(out), part = target + ".part";
  try {
    rtl::TFileStream container(part, rtl::fmCreate);
    pack::WriteContainer(container, entries, options);
  } catch (...) {
    host::DeleteFile(part);
    throw;
  }
  files.clear();
  host::DeleteFile(target);
  if (const uint32_t error = host::MoveFile(part, target)) {
    host::DeleteFile(part);
    return Failure(PackCommand, out + ": cannot be written (error " + std::to_string(error) + ")");
  }
  return ExitOk;
}

}  // namespace
}  // namespace cli
