// zaplata-pack: makes, inspects and unpacks installers and applies payloads.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/Command.h"
#include "cli/Progress.h"

namespace cli {

namespace {
std::vector<TCommand>& Table() {
  static std::vector<TCommand> table;
  return table;
}
}  // namespace

TCommandRegistration::TCommandRegistration(const TCommand& command) { Table().push_back(command); }

const std::vector<TCommand>& Commands() { return Table(); }

int UsageError(const TCommand& command, const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "zaplata-pack %s: %s\n", command.Name, problem.c_str());
  std::fprintf(stderr, "usage: %s\n", command.Usage);
  return ExitUsage;
}

int Failure(const TCommand& command, const std::string& message) {
  std::fprintf(stderr, "zaplata-pack %s: %s\n", command.Name, message.c_str());
  return ExitFailure;
}

}  // namespace cli

namespace {
void Overview(FILE* out) {
  std::fprintf(out, "usage: zaplata-pack COMMAND [ARGS...] [-q | -v]\n       zaplata-pack --version\n\ncommands:\n");
  for (const auto& c : cli::Commands()) std::fprintf(out, "  %-11s %s\n", c.Name, c.Summary);
  std::fprintf(out,
               "\nEvery command takes -q/--quiet (errors and warnings only) and -v/--verbose\n"
               "(a line per file, and the choices made for you).\n"
               "'zaplata-pack COMMAND --help' describes one command.\n");
}

// Parses the command's arguments (argv[0] is the command's name) with the
// options every command shares, then runs it.
int RunCommand(const cli::TCommand& c, int argc, char** argv) {
  CLI::App app{c.Summary, std::string("zaplata-pack ") + c.Name};
  bool quiet = false, verbose = false;
  app.add_flag("-q,--quiet", quiet, "errors and warnings only");
  app.add_flag("-v,--verbose", verbose, "a line per file, and the choices made for you");
  const std::function<int()> run = c.Define(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::printf("usage: %s\n", c.Usage);
    return cli::ExitOk;
  } catch (const CLI::ParseError& e) {
    return cli::UsageError(c, e.what());
  }
  if (quiet && verbose) return cli::UsageError(c, "-q and -v exclude each other");
  cli::SetVerbosity(quiet ? cli::TVerbosity::Quiet : verbose ? cli::TVerbosity::Verbose : cli::TVerbosity::Normal);
  try {
    return run();
  } catch (const std::exception& e) {
    return cli::Failure(c, e.what());
  }
}
}  // namespace

int main(int argc, char** argv) {
  // Listings run to hundreds of kilobytes. The Windows C runtime writes
  // unbuffered output one character at a time, asking the console for its mode
  // each time (a server round trip under Wine: seconds for one `inspect`), so
  // output that is not a terminal gets a full buffer, as it has elsewhere.
  if (::isatty(fileno(stdout)) != 1) std::setvbuf(stdout, nullptr, _IOFBF, 64 * 1024);
  if (argc < 2) {
    Overview(stderr);
    return cli::ExitUsage;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    Overview(stdout);
    return cli::ExitOk;
  }
  if (name == "--version") {
    std::printf("zaplata-pack %s (%s)\n", ZAPLATA_VERSION, ZAPLATA_TARGET);
    return cli::ExitOk;
  }
  for (const auto& c : cli::Commands())
    if (name == c.Name) return RunCommand(c, argc - 1, argv + 1);
  std::fprintf(stderr, "zaplata-pack: unknown command '%s'\n", name.c_str());
  Overview(stderr);
  return cli::ExitUsage;
}
