// zaplata-pack attach: an installer is the stub zaplata.exe followed directly
// by a container, so attaching is a concatenation, once the stub is known to
// have the layout the start-up finds its payload with.
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/PayloadFile.h"
#include "pack/StubImage.h"

namespace cli {

namespace {

int RunAttach(const std::vector<std::string>& args);

const TCommand Attach{
    "attach",
    "zaplata-pack attach STUB CONTAINER -o OUT\n"
    "  Writes the installer OUT: the bytes of STUB (build/win32/zaplata.exe) followed\n"
    "  by the bytes of CONTAINER (as 'zaplata-pack pack' writes it). A STUB whose\n"
    "  image the installer could not find its payload behind (PE headers not at\n"
    "  0x100, an optional header other than 0xE0 bytes, a section table whose last\n"
    "  entry does not end last, anything after the last section, such as a payload\n"
    "  already attached) is refused with exit code 1 and no OUT.",
    "make an installer from the stub and a container",
    RunAttach};
const TCommandRegistration AttachRegistration(Attach);

int RunAttach(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o") {
      if (i + 1 == args.size()) return UsageError(Attach, "-o needs a file name");
      out = args[++i];
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 2 || out.empty()) return UsageError(Attach, "expected STUB, CONTAINER and -o OUT");

  rtl::TMemoryStream installer;
  ReadWholeFile(positional[0], installer);
  const std::string problem = pack::StubLayoutProblem(
      std::vector<uint8_t>(installer.Memory(), installer.Memory() + installer.Size()));
  if (!problem.empty()) return Failure(Attach, positional[0] + ": cannot carry a payload: " + problem);
  const int64_t stubSize = installer.Size();
  installer.SetPosition(stubSize);
  ReadWholeFile(positional[1], installer);
  if (installer.Size() == stubSize) return Failure(Attach, positional[1] + ": the container is empty");
  WriteWholeFile(out, installer.Memory(), installer.Size());
  return ExitOk;
}

}  // namespace

}  // namespace cli
