// The figures a build ends with: what the payload carries as data and what the
// installer copies, how many records it runs, and how large script and payload
// are, as numbers and as one line for the author.
#pragma once

#include <cstdint>
#include <string>

#include "pack/ScriptBuilder.h"

namespace pack {

struct TBuildBreakdown {
  int64_t DataBytes = 0;       // file bytes carried in write and append records
  int64_t CopiedBytes = 0;     // bytes the installer copies from backups
  int64_t CrossFileBytes = 0;  // of those, bytes copied from another file's old content
  uint32_t CrossFileCopies = 0;
  uint32_t BuiltFromNewFiles = 0;  // new files built from finished new files
  uint32_t NewFileSources = 0;     // the finished new files they copy from
  uint32_t SelfRepeatFiles = 0;    // new files that copy from their own first part
  uint64_t Records = 0;        // every record of the script, file records included
  double RecordsPerMB = 0;     // records per 1,000,000 bytes of the new tree
  int64_t ScriptSize = 0;
  int64_t PayloadSize = 0;     // the container after the installer program
};

// The breakdown of a build from its script summary and the payload's size. Never raises.
TBuildBreakdown Breakdown(const TScriptSummary& summary, int64_t payloadSize);

// The breakdown as one line without a line end, e.g. "data 1.2 MB, copied
// 80.0 MB (3.1 MB across files in 12 copies), 3 new files built from 2
// finished new files, 1 from its own first part, 10,731 records (72.5 per
// MB), script 25.9 MB, payload 3.45 MB"; the files built from finished new
// files, and from their own first part, are left out when there are none. Never raises except std::bad_alloc.
std::string BreakdownLine(const TBuildBreakdown& breakdown);

}  // namespace pack
