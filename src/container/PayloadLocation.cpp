#include "container/PayloadLocation.h"

#include "rtl/LittleEndian.h"

namespace container {
namespace {

// Reads count bytes at offset; a field the file cannot deliver in full means a damaged payload.
void ReadHeaderField(rtl::TStream& file, uint32_t offset, void* buffer, int64_t count) {
  if (file.Seek(offset, rtl::soFromBeginning) != offset || file.Read(buffer, count) != count)
    throw ECorruptFile(CorruptFileMessage);
}

}  // namespace

uint32_t LastSectionFieldsOffset(uint16_t sectionCount, uint16_t optionalMagic) {
  // PE32+ drops BaseOfData and widens five fields to 64 bits: 16 bytes more.
  return (optionalMagic == Pe32PlusMagic ? 496u : 480u) + 40u * sectionCount;
}

uint32_t PayloadOffsetFromFields(uint32_t sizeOfRawData, uint32_t pointerToRawData) {
  return sizeOfRawData + pointerToRawData;
}

uint32_t LocatePayload(rtl::TStream& exeFile) {
  unsigned char count[2];
  ReadHeaderField(exeFile, SectionCountOffset, count, 2);
  // A file too short to hold the magic is too short for the fields at 480 as
  // well, so reading it first changes the outcome for no PE32 image.
  unsigned char magic[2];
  ReadHeaderField(exeFile, OptionalMagicOffset, magic, 2);
  unsigned char fields[8];
  ReadHeaderField(exeFile, LastSectionFieldsOffset(rtl::LoadLE16(count), rtl::LoadLE16(magic)), fields, 8);
  const uint32_t offset = PayloadOffsetFromFields(rtl::LoadLE32(fields), rtl::LoadLE32(fields + 4));
  if (offset > exeFile.Size()) throw ECorruptFile(CorruptFileMessage);
  exeFile.Seek(offset, rtl::soFromBeginning);
  return offset;
}

uint32_t LoadPayload(const std::string& exeName, TLumoStreams& streams) {
  rtl::TFileStream exeFile(exeName, rtl::fmOpenRead | rtl::fmShareDenyNone);
  const uint32_t offset = LocatePayload(exeFile);
  streams.LoadCollection(exeFile);
  return offset;
}

}  // namespace container
