/*
 * Reads the headers of a bitmap file into one TBitmapHeader, whichever header form the file has,
 * and works out the layout that follows from them. Reading and judging are separate:
 * ReadBitmapHeader refuses only what it cannot parse, and CheckBitmapHeader must pass before the
 * dimensions are used for sizes. ColourTableEntries gives the table length on which
 * PixelArrayStart builds.
 */
#include "image/BitmapHeader.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "rtl/LittleEndian.h"

namespace image {
namespace {

constexpr size_t FileHeaderSize = 14;
// The smallest longer header that still holds width, height, planes and bit count.
constexpr uint32_t ShortestInfoHeader = 16;
// Masks sit inside the header from the version-2 header (52 bytes) on.
constexpr uint32_t HeaderWithMasks = 52;
// No skin needs more; beyond it a 32-bit process runs out of room anyway.
constexpr uint64_t MaxPixelCount = uint64_t{64} << 20;

}  // namespace

std::vector<uint8_t> ReadBitmapBytes(rtl::TStream& stream, uint64_t count) {
  // Comparing with what is left before allocating keeps a huge count from a damaged header from
  // claiming memory.
  if (count > static_cast<uint64_t>(std::max<int64_t>(0, stream.Size() - stream.Position()))) {
    stream.Seek(0, rtl::soFromEnd);
    throw rtl::EReadError();
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  stream.ReadBuffer(bytes.data(), static_cast<int64_t>(count));
  return bytes;
}

TBitmapHeader ReadBitmapHeader(rtl::TStream& stream) {
  uint8_t fileHeader[FileHeaderSize];
  if (stream.Read(fileHeader, sizeof fileHeader) < int64_t(sizeof fileHeader)) throw rtl::EReadError();
  if (fileHeader[0] != 'B' || fileHeader[1] != 'M') throw EInvalidGraphic();

  TBitmapHeader info;
  info.PixelOffset = rtl::LoadLE32(&fileHeader[10]);
  uint8_t sizeBytes[4];
  stream.ReadBuffer(sizeBytes, 4);
  const uint32_t headerSize = rtl::LoadLE32(sizeBytes);
  info.HeaderSize = headerSize;
  if (headerSize == CoreHeaderSize) {
    const auto h = ReadBitmapBytes(stream, 8);
    info.Core = true;
    // Core dimensions are unsigned 16-bit values, so such a picture can never have a negative
    // height and is always stored bottom row first.
    info.Width = rtl::LoadLE16(&h[0]);
    info.Height = rtl::LoadLE16(&h[2]);
    info.Planes = rtl::LoadLE16(&h[4]);
    info.BitCount = rtl::LoadLE16(&h[6]);
    return info;
  }
  // The size counts its own four bytes, already read; a smaller value would wrap around in the
  // subtraction below.
  if (headerSize < 4) throw EInvalidGraphic();
  const auto h = ReadBitmapBytes(stream, headerSize - 4);
  // Tested after the read, so a short header that is also cut off raises EReadError instead. From
  // here h holds at least 12 bytes, enough for the bit count at offset 10.
  if (headerSize < ShortestInfoHeader) throw EInvalidGraphic();
  // Fields past a short header are taken as zero.
  auto field32 = [&](size_t offset) { return offset + 4 <= h.size() ? rtl::LoadLE32(&h[offset]) : 0u; };
  // Offsets into h are 4 less than those in the header, whose size field is not in it.
  info.Width = static_cast<int32_t>(field32(0));
  info.Height = static_cast<int32_t>(field32(4));
  info.Planes = rtl::LoadLE16(&h[8]);
  info.BitCount = rtl::LoadLE16(&h[10]);
  info.Compression = field32(12);
  info.ImageSize = field32(16);
  info.ColoursUsed = field32(28);
  if (headerSize >= HeaderWithMasks) {
    info.Masks[0] = field32(36);
    info.Masks[1] = field32(40);
    info.Masks[2] = field32(44);
  }
  return info;
}

void CheckBitmapHeader(const TBitmapHeader& info) {
  if (info.Planes != 1) throw EInvalidGraphic();
  switch (info.BitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: throw EInvalidGraphic();
  }
  if (info.Compression == BiBitFields) {
    if (info.BitCount != 16 && info.BitCount != 32) throw EInvalidGraphic();
    if (info.HeaderSize != InfoHeaderSize && info.HeaderSize < HeaderWithMasks) throw EInvalidGraphic();
  } else if (info.Compression != BiRgb) {
    throw EInvalidGraphic();  // run-length and embedded formats are not taken
  }
  // INT32_MIN has no positive counterpart, so it must go before std::abs below. Other negative
  // heights pass and mean top row first.
  if (info.Width < 0 || info.Height == INT32_MIN) throw EInvalidGraphic();
  // Multiplied in 64 bits, so the product cannot wrap below the limit: 8192 x 8192 is exactly 64
  // Mi and still passes.
  const uint64_t pixels = uint64_t(uint32_t(info.Width)) * uint64_t(uint32_t(std::abs(info.Height)));
  if (pixels > MaxPixelCount) throw EInvalidGraphic();
}

// A stated count is taken as it is, even above 8 bits, where the table is not needed for decoding.
// Zero means the full table up to 8 bits, 256 entries at 8 bits, and none beyond.
uint32_t ColourTableEntries(const TBitmapHeader& info) {
  if (info.ColoursUsed != 0) return info.ColoursUsed;
  return info.BitCount <= 8 ? 1u << info.BitCount : 0;
}

// For 8 bits, a 40-byte header and no stated count this gives 14 + 40 + 256 * 4 = 1078. It must
// stay in step with the order in which the loader reads masks and table.
uint64_t PixelArrayStart(const TBitmapHeader& info) {
  const bool masksAfterHeader = info.Compression == BiBitFields && info.HeaderSize == InfoHeaderSize;
  return FileHeaderSize + uint64_t{info.HeaderSize} + (masksAfterHeader ? 12 : 0) +
         uint64_t{ColourTableEntries(info)} * (info.Core ? 3 : 4);
}

}  // namespace image
