/*
 * Decodes a bitmap from a stream into one colour per pixel, top row first. LoadFromStream reads
 * strictly forward: headers, optional masks, colour table, then the pixel array, so each step
 * relies on the one before having consumed its exact bytes. Everything is built in locals and the
 * members are set last, which keeps the old picture when a step throws.
 */
#include "image/Bitmap.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "rtl/LittleEndian.h"

namespace image {

namespace {

int64_t Remaining(rtl::TStream& stream) { return std::max<int64_t>(0, stream.Size() - stream.Position()); }

// One colour channel of a bit-field pixel, widened or cut to 8 bits.
struct TChannel {
  uint32_t Mask = 0;
  int Shift = 0;
  int Bits = 0;
  // Only the lowest unbroken run of set bits counts: 0x7C00 gives Shift 10 and Bits 5. A zero mask
  // leaves Bits at 0, and Value then yields 0.
  explicit TChannel(uint32_t mask) : Mask(mask) {
    if (mask == 0) return;
    Shift = std::countr_zero(mask);
    Bits = std::countr_one(mask >> Shift);
  }
  // Wide channels lose their low bits, narrow ones are scaled so that full stays full: with 5
  // bits, 31 becomes 255 and 16 becomes 131. A 32-bit channel needs its own mask, since shifting
  // 1u by 32 is undefined.
  uint32_t Value(uint32_t pixel) const {
    if (Bits == 0) return 0;
    const uint32_t v = (pixel >> Shift) & ((Bits >= 32) ? 0xFFFFFFFFu : ((1u << Bits) - 1));
    if (Bits >= 8) return v >> (Bits - 8);
    return v * 255u / ((1u << Bits) - 1);
  }
};

// Core files store three bytes an entry, the others four with the last ignored. The table is read
// at any bit depth, because its bytes must be consumed before the pixels.
std::vector<uint32_t> ReadPalette(rtl::TStream& stream, const TBitmapHeader& info) {
  const uint32_t count = ColourTableEntries(info);
  const uint32_t entrySize = info.Core ? 3 : 4;
  const auto bytes = ReadBitmapBytes(stream, uint64_t(count) * entrySize);
  std::vector<uint32_t> palette(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = &bytes[size_t(i) * entrySize];
    palette[i] = uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0];
  }
  return palette;
}

// Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits are 72 bits, so 9 bytes become 12.
// The 64-bit product keeps a large width from overflowing before the division.
uint32_t RowSize(int32_t width, uint16_t bitCount) {
  return static_cast<uint32_t>((uint64_t(uint32_t(width)) * bitCount + 31) / 32 * 4);
}

}  // namespace

uint32_t TBitmap::Pixel(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return pixels_[size_t(y) * size_t(width_) + size_t(x)];
}

uint32_t TBitmap::TransparentColor() const {
  if (Empty()) return 0;
  if (monochrome_) return 0x00FFFFFF;
  return Pixel(0, height_ - 1);
}

void TBitmap::Assign(int32_t width, int32_t height, std::vector<uint32_t> pixels) {
  if (width < 0 || height < 0 || uint64_t(uint32_t(width)) * uint32_t(height) != pixels.size())
    throw EInvalidGraphic();
  width_ = width;
  height_ = height;
  monochrome_ = false;
  pixels_ = std::move(pixels);
}

void TBitmap::Clear() {
  width_ = height_ = 0;
  monochrome_ = false;
  pixels_.clear();
}

void TBitmap::LoadFromStream(rtl::TStream& stream) {
  if (Remaining(stream) == 0) {
    Clear();
    return;
  }
  const TBitmapHeader info = ReadBitmapHeader(stream);
  CheckBitmapHeader(info);

  uint32_t masks[3];
  if (info.Compression == BiBitFields) {
    if (info.HeaderSize == InfoHeaderSize) {
      const auto m = ReadBitmapBytes(stream, 12);
      for (int i = 0; i < 3; ++i) masks[i] = rtl::LoadLE32(&m[size_t(i) * 4]);
    } else {
      std::copy(std::begin(info.Masks), std::end(info.Masks), masks);
    }
  } else if (info.BitCount == 16) {
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else {
    masks[0] = 0x00FF0000, masks[1] = 0x0000FF00, masks[2] = 0x000000FF;
  }
  const std::vector<uint32_t> palette = ReadPalette(stream, info);

  const uint32_t rowSize = RowSize(info.Width, info.BitCount);
  const uint32_t rows = static_cast<uint32_t>(std::abs(info.Height));
  const uint32_t width = static_cast<uint32_t>(info.Width);
  // A non-zero ImageSize decides how much of the stream is consumed, even where it differs from
  // the computed size; the decoding below still steps by rowSize.
  const uint64_t wanted = info.ImageSize != 0 ? info.ImageSize : uint64_t(rowSize) * rows;
  const uint64_t taken = std::min<uint64_t>(wanted, static_cast<uint64_t>(Remaining(stream)));

  std::vector<uint32_t> pixels;
  std::vector<uint8_t> data;
  std::vector<uint8_t> partialRow;
  try {
    if (taken > SIZE_MAX) throw std::bad_alloc();
    data.resize(static_cast<size_t>(taken));
    pixels.resize(size_t(width) * rows);
    // The spare row is allocated here, inside the try, whenever at least one row will be
    // incomplete; the loop below uses it only then.
    if (data.size() < uint64_t(rowSize) * rows) partialRow.resize(rowSize);
  } catch (const std::bad_alloc&) {
    throw EInvalidGraphic();
  } catch (const std::length_error&) {
    throw EInvalidGraphic();
  }
  if (taken > 0) stream.ReadBuffer(data.data(), static_cast<int64_t>(taken));

  const TChannel red(masks[0]), green(masks[1]), blue(masks[2]);
  const bool topDown = info.Height < 0;
  for (uint32_t r = 0; width != 0 && r < rows; ++r) {
    const uint64_t rowStart = uint64_t(r) * rowSize;
    const uint8_t* row;
    if (rowStart + rowSize <= data.size()) {
      row = data.data() + rowStart;
    } else {
      // A pixel array cut short: the missing bytes read as zero.
      std::fill(partialRow.begin(), partialRow.end(), 0);
      if (rowStart < data.size()) std::copy(data.begin() + ptrdiff_t(rowStart), data.end(), partialRow.begin());
      row = partialRow.data();
    }
    // A positive height means the file starts with the bottom row: with 3 rows, file row 0 goes to
    // picture row 2.
    uint32_t* out = pixels.data() + size_t(topDown ? r : rows - 1 - r) * width;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t colour;
      switch (info.BitCount) {
        case 1: case 4: case 8: {
          const uint32_t bitPos = x * info.BitCount;
          // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 gives bitPos 12, so byte
          // 1 shifted by 0, its low half.
          const uint32_t index =
              (row[bitPos / 8] >> (8 - info.BitCount - bitPos % 8)) & ((1u << info.BitCount) - 1);
          // A table may hold fewer entries than the bit depth can address; an index past its end
          // becomes black.
          colour = index < palette.size() ? palette[index] : 0;
          break;
        }
        case 24:
          colour = uint32_t(row[x * 3 + 2]) << 16 | uint32_t(row[x * 3 + 1]) << 8 | row[x * 3];
          break;
        default: {
          const uint32_t value = info.BitCount == 16 ? rtl::LoadLE16(&row[x * 2]) : rtl::LoadLE32(&row[x * 4]);
          colour = red.Value(value) << 16 | green.Value(value) << 8 | blue.Value(value);
          break;
        }
      }
      out[x] = colour;
    }
  }

  width_ = info.Width;
  height_ = static_cast<int32_t>(rows);
  monochrome_ = info.BitCount == 1;
  pixels_ = std::move(pixels);
}

}  // namespace image
