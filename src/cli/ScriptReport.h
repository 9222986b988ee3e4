// What the commands that make patch scripts (build, diff) tell the author:
// progress while the trees are compared, then what the script holds and what
// it cannot do.
#pragma once

#include <cstdio>
#include <string>

#include "cli/Progress.h"
#include "pack/ScriptBuilder.h"

namespace cli {

// The callback the script builder takes, showing "comparing" on the line.
pack::TScriptProgress ComparingProgress(TProgressLine& line);

// Prints the file counts and the script's size and make-up, indented.
void PrintScriptSummary(const pack::TScriptSummary& summary, FILE* out);
// Prints each file kept on disk and each warning as "warning: ..." lines.
void PrintScriptWarnings(const pack::TScriptSummary& summary, FILE* out);

}  // namespace cli
