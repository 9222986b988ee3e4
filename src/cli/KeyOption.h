// The key options every subcommand that reads or writes an enciphered body
// shares: --key TEXT (UTF-8, converted to Windows-1250 as the installer sees
// keys) and --key-hex HEX (the raw key bytes).
#pragma once

#include <string>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace cli {

struct TKeyOption {
  bool Given = false;
  std::string Key;  // the key bytes, Windows-1250
};

// Usage lines of the two options, a literal so that usage texts can splice it in.
#define CLI_KEY_OPTION_USAGE                                                           \
  "  --key TEXT      the key as text (UTF-8; every character must exist in Windows-1250)\n" \
  "  --key-hex HEX   the key as raw bytes in hexadecimal"

// What the command line gave for the two options, before it is checked.
struct TKeyArgs {
  std::string Text, Hex;
  CLI::Option* TextOption = nullptr;
  CLI::Option* HexOption = nullptr;
};

// Adds --key TEXT and --key-hex HEX to app, bound to args; the parse refuses
// both together, either twice or without a value.
void AddKeyOptions(CLI::App& app, TKeyArgs& args);

// Turns what was given into the key bytes. Returns false with problem set when
// the hex value is malformed or a character has no Windows-1250 form.
bool ResolveKey(const TKeyArgs& args, TKeyOption& key, std::string& problem);

}  // namespace cli
