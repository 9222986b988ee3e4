// zaplata-pack: makes, inspects and unpacks installers and applies payloads.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

bool WantsHelp(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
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

// Takes -q/--quiet and -v/--verbose out of args, wherever they stand; false
// when both are given.
bool TakeVerbosity(std::vector<std::string>& args) {
  bool quiet = false, verbose = false;
  std::vector<std::string> rest;
  for (const auto& a : args) {
    if (a == "-q" || a == "--quiet")
      quiet = true;
    else if (a == "-v" || a == "--verbose")
      verbose = true;
    else
      rest.push_back(a);
  }
  args.swap(rest);
  cli::SetVerbosity(quiet ? cli::TVerbosity::Quiet : verbose ? cli::TVerbosity::Verbose : cli::TVerbosity::Normal);
  return !(quiet && verbose);
}
}  // namespace

int main(int argc, char** argv) {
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
  for (const auto& c : cli::Commands()) {
    if (name != c.Name) continue;
    std::vector<std::string> args(argv + 2, argv + argc);
    if (!TakeVerbosity(args)) return cli::UsageError(c, "-q and -v exclude each other");
    if (cli::WantsHelp(args)) {
      std::printf("usage: %s\n", c.Usage);
      return cli::ExitOk;
    }
    try {
      return c.Run(args);
    } catch (const std::exception& e) {
      return cli::Failure(c, e.what());
    }
  }
  std::fprintf(stderr, "zaplata-pack: unknown command '%s'\n", name.c_str());
  Overview(stderr);
  return cli::ExitUsage;
}
