// zaplata-pack extract: one entry of an installer or container into a file.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/KeyOption.h"
#include "cli/PayloadFile.h"
#include "pack/Win1250Text.h"
#include "rtl/Streams.h"

namespace cli {
namespace {

// Needed before ExtractCommand, which stores it; the body comes last because it calls Run, and Run
// names ExtractCommand in its errors.
std::function<int()> Define(CLI::App& app);

const TCommand ExtractCommand{
    "extract",
    "zaplata-pack extract FILE NAME OUT [--key TEXT | --key-hex HEX]\n"
    "  Writes the entry NAME (any letter case) of the installer or container FILE\n"
    "  to the file OUT.\n" CLI_KEY_OPTION_USAGE " (for an enciphered payload)",
    "write one entry to a file",
    Define};

const TCommandRegistration Register(ExtractCommand);

struct TExtractArgs {
  std::string File, Name, Out;
  TKeyArgs Key;
};

int Run(const TExtractArgs& a) {
  const std::vector<std::string> args{a.File, a.Name, a.Out};
  std::string problem;
  TKeyOption key;
  if (!ResolveKey(a.Key, key, problem)) return UsageError(ExtractCommand, problem);
  // Entry names are held in Windows-1250 while the command line is UTF-8, so the name is converted
  // before it is looked up.
  const auto converted = pack::Win1250Form(args[1]);
  // The parser's required() still lets an empty string through, hence the test for it.
  if (args[1].empty() || !converted)
    return UsageError(ExtractCommand, "NAME must be a non-empty name with Windows-1250 characters only");
  const std::string& name = *converted;

  container::TLumoStreams streams;
  // The entry goes from the payload file to OUT piece by piece, never whole in memory.
  streams.LeftInFile = {name};
  // LeftInFile has to be filled before this call, since loading decides what becomes of each
  // entry's bytes.
  LoadPayloadFile(args[0], key, streams);
  // A null result means that the container has no such entry.
  std::unique_ptr<rtl::TStream> entry = streams.OpenEntry(name);
  if (!entry) return Failure(ExtractCommand, args[0] + ": no entry named " + args[1]);
  // Opened only once the entry is found, so a mistyped NAME neither creates OUT nor empties an
  // existing one.
  rtl::TFileStream out(FileNameArg(args[2]), rtl::fmCreate);
  // An entry of size 0 skips the copy and leaves OUT as the empty file just created, so CopyFrom
  // is not called with a count of zero.
  if (entry->Size() != 0) out.CopyFrom(*entry, entry->Size());
  return ExitOk;
}

std::function<int()> Define(CLI::App& app) {
  // The closure shares ownership of the arguments, because parsing fills them after this function
  // has returned.
  auto a = std::make_shared<TExtractArgs>();
  app.add_option("FILE", a->File)->required();
  app.add_option("NAME", a->Name)->required();
  app.add_option("OUT", a->Out)->required();
  AddKeyOptions(app, a->Key);
  return [a] { return Run(*a); };
}

}  // namespace
}  // namespace cli
