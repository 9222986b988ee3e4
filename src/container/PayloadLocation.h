// Where the payload begins in an installer: right after the raw data of the
// last entry of the image's section table, found through fixed header offsets
// (section count at 262, the last entry's SizeOfRawData and PointerToRawData).
// The 64-bit test build of the installer is a PE32+ image, whose section table
// lies 16 bytes further on; its optional header's magic tells it apart.
#pragma once

#include <cstdint>
#include <string>

#include "container/StreamCollection.h"
#include "rtl/Streams.h"

namespace container {

// File offset of the section count (NumberOfSections, PE signature at 0x100).
inline constexpr uint32_t SectionCountOffset = 262;

// File offset of the optional header's magic, and its value in a PE32+ image.
inline constexpr uint32_t OptionalMagicOffset = 280;
inline constexpr uint16_t Pe32PlusMagic = 0x20B;

// File offset of SizeOfRawData in the last of sectionCount section-table
// entries (480 + 40n, 32-bit; 496 + 40n when optionalMagic is Pe32PlusMagic);
// PointerToRawData follows it.
uint32_t LastSectionFieldsOffset(uint16_t sectionCount, uint16_t optionalMagic);

// The first byte after the last section's raw data: the 32-bit sum of its two fields.
uint32_t PayloadOffsetFromFields(uint32_t sizeOfRawData, uint32_t pointerToRawData);

// Reads the header fields from exeFile, seeks it to the payload offset and
// returns that offset. Raises ECorruptFile "File is corrupt." when a field
// cannot be read in full or the offset lies past the end of the file. The
// start-up calls this and LoadCollection under one guard, after opening the
// file outside it.
uint32_t LocatePayload(rtl::TStream& exeFile);

// Opens exeName for reading with others free to read and write (mode 0x40),
// locates the payload and loads it into streams; returns the payload offset.
// Raises EFOpenError when the file cannot be opened, and what LocatePayload and
// LoadCollection raise.
uint32_t LoadPayload(const std::string& exeName, TLumoStreams& streams);

}  // namespace container
