// Writes patch scripts (the entry "DATA"): the CopyTotal field, then records
// in the order they are added. Tests build their scripts with it, and the
// packer's diff builder writes its output through it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "rtl/Streams.h"

namespace pack {

class TScriptWriter {
 public:
  // Writes to target from its position on; Finish fills in CopyTotal there.
  explicit TScriptWriter(rtl::TStream& target);

  // A file record: the name relative to the game directory (Windows-1250,
  // beginning with a backslash), the new size and the backup flag (1 makes a
  // backup). Raises rtl::Exception for a name of 0 or more than 32767 bytes.
  void File(std::string_view targetName, int32_t targetSize, uint8_t makeBackup = 0);
  // A write record: data written at offset of the current file.
  void Write(int32_t offset, std::string_view data);
  // A write record whose length bytes come from source's position; raises
  // rtl::EReadError when source runs short.
  void WriteFrom(int32_t offset, rtl::TStream& source, int32_t length);
  // An append record: data added at the end of the current file.
  void Append(std::string_view data);
  // An append record whose length bytes come from source's position.
  void AppendFrom(rtl::TStream& source, int32_t length);
  // A copy record: bytes offset to offset + length - 1 of the backup file
  // appended to the current file; their length counts towards CopyTotal.
  void Copy(int32_t offset, int32_t length);
  // A record of any other kind, written as its two bytes alone.
  void Other(int16_t kind);
  // Bytes as they stand, for scripts no packer would write.
  void Raw(std::string_view bytes);

  // Stores CopyTotal: the sum of the copy lengths in 32 bits, or the given value.
  void Finish(std::optional<int32_t> copyTotal = std::nullopt);

  // The sum of the copy lengths so far (32-bit, wrapping).
  int32_t CopyTotal() const { return static_cast<int32_t>(copyTotal_); }

 private:
  void Kind(int16_t kind);
  void Int32(int32_t value);
  void Data(std::string_view data);

  rtl::TStream& target_;
  int64_t start_;
  uint32_t copyTotal_ = 0;
};

}  // namespace pack
