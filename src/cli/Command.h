// The subcommands of zaplata-pack. Each lives in its own file and registers
// itself with a TCommandRegistration; Main dispatches by name.
#pragma once

#include <string>
#include <vector>

namespace cli {

// Exit codes every subcommand uses.
inline constexpr int ExitOk = 0;
inline constexpr int ExitFailure = 1;  // damaged input, failed operation: one line on stderr
inline constexpr int ExitUsage = 2;    // bad usage: the usage text on stderr

struct TCommand {
  const char* Name;
  const char* Usage;    // "zaplata-pack NAME ARGS..." and what it does, several lines
  const char* Summary;  // one line for the overview
  int (*Run)(const std::vector<std::string>& args);  // args after the subcommand name
};

// Adds a command to the table Main dispatches from.
struct TCommandRegistration {
  explicit TCommandRegistration(const TCommand& command);
};

const std::vector<TCommand>& Commands();

// Prints the command's usage to stderr and returns ExitUsage.
int UsageError(const TCommand& command, const std::string& problem);
// Prints "zaplata-pack NAME: message" to stderr and returns ExitFailure.
int Failure(const TCommand& command, const std::string& message);
// True when args holds --help or -h.
bool WantsHelp(const std::vector<std::string>& args);

}  // namespace cli
