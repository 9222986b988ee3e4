/*
 * Adapts the script builder's progress callback to the progress line and prints the finished
 * summary's counts and warnings to the stream the caller chooses.
 */
#include "cli/ScriptReport.h"

#include <cinttypes>

namespace cli {

// The callback holds a reference to line, so line must outlive every call the builder makes to it.
pack::TScriptProgress ComparingProgress(TProgressLine& line) {
  return [&line](int64_t done, int64_t total, const std::string& file) { line.Update("comparing", done, total, file); };
}

void PrintScriptSummary(const pack::TScriptSummary& s, FILE* out) {
  std::fprintf(out, "  files: %u added, %u changed, %u unchanged, %zu removed but kept\n", s.FilesAdded, s.FilesChanged,
               s.FilesUnchanged, s.RemovedButKept.size());
  std::fprintf(out, "  script: %" PRId64 " bytes\n", s.ScriptSize);
  std::fprintf(out, "  records: %u file (%u rebuilt from the old version), %u copy (%" PRId64
                    " bytes reused, %u copies of %" PRId64 " bytes across files, %u old files given back), %u write, %u append (%" PRId64 " new bytes)\n",
               s.FileRecords, s.BackupFiles, s.CopyRecords, s.CopyTotal, s.CrossFileCopies, s.CrossFileBytes,
               s.RestoredFiles, s.WriteRecords, s.AppendRecords, s.CarriedBytes);
}

void PrintScriptWarnings(const pack::TScriptSummary& s, FILE* out) {
  // These files are counted in the summary too; here each one is named, ahead of the builder's own
  // warnings.
  for (const auto& file : s.RemovedButKept)
    std::fprintf(out, "warning: '%s' is only in the old tree; the installer cannot remove it, so it stays\n", file.c_str());
  for (const auto& w : s.Warnings) std::fprintf(out, "warning: %s\n", w.c_str());
}

}  // namespace cli
