// The patch script (the entry "DATA"): a signed 32-bit CopyTotal, then records,
// each opened by a signed 16-bit kind, all fields little-endian. The engine,
// the script writer, the builder and zaplata-pack inspect take the format from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace patch {

// A kind above 0 opens a file record and is the length of its name: the name
// (Windows-1250, beginning with a backslash), the new size (int32), the backup
// flag (one byte). A name therefore takes 1 to this many bytes.
inline constexpr size_t MaxFileNameLength = 32767;
// A write record: offset and length (int32 each), then that many bytes written
// at offset of the current file.
inline constexpr int16_t WriteRecordKind = 0;
// An append record: a length (int32), then that many bytes added at the end of the current file.
inline constexpr int16_t AppendRecordKind = -1;
// A copy record: offset and length (int32 each) of bytes of the backup file
// appended to the current file; the lengths add up to CopyTotal.
inline constexpr int16_t CopyRecordKind = -2;
// Any kind from -32768 to -3 is a record of its two bytes alone that does nothing.

// What a record's kind makes of it.
enum class TRecordKind { File, Write, Append, Copy, Other };

// The record a kind opens. Never raises.
constexpr TRecordKind RecordKindOf(int16_t kind) {
  if (kind > 0) return TRecordKind::File;
  if (kind == WriteRecordKind) return TRecordKind::Write;
  if (kind == AppendRecordKind) return TRecordKind::Append;
  if (kind == CopyRecordKind) return TRecordKind::Copy;
  return TRecordKind::Other;
}

// The backup flag of a file record that renames the file to its backup name
// before the file is cut to its new size (the copy records read the backup).
inline constexpr uint8_t MakeBackupFlag = 1;
// The suffix that turns a file's name into the name of its backup file.
inline constexpr const char* BackupSuffix = ".TempKDT";

// A damaged script is reported as container::ECorruptFile with
// container::CorruptFileMessage, like a damaged container.

}  // namespace patch
