#include "cli/KeyOption.h"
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
    out += static_cast<char>(high * 16 + low);
  }
  return true;
}

}  // namespace

bool TakeValueOption(std::vector<std::string>& args, const std::string& name, std::string& value, bool& found,
                     std::string& problem) {
  found = false;
  for (size_t i = 0; i < args.size();) {
    if (args[i] != name) {
      ++i;
      continue;
    }
    if (found) {
      problem = name + " given twice";
      return false;
    }
    if (i + 1 >= args.size()) {
      problem = name + " needs a value";
      return false;
    }
    found = true;
    value = args[i + 1];
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
  }
  return true;
}

bool TakeFlag(std::vector<std::string>& args, const std::string& name) {
  bool found = false;
  for (size_t i = 0; i < args.size();) {
    if (args[i] == name) {
      found = true;
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  return found;
}

bool TakeKeyOption(std::vector<std::string>& args, TKeyOption& key, std::string& problem) {
  std::string text, hex;
  bool haveText = false, haveHex = false;
  if (!TakeValueOption(args, "--key", text, haveText, problem)) return false;
  if (!TakeValueOption(args, "--key-hex", hex, haveHex, problem)) return false;
  if (haveText && haveHex) {
    problem = "give either --key or --key-hex, not both";
    return false;
  }
  key = TKeyOption{};
  if (haveHex) {
    if (!ParseHex(hex, key.Key, problem)) return false;
    key.Given = true;
  } else if (haveText) {
    std::string why;
    auto converted = pack::Win1250Form(text, &why);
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
