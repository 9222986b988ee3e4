// What zaplata-pack inspect says about the entries the installer reads: the
// skin record ("HEAD") field by field, as the installer would apply it, the
// patch script ("DATA") summed up by record kind and by file, and the check
// entry ("CHECK") by its counts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "patch/ScriptFormat.h"
#include "rtl/Streams.h"

namespace cli {

// Prints indented lines about the entry's content when its name is "HEAD",
// "DATA" or "CHECK" (ignoring case), nothing otherwise. Leaves data's position at 0; never
// raises: damage is described where it is found.
void DescribeEntry(const std::string& name, rtl::TMemoryStream& data, FILE* out);

// Prints the skin record's fields in their order, up to the first field the
// installer could not read.
void DescribeSkin(rtl::TMemoryStream& data, FILE* out);

// What a file record of a script sets up, and the records that follow it.
struct TFileStats {
  std::string Name;  // Windows-1250, as the script holds it
  int32_t TargetSize = 0;
  bool Backup = false;
  int64_t Writes = 0, WriteBytes = 0, Appends = 0, AppendBytes = 0, Copies = 0, CopyBytes = 0;
};

// A patch script read record by record, up to the first damage.
struct TScriptFacts {
  int32_t CopyTotal = 0;
  int64_t CopySum = 0;  // the copy records' lengths added up
  std::map<patch::TRecordKind, int64_t> Counts;
  std::vector<TFileStats> Files;
  std::string Problem;  // empty, or what is damaged and where
};

// Reads the script in data; leaves data's position at 0. Never raises:
// damage ends the reading and is described in Problem.
TScriptFacts ReadScriptFacts(rtl::TMemoryStream& data);

// Prints the script's CopyTotal (and whether it equals the sum of the copy
// lengths), the number of records of each kind, and one line per file record.
void DescribeScript(rtl::TMemoryStream& data, FILE* out);

// Prints the check entry's entry digests, its file counts and the space a run
// needs, or that it is damaged.
void DescribeCheck(rtl::TMemoryStream& data, FILE* out);

}  // namespace cli
