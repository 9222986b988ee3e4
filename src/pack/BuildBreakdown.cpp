/*
 * Turns a script summary into the closing figures of a build, then into one line of text.
 * Breakdown copies the counters and works out the record total and the records per MB;
 * BreakdownLine only formats what that struct holds, with sizes through Megabytes and counts
 * through Grouped. A megabyte is 1,000,000 bytes throughout.
 */
#include "pack/BuildBreakdown.h"

#include <cstdio>

namespace pack {
namespace {

std::string Megabytes(int64_t bytes) {
  char text[32];
  const double mb = static_cast<double>(bytes) / 1e6;
  // The unrounded value picks the precision: 25,900,000 bytes give "25.9 MB", while 9,999,000
  // count as below 10 and give "10.00 MB".
  std::snprintf(text, sizeof text, mb < 10 ? "%.2f MB" : "%.1f MB", mb);
  return text;
}

std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t k = 0; k < digits.size(); ++k) {
    // A comma goes in where the digits still to come are a multiple of three: 10731 gets one at k
    // = 2. Without k > 0, 123 would begin with one.
    if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return out;
}

}  // namespace

TBuildBreakdown Breakdown(const TScriptSummary& s, int64_t payloadSize) {
  TBuildBreakdown b;
  b.DataBytes = s.CarriedBytes;
  b.CopiedBytes = s.CopyTotal;
  b.CrossFileBytes = s.CrossFileBytes;
  b.CrossFileCopies = s.CrossFileCopies;
  b.BuiltFromNewFiles = s.BuiltFromNewFiles;
  b.NewFileSources = s.NewFileSources;
  b.SelfRepeatFiles = s.SelfRepeatFiles;
  b.Records = uint64_t{s.FileRecords} + s.CopyRecords + s.WriteRecords + s.AppendRecords;
  // An empty new tree has no rate; 0 stands in for the division by zero.
  b.RecordsPerMB = s.NewTreeBytes > 0 ? static_cast<double>(b.Records) * 1e6 / static_cast<double>(s.NewTreeBytes) : 0;
  b.ScriptSize = s.ScriptSize;
  b.PayloadSize = payloadSize;
  return b;
}

std::string BreakdownLine(const TBuildBreakdown& b) {
  char perMB[32];
  std::snprintf(perMB, sizeof perMB, "%.1f", b.RecordsPerMB);
  // Each part added here ends in a comma and a space, so the line reads on correctly with both,
  // one or neither.
  std::string fromNew;
  if (b.BuiltFromNewFiles > 0)
    fromNew = Grouped(b.BuiltFromNewFiles) + (b.BuiltFromNewFiles == 1 ? " new file" : " new files") +
              " built from " + Grouped(b.NewFileSources) +
              (b.NewFileSources == 1 ? " finished new file, " : " finished new files, ");
  if (b.SelfRepeatFiles > 0) {
    // After the files built from new files, "new files" goes without saying.
    const char* files = b.BuiltFromNewFiles > 0 ? "" : b.SelfRepeatFiles == 1 ? " new file" : " new files";
    fromNew += Grouped(b.SelfRepeatFiles) + files +
               (b.SelfRepeatFiles == 1 ? " from its own first part, " : " from their own first part, ");
  }
  return "data " + Megabytes(b.DataBytes) + ", copied " + Megabytes(b.CopiedBytes) + " (" +
         Megabytes(b.CrossFileBytes) + " across files in " + Grouped(b.CrossFileCopies) + " copies), " + fromNew +
         Grouped(b.Records) + " records (" + perMB + " per MB), script " + Megabytes(b.ScriptSize) + ", payload " +
         Megabytes(b.PayloadSize);
}

}  // namespace pack
