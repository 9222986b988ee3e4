// zaplata-pack pack: writes a container with the named entries.
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/KeyOption.h"
#include "cli/PayloadFile.h"
#include "pack/ContainerWriter.h"
#include "pack/Win1250Text.h"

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

  std::vector<pack::TContainerEntry> entries;
  for (const auto& a : args) {
    if (a.size() > 1 && a[0] == '-') return UsageError(PackCommand, "unknown option " + a);
    const size_t eq = a.find('=');
    if (eq == std::string::npos) return UsageError(PackCommand, "expected NAME=PATH, got " + a);
    if (eq == 0) return UsageError(PackCommand, "an entry name must not be empty (it could never be extracted): " + a);
    pack::TContainerEntry entry;
    auto name = pack::Win1250Form(a.substr(0, eq));
    if (!name)
      return UsageError(PackCommand, "entry name " + a.substr(0, eq) + " has a character without a Windows-1250 form");
    entry.Name = std::move(*name);
    rtl::TMemoryStream data;
    ReadWholeFile(a.substr(eq + 1), data);
    entry.Data.assign(reinterpret_cast<const char*>(data.Memory()), static_cast<size_t>(data.Size()));
    entries.push_back(std::move(entry));
  }
  rtl::TMemoryStream container;
  pack::WriteContainer(container, entries, options);
  WriteWholeFile(out, container.Memory(), container.Size());
  return ExitOk;
}

}  // namespace
}  // namespace cli
