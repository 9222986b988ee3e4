// Runs the built zaplata-pack (its path comes in ZAPLATA_PACK) with arguments
// and captures its exit code and both outputs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "unit/TempDir.h"

namespace testing_support {

struct TRunResult {
  int Exit = -1;
  std::string Out;
  std::string Err;
};

inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The tool's path, or empty (and the test skipped by the caller) when not run under ctest.
inline std::string PackTool() {
  const char* path = std::getenv("ZAPLATA_PACK");
  return path ? path : "";
}

// Runs zaplata-pack with args; dir holds the captured outputs.
inline TRunResult RunPack(const TTempDir& dir, const std::vector<std::string>& args) {
  std::string command = ShellQuote(PackTool());
  for (const auto& a : args) command += " " + ShellQuote(a);
  command += " >" + ShellQuote(dir.Name(".out")) + " 2>" + ShellQuote(dir.Name(".err")) + " </dev/null";
  const int status = std::system(command.c_str());
  TRunResult r;
  r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.Out = dir.Get(".out");
  r.Err = dir.Get(".err");
  return r;
}

// True when text is exactly one line ending in a newline.
inline bool OneLine(const std::string& text) {
  return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

}  // namespace testing_support

#define REQUIRE_PACK_TOOL() \
  if (testing_support::PackTool().empty()) GTEST_SKIP() << "ZAPLATA_PACK is not set (run under ctest)"
