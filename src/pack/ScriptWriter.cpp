/*
 * Turns each call into little-endian bytes on the target at once, keeping only the start position
 * and the running copy sum. The constructor reserves four bytes for that sum and Finish goes back
 * to fill them, so the target must allow seeking and Finish belongs after the last record. The
 * order of records is left to the caller.
 */
#include "pack/ScriptWriter.h"

#include "patch/ScriptFormat.h"
#include "rtl/Exception.h"
#include "rtl/LittleEndian.h"

namespace pack {
namespace {

using patch::AppendRecordKind;
using patch::CopyRecordKind;
using patch::WriteRecordKind;

int32_t Length(std::string_view data) {
  // The length field is a signed 32-bit number, which a longer block would overflow.
  if (data.size() > INT32_MAX) throw rtl::Exception("A record in a patch script carries at most 2 GB");
  return static_cast<int32_t>(data.size());
}

}  // namespace

TScriptWriter::TScriptWriter(rtl::TStream& target) : target_(target), start_(target.Position()) { Int32(0); }

void TScriptWriter::Kind(int16_t kind) {
  unsigned char b[2];
  rtl::StoreLE16(b, static_cast<uint16_t>(kind));
  target_.WriteBuffer(b, 2);
}

void TScriptWriter::Int32(int32_t value) {
  unsigned char b[4];
  rtl::StoreLE32(b, static_cast<uint32_t>(value));
  target_.WriteBuffer(b, 4);
}

void TScriptWriter::Data(std::string_view data) { target_.WriteBuffer(data.data(), static_cast<int64_t>(data.size())); }

void TScriptWriter::File(std::string_view targetName, int32_t targetSize, uint8_t makeBackup) {
  if (targetName.empty() || targetName.size() > patch::MaxFileNameLength)
    throw rtl::Exception("A file name in a patch script takes 1 to 32767 bytes");
  // The name length stands where other records have their kind; the cap keeps it positive in 16
  // bits.
  Kind(static_cast<int16_t>(targetName.size()));
  Data(targetName);
  Int32(targetSize);
  target_.WriteBuffer(&makeBackup, 1);
}

void TScriptWriter::Write(int32_t offset, std::string_view data) {
  Kind(WriteRecordKind);
  Int32(offset);
  Int32(Length(data));
  Data(data);
}

void TScriptWriter::WriteFrom(int32_t offset, rtl::TStream& source, int32_t length) {
  Kind(WriteRecordKind);
  Int32(offset);
  Int32(length);
  // A length of 0 still leaves a complete record, without data.
  if (length > 0) target_.CopyFrom(source, length);
}

void TScriptWriter::Append(std::string_view data) {
  Kind(AppendRecordKind);
  Int32(Length(data));
  Data(data);
}

void TScriptWriter::AppendFrom(rtl::TStream& source, int32_t length) {
  Kind(AppendRecordKind);
  Int32(length);
  if (length > 0) target_.CopyFrom(source, length);
}

void TScriptWriter::Copy(int32_t offset, int32_t length) {
  Kind(CopyRecordKind);
  Int32(offset);
  Int32(length);
  // Unsigned, so the sum wraps: two copies of 2,000,000,000 bytes make CopyTotal return
  // -294,967,296.
  copyTotal_ += static_cast<uint32_t>(length);
}

void TScriptWriter::Other(int16_t kind) { Kind(kind); }

void TScriptWriter::Raw(std::string_view bytes) { Data(bytes); }

void TScriptWriter::Finish(std::optional<int32_t> copyTotal) {
  const int64_t end = target_.Position();
  target_.SetPosition(start_);
  Int32(copyTotal ? *copyTotal : CopyTotal());
  // Back to the end, so that later writes don't land on the first records.
  target_.SetPosition(end);
}

}  // namespace pack
