// What zaplata-pack inspect says about the entries the installer reads: the
// skin record ("HEAD") field by field, as the installer would apply it, the
// patch script ("DATA") summed up by record kind and by file, and the check
// entry ("CHECK") by its counts.
#pragma once

#include <cstdio>
#include <string>

#include "rtl/Streams.h"

namespace cli {

// Prints indented lines about the entry's content when its name is "HEAD",
// "DATA" or "CHECK" (ignoring case), nothing otherwise. Leaves data's position at 0; never
// raises: damage is described where it is found.
void DescribeEntry(const std::string& name, rtl::TMemoryStream& data, FILE* out);

// Prints the skin record's fields in their order, up to the first field the
// installer could not read.
void DescribeSkin(rtl::TMemoryStream& data, FILE* out);

// Prints the script's CopyTotal (and whether it equals the sum of the copy
// lengths), the number of records of each kind, and one line per file record.
void DescribeScript(rtl::TMemoryStream& data, FILE* out);

// Prints the check entry's entry digests, its file counts and the space a run
// needs, or that it is damaged.
void DescribeCheck(rtl::TMemoryStream& data, FILE* out);

}  // namespace cli
