// What the commands that make patch scripts (build, diff) tell the author:
// progress while the trees are compared, then what the script holds and what
// it cannot do.
#pragma once

#include <cstdio>
#include <string>

#include "pack/ScriptBuilder.h"

namespace cli {

// A one-line progress display on stderr, redrawn in place, shown only when
// stderr is a terminal; the destructor clears it.
class TTerminalProgress {
 public:
  TTerminalProgress();
  ~TTerminalProgress();
  TTerminalProgress(const TTerminalProgress&) = delete;
  TTerminalProgress& operator=(const TTerminalProgress&) = delete;

  // Shows "what: N% file" when the percentage or the file changed.
  void Show(const char* what, int64_t done, int64_t total, const std::string& file);
  // Shows a line of text in place of the progress.
  void Status(const std::string& text);
  // The callback the script builder takes, showing "comparing".
  pack::TScriptProgress Callback();
  void Clear();

 private:
  bool terminal_;
  int lastPercent_ = -1;
  std::string lastFile_;
  bool shown_ = false;
};

// Prints the file counts and the script's size and make-up, indented.
void PrintScriptSummary(const pack::TScriptSummary& summary, FILE* out);
// Prints each file kept on disk and each warning as "warning: ..." lines.
void PrintScriptWarnings(const pack::TScriptSummary& summary, FILE* out);

}  // namespace cli
