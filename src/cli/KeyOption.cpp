/*
 * Turns the two key options into the raw key bytes the cipher commands use. AddKeyOptions must run
 * first, since it sets the option pointers ResolveKey reads, and the command line must be parsed
 * between the two. A hex key is taken byte for byte, a text key is converted to Windows-1250.
 */
#include "cli/KeyOption.h"

#include <CLI/CLI.hpp>

#include "pack/Win1250Text.h"

namespace cli {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHex(const std::string& hex, std::string& out, std::string& problem) {
  if (hex.size() % 2 != 0) {
    problem = "--key-hex needs an even number of hex digits";
    return false;
  }
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) {
      problem = "--key-hex: '" + hex.substr(i, 2) + "' at offset " + std::to_string(i) + " is not a hex byte";
      return false;
    }
    // For "4F" the digits are 4 and 15, giving 4 * 16 + 15 = 79.
    out += static_cast<char>(high * 16 + low);
  }
  return true;
}

}  // namespace

void AddKeyOptions(CLI::App& app, TKeyArgs& args) {
  args.TextOption = app.add_option("--key", args.Text, "the key as text (UTF-8)");
  args.HexOption = app.add_option("--key-hex", args.Hex, "the key as raw bytes in hexadecimal");
  args.TextOption->excludes(args.HexOption);
}

bool ResolveKey(const TKeyArgs& args, TKeyOption& key, std::string& problem) {
  key = TKeyOption{};
  // Counts occurrences instead of testing for empty text, so an empty value still counts as given.
  if (args.HexOption->count() > 0) {
    if (!ParseHex(args.Hex, key.Key, problem)) return false;
    key.Given = true;
  } else if (args.TextOption->count() > 0) {
    std::string why;
    auto converted = pack::Win1250Form(args.Text, &why);
    if (!converted) {
      problem = "--key: " + why + "; use --key-hex for raw bytes";
      return false;
    }
    key.Key = std::move(*converted);
    key.Given = true;
  }
  return true;
}

}  // namespace cli
