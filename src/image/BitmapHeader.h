// The headers of a Windows bitmap file: the 14-byte file header, then the core
// (12-byte) or information header (16 bytes or more). Parsed here once, for the
// bitmap reader and for the packer's check of the bitmaps it stores.
#pragma once

#include <cstdint>
#include <vector>

#include "rtl/Exception.h"
#include "rtl/Streams.h"

namespace image {

// A bitmap file the loader cannot take: "Bitmap image is not valid".
class EInvalidGraphic : public rtl::Exception {
 public:
  EInvalidGraphic() : rtl::Exception("Bitmap image is not valid") {}
};

inline constexpr uint32_t BiRgb = 0;
inline constexpr uint32_t BiBitFields = 3;
inline constexpr uint32_t CoreHeaderSize = 12;
inline constexpr uint32_t InfoHeaderSize = 40;

// The fields of both headers the reader uses; fields past a short information
// header, and those the core header lacks, are 0.
struct TBitmapHeader {
  uint32_t PixelOffset = 0;  // where the file header says the pixels begin
  uint32_t HeaderSize = 0;   // of the core or information header
  bool Core = false;
  int32_t Width = 0;
  int32_t Height = 0;
  uint16_t Planes = 0;
  uint16_t BitCount = 0;
  uint32_t Compression = BiRgb;
  uint32_t ImageSize = 0;
  uint32_t ColoursUsed = 0;
  uint32_t Masks[3] = {0, 0, 0};  // inside the header from 52 bytes on
};

// Reads count bytes of a bitmap file at the stream's position. Raises
// rtl::EReadError when fewer are left, leaving the position at the end and
// without asking for more memory than the stream holds.
std::vector<uint8_t> ReadBitmapBytes(rtl::TStream& stream, uint64_t count);

// Reads both headers from the stream's position, leaving it right after them.
// Raises rtl::EReadError when they are cut short and EInvalidGraphic for a file
// header other than "BM" or an information header shorter than 16 bytes; the
// fields are not checked further (see CheckBitmapHeader).
TBitmapHeader ReadBitmapHeader(rtl::TStream& stream);

// Raises EInvalidGraphic unless the reader takes pictures of this header: one
// plane; 1, 4, 8, 16, 24 or 32 bits; no compression, or bit fields at 16 or 32
// bits with a 40-byte header (masks after it) or one of 52 bytes or more; a
// width not negative; at most 64 Mi pixels.
void CheckBitmapHeader(const TBitmapHeader& header);

// The number of colour-table entries the reader takes after the headers (and
// after the three masks of a 40-byte bit-field header). Never raises.
uint32_t ColourTableEntries(const TBitmapHeader& header);

// Where the reader takes the pixels to begin: right after the headers, the
// masks and the colour table, whatever PixelOffset says. Never raises.
uint64_t PixelArrayStart(const TBitmapHeader& header);

}  // namespace image
