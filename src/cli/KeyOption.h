// The key options every subcommand that reads or writes an enciphered body
// shares: --key TEXT (UTF-8, converted to Windows-1250 as the installer sees
// keys) and --key-hex HEX (the raw key bytes).
#pragma once

#include <string>
#include <vector>

namespace cli {

struct TKeyOption {
  bool Given = false;
  std::string Key;  // the key bytes, Windows-1250
};

// Usage lines of the two options, a literal so that usage texts can splice it in.
#define CLI_KEY_OPTION_USAGE                                                           \
  "  --key TEXT      the key as text (UTF-8; every character must exist in Windows-1250)\n" \
  "  --key-hex HEX   the key as raw bytes in hexadecimal"

// Takes --key TEXT and --key-hex HEX out of args, leaving the other arguments
// in their order. Returns false with problem set when a value is missing or
// malformed, a character has no Windows-1250 form, or the option comes twice.
bool TakeKeyOption(std::vector<std::string>& args, TKeyOption& key, std::string& problem);

// Takes the option name and the argument after it out of args. Returns false
// with problem set when the option comes twice or without a value; found says
// whether it was there.
bool TakeValueOption(std::vector<std::string>& args, const std::string& name, std::string& value, bool& found,
                     std::string& problem);

// Takes a flag without value out of args; returns whether it was there.
bool TakeFlag(std::vector<std::string>& args, const std::string& name);

}  // namespace cli
