#include "image/Bitmap.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "rtl/LittleEndian.h"

namespace ui {

namespace {

constexpr uint32_t BiRgb = 0;
constexpr uint32_t BiBitFields = 3;
constexpr uint32_t CoreHeaderSize = 12;
constexpr uint32_t InfoHeaderSize = 40;
// The smallest longer header that still holds width, height, planes and bit count.
constexpr uint32_t ShortestInfoHeader = 16;
// Masks sit inside the header from the version-2 header (52 bytes) on.
constexpr uint32_t HeaderWithMasks = 52;
// No skin needs more; beyond it a 32-bit process runs out of room anyway.
constexpr uint64_t MaxPixelCount = uint64_t{64} << 20;

struct TInfo {
  int32_t Width = 0;
  int32_t Height = 0;
  uint16_t Planes = 0;
  uint16_t BitCount = 0;
  uint32_t Compression = BiRgb;
  uint32_t ImageSize = 0;
  uint32_t ColoursUsed = 0;
  uint32_t Masks[3] = {0, 0, 0};
  uint32_t HeaderSize = 0;
  bool Core = false;
};

int64_t Remaining(rtl::TStream& stream) { return std::max<int64_t>(0, stream.Size() - stream.Position()); }

// Reads count bytes or raises EReadError without asking for more memory than
// the stream could ever deliver.
std::vector<uint8_t> ReadExactly(rtl::TStream& stream, uint64_t count) {
  if (count > static_cast<uint64_t>(Remaining(stream))) {
    stream.Seek(0, rtl::soFromEnd);
    throw rtl::EReadError();
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  stream.ReadBuffer(bytes.data(), static_cast<int64_t>(count));
  return bytes;
}

TInfo ReadInfoHeader(rtl::TStream& stream) {
  uint8_t sizeBytes[4];
  stream.ReadBuffer(sizeBytes, 4);
  const uint32_t headerSize = rtl::LoadLE32(sizeBytes);
  TInfo info;
  info.HeaderSize = headerSize;
  if (headerSize == CoreHeaderSize) {
    const auto h = ReadExactly(stream, 8);
    info.Core = true;
    info.Width = rtl::LoadLE16(&h[0]);
    info.Height = rtl::LoadLE16(&h[2]);
    info.Planes = rtl::LoadLE16(&h[4]);
    info.BitCount = rtl::LoadLE16(&h[6]);
    return info;
  }
  if (headerSize < 4) throw EInvalidGraphic();
  const auto h = ReadExactly(stream, headerSize - 4);
  if (headerSize < ShortestInfoHeader) throw EInvalidGraphic();
  // Fields past a short header are taken as zero.
  auto field32 = [&](size_t offset) { return offset + 4 <= h.size() ? rtl::LoadLE32(&h[offset]) : 0u; };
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

void Validate(const TInfo& info) {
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
  if (info.Width < 0 || info.Height == INT32_MIN) throw EInvalidGraphic();
  const uint64_t pixels = uint64_t(uint32_t(info.Width)) * uint64_t(uint32_t(std::abs(info.Height)));
  if (pixels > MaxPixelCount) throw EInvalidGraphic();
}

// One colour channel of a bit-field pixel, widened or cut to 8 bits.
struct TChannel {
  uint32_t Mask = 0;
  int Shift = 0;
  int Bits = 0;
  explicit TChannel(uint32_t mask) : Mask(mask) {
    if (mask == 0) return;
    Shift = std::countr_zero(mask);
    Bits = std::countr_one(mask >> Shift);
  }
  uint32_t Value(uint32_t pixel) const {
    if (Bits == 0) return 0;
    const uint32_t v = (pixel >> Shift) & ((Bits >= 32) ? 0xFFFFFFFFu : ((1u << Bits) - 1));
    if (Bits >= 8) return v >> (Bits - 8);
    return v * 255u / ((1u << Bits) - 1);
  }
};

std::vector<uint32_t> ReadPalette(rtl::TStream& stream, const TInfo& info) {
  uint32_t count = info.ColoursUsed;
  if (count == 0 && info.BitCount <= 8) count = 1u << info.BitCount;
  const uint32_t entrySize = info.Core ? 3 : 4;
  const auto bytes = ReadExactly(stream, uint64_t(count) * entrySize);
  std::vector<uint32_t> palette(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = &bytes[size_t(i) * entrySize];
    palette[i] = uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0];
  }
  return palette;
}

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
  uint8_t fileHeader[14];
  const int64_t got = stream.Read(fileHeader, sizeof fileHeader);
  if (got == 0) {
    Clear();
    return;
  }
  if (got < int64_t(sizeof fileHeader)) throw rtl::EReadError();
  if (fileHeader[0] != 'B' || fileHeader[1] != 'M') throw EInvalidGraphic();

  const TInfo info = ReadInfoHeader(stream);
  Validate(info);

  uint32_t masks[3];
  if (info.Compression == BiBitFields) {
    if (info.HeaderSize == InfoHeaderSize) {
      const auto m = ReadExactly(stream, 12);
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
  const uint64_t wanted = info.ImageSize != 0 ? info.ImageSize : uint64_t(rowSize) * rows;
  const uint64_t taken = std::min<uint64_t>(wanted, static_cast<uint64_t>(Remaining(stream)));

  std::vector<uint32_t> pixels;
  std::vector<uint8_t> data;
  std::vector<uint8_t> partialRow;
  try {
    if (taken > SIZE_MAX) throw std::bad_alloc();
    data.resize(static_cast<size_t>(taken));
    pixels.resize(size_t(width) * rows);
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
    uint32_t* out = pixels.data() + size_t(topDown ? r : rows - 1 - r) * width;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t colour;
      switch (info.BitCount) {
        case 1: case 4: case 8: {
          const uint32_t bitPos = x * info.BitCount;
          const uint32_t index =
              (row[bitPos / 8] >> (8 - info.BitCount - bitPos % 8)) & ((1u << info.BitCount) - 1);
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

}  // namespace ui
