// The subcommands of zaplata-pack. Each lives in its own file and registers
// itself with a TCommandRegistration; Main dispatches by name and has CLI11
// parse the command's arguments into what its Define bound them to.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace cli {

// Exit codes every subcommand uses.
inline constexpr int ExitOk = 0;
inline constexpr int ExitFailure = 1;  // damaged input, failed operation: one line on stderr
inline constexpr int ExitUsage = 2;    // bad usage: the usage text on stderr

struct TCommand {
  const char* Name;
  const char* Usage;    // "zaplata-pack NAME ARGS..." and what it does, several lines
  const char* Summary;  // one line for the overview
  // Adds the command's options and positionals to app, bound to values the
  // returned function reads when it runs the command after a good parse.
  std::function<int()> (*Define)(CLI::App& app);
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

}  // namespace cli
