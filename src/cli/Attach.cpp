// zaplata-pack attach: an installer is the stub zaplata.exe followed directly
// by a container, so attaching is a concatenation, once the stub is known to
// have the layout the start-up finds its payload with.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/PayloadFile.h"
#include "pack/StubImage.h"

namespace cli {

namespace {

// Declared ahead because Attach stores its address, while the definition needs RunAttach, which
// names Attach in its error messages.
std::function<int()> DefineAttach(CLI::App& app);

const TCommand Attach{
    "attach",
    "zaplata-pack attach STUB CONTAINER -o OUT\n"
    "  Writes the installer OUT: the bytes of STUB (build/win32/zaplata.exe) followed\n"
    "  by the bytes of CONTAINER (as 'zaplata-pack pack' writes it). A STUB whose\n"
    "  image the installer could not find its payload behind (PE headers not at\n"
    "  0x100, an optional header other than 0xE0 bytes (0xF0 for the 64-bit test\n"
    "  build), a section table whose last\n"
    "  entry does not end last, anything after the last section, such as a payload\n"
    "  already attached) is refused with exit code 1 and no OUT.",
    "make an installer from the stub and a container",
    DefineAttach};
const TCommandRegistration AttachRegistration(Attach);

struct TAttachArgs {
  std::string Stub, Container, Out;
};

int RunAttach(const TAttachArgs& a) {
  const std::vector<std::string> positional{a.Stub, a.Container};
  const std::string& out = a.Out;
  if (out.empty()) return UsageError(Attach, "-o OUT is needed");

  rtl::TMemoryStream installer;
  ReadWholeFile(positional[0], installer);
  // The stub is checked alone, before any container bytes join it, since bytes behind its last
  // section are one of the grounds for refusal.
  const std::string problem = pack::StubLayoutProblem(
      std::vector<uint8_t>(installer.Memory(), installer.Memory() + installer.Size()));
  if (!problem.empty()) return Failure(Attach, positional[0] + ": cannot carry a payload: " + problem);
  const int64_t stubSize = installer.Size();
  // The container is read in at the stub's end. With a stub of 100000 bytes and a container of
  // 25000 the buffer ends at 125000; if it still ends at 100000, nothing was added and the
  // container counts as empty.
  installer.SetPosition(stubSize);
  ReadWholeFile(positional[1], installer);
  if (installer.Size() == stubSize) return Failure(Attach, positional[1] + ": the container is empty");
  // OUT is first touched here, after the checks, so a refusal above leaves an existing file of
  // that name as it was.
  WriteWholeFile(out, installer.Memory(), installer.Size());
  return ExitOk;
}

std::function<int()> DefineAttach(CLI::App& app) {
  auto a = std::make_shared<TAttachArgs>();
  app.add_option("STUB", a->Stub)->required();
  app.add_option("CONTAINER", a->Container)->required();
  app.add_option("-o", a->Out, "the installer to write");
  return [a] { return RunAttach(*a); };
}

}  // namespace

}  // namespace cli
