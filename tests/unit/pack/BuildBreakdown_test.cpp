/*
 * Checks the one-line text made from a build's counters: a fixed summary varied in three counts
 * goes through Breakdown and then BreakdownLine, and the whole line is compared, so a change of
 * wording, rounding or order shows up here.
 */
#include "pack/BuildBreakdown.h"

#include <gtest/gtest.h>

namespace {

pack::TScriptSummary Summary(uint32_t builtFromNew, uint32_t sources, uint32_t selfRepeats) {
  pack::TScriptSummary s;
  // Sizes come out in millions of bytes with three significant digits: 1,234,567 gives 1.23 MB and
  // 80,000,000 gives 80.0 MB.
  s.CarriedBytes = 1'234'567;
  s.CopyTotal = 80'000'000;
  s.CrossFileBytes = 3'100'000;
  s.CrossFileCopies = 12;
  // The four counts add up to 10,731 records; over the 100 MB of the new tree that is 107.3 per
  // MB.
  s.FileRecords = 700, s.CopyRecords = 9'000, s.WriteRecords = 31, s.AppendRecords = 1'000;
  s.NewTreeBytes = 100'000'000;
  s.ScriptSize = 25'900'000;
  s.BuiltFromNewFiles = builtFromNew;
  s.NewFileSources = sources;
  s.SelfRepeatFiles = selfRepeats;
  return s;
}

// The clauses on new files built from finished ones and from their own first
// part appear only when there are some, with singular and plural spelt right.
TEST(BuildBreakdown, LineNamesFilesBuiltFromFinishedNewFiles) {
  // Each clause carries its own trailing comma and space, so an empty one leaves no gap.
  const struct {
    uint32_t Built, Sources, SelfRepeats;
    const char* Clause;
  } cases[] = {
      {0, 0, 0, ""},
      {1, 1, 0, "1 new file built from 1 finished new file, "},
      {3, 2, 0, "3 new files built from 2 finished new files, "},
      {1'500, 1, 0, "1,500 new files built from 1 finished new file, "},
      {3, 2, 1, "3 new files built from 2 finished new files, 1 from its own first part, "},
      {0, 0, 1, "1 new file from its own first part, "},
      {0, 0, 2, "2 new files from their own first part, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Clause);
    EXPECT_EQ(pack::BreakdownLine(pack::Breakdown(Summary(c.Built, c.Sources, c.SelfRepeats), 3'450'000)),
              std::string("data 1.23 MB, copied 80.0 MB (3.10 MB across files in 12 copies), ") + c.Clause +
                  "10,731 records (107.3 per MB), script 25.9 MB, payload 3.45 MB");
  }
}

}  // namespace
