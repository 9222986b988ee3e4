// JSON text for the commands' --json output: strings quoted and escaped.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// utf8 as a JSON string literal: quotes and backslashes escaped, control
// characters as \u00XX. Never raises.
std::string JsonString(std::string_view utf8);

}  // namespace cli
