#include "cli/ScriptReport.h"

#include <cinttypes>
#include <unistd.h>

namespace cli {

TTerminalProgress::TTerminalProgress() : terminal_(isatty(fileno(stderr)) != 0) {}

TTerminalProgress::~TTerminalProgress() { Clear(); }

void TTerminalProgress::Show(const char* what, int64_t done, int64_t total, const std::string& file) {
  if (!terminal_) return;
  const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
  if (percent == lastPercent_ && file == lastFile_) return;
  lastPercent_ = percent;
  lastFile_ = file;
  std::string shown = file.size() > 50 ? "..." + file.substr(file.size() - 47) : file;
  std::fprintf(stderr, "\r\033[K%s: %3d%% %s", what, percent, shown.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void TTerminalProgress::Status(const std::string& text) {
  if (!terminal_) return;
  std::fprintf(stderr, "\r\033[K%s", text.c_str());
  std::fflush(stderr);
  shown_ = true;
  lastPercent_ = -1;
}

pack::TScriptProgress TTerminalProgress::Callback() {
  return [this](int64_t done, int64_t total, const std::string& file) { Show("comparing", done, total, file); };
}

void TTerminalProgress::Clear() {
  if (!shown_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  shown_ = false;
  lastPercent_ = -1;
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
  for (const auto& file : s.RemovedButKept)
    std::fprintf(out, "warning: '%s' is only in the old tree; the installer cannot remove it, so it stays\n", file.c_str());
  for (const auto& w : s.Warnings) std::fprintf(out, "warning: %s\n", w.c_str());
}

}  // namespace cli
