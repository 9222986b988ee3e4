#include "pack/BitmapWriter.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "rtl/LittleEndian.h"

namespace pack {

namespace {

constexpr int32_t GlyphWidth = 5;
constexpr int32_t GlyphHeight = 7;
constexpr int32_t CellWidth = 6;

// The printable ASCII characters from ' ' to '~', five columns each, bit 0 the top row.
constexpr uint8_t Font[95][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x5F, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x07, 0x00},
    {0x14, 0x7F, 0x14, 0x7F, 0x14}, {0x24, 0x2A, 0x7F, 0x2A, 0x12}, {0x23, 0x13, 0x08, 0x64, 0x62},
    {0x36, 0x49, 0x55, 0x22, 0x50}, {0x00, 0x05, 0x03, 0x00, 0x00}, {0x00, 0x1C, 0x22, 0x41, 0x00},
    {0x00, 0x41, 0x22, 0x1C, 0x00}, {0x08, 0x2A, 0x1C, 0x2A, 0x08}, {0x08, 0x08, 0x3E, 0x08, 0x08},
    {0x00, 0x50, 0x30, 0x00, 0x00}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x60, 0x60, 0x00, 0x00},
    {0x20, 0x10, 0x08, 0x04, 0x02}, {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
    {0x42, 0x61, 0x51, 0x49, 0x46}, {0x21, 0x41, 0x45, 0x4B, 0x31}, {0x18, 0x14, 0x12, 0x7F, 0x10},
    {0x27, 0x45, 0x45, 0x45, 0x39}, {0x3C, 0x4A, 0x49, 0x49, 0x30}, {0x01, 0x71, 0x09, 0x05, 0x03},
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x29, 0x1E}, {0x00, 0x36, 0x36, 0x00, 0x00},
    {0x00, 0x56, 0x36, 0x00, 0x00}, {0x08, 0x14, 0x22, 0x41, 0x00}, {0x14, 0x14, 0x14, 0x14, 0x14},
    {0x00, 0x41, 0x22, 0x14, 0x08}, {0x02, 0x01, 0x51, 0x09, 0x06}, {0x32, 0x49, 0x79, 0x41, 0x3E},
    {0x7E, 0x11, 0x11, 0x11, 0x7E}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},
    {0x7F, 0x41, 0x41, 0x22, 0x1C}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x01, 0x01},
    {0x3E, 0x41, 0x41, 0x51, 0x32}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x41, 0x7F, 0x41, 0x00},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x04, 0x02, 0x7F}, {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x46, 0x49, 0x49, 0x49, 0x31}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x7F, 0x20, 0x18, 0x20, 0x7F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x03, 0x04, 0x78, 0x04, 0x03}, {0x61, 0x51, 0x49, 0x45, 0x43}, {0x00, 0x7F, 0x41, 0x41, 0x00},
    {0x02, 0x04, 0x08, 0x10, 0x20}, {0x00, 0x41, 0x41, 0x7F, 0x00}, {0x04, 0x02, 0x01, 0x02, 0x04},
    {0x40, 0x40, 0x40, 0x40, 0x40}, {0x00, 0x01, 0x02, 0x04, 0x00}, {0x20, 0x54, 0x54, 0x54, 0x78},
    {0x7F, 0x48, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x20}, {0x38, 0x44, 0x44, 0x48, 0x7F},
    {0x38, 0x54, 0x54, 0x54, 0x18}, {0x08, 0x7E, 0x09, 0x01, 0x02}, {0x08, 0x14, 0x54, 0x54, 0x3C},
    {0x7F, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7D, 0x40, 0x00}, {0x20, 0x40, 0x44, 0x3D, 0x00},
    {0x00, 0x7F, 0x10, 0x28, 0x44}, {0x00, 0x41, 0x7F, 0x40, 0x00}, {0x7C, 0x04, 0x18, 0x04, 0x78},
    {0x7C, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38}, {0x7C, 0x14, 0x14, 0x14, 0x08},
    {0x08, 0x14, 0x14, 0x18, 0x7C}, {0x7C, 0x08, 0x04, 0x04, 0x08}, {0x48, 0x54, 0x54, 0x54, 0x20},
    {0x04, 0x3F, 0x44, 0x40, 0x20}, {0x3C, 0x40, 0x40, 0x20, 0x7C}, {0x1C, 0x20, 0x40, 0x20, 0x1C},
    {0x3C, 0x40, 0x30, 0x40, 0x3C}, {0x44, 0x28, 0x10, 0x28, 0x44}, {0x0C, 0x50, 0x50, 0x50, 0x3C},
    {0x44, 0x64, 0x54, 0x4C, 0x44}, {0x00, 0x08, 0x36, 0x41, 0x00}, {0x00, 0x00, 0x7F, 0x00, 0x00},
    {0x00, 0x41, 0x36, 0x08, 0x00}, {0x08, 0x04, 0x08, 0x10, 0x08},
};
// Shown for a character the font lacks.
constexpr uint8_t Box[5] = {0x7F, 0x41, 0x41, 0x41, 0x7F};

uint32_t Blend(uint32_t from, uint32_t to, int64_t step, int64_t steps) {
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int64_t a = (from >> shift) & 0xFF, b = (to >> shift) & 0xFF;
    const int64_t c = steps <= 0 ? a : a + (b - a) * step / steps;
    out |= static_cast<uint32_t>(c) << shift;
  }
  return out;
}

// Packs a colour's channels into a bit-field pixel, each channel cut to its mask's width.
uint32_t PackChannels(uint32_t colour, const uint32_t (&masks)[3]) {
  uint32_t out = 0;
  for (int i = 0; i < 3; ++i) {
    const uint32_t mask = masks[i];
    if (mask == 0) continue;
    const int shift = std::countr_zero(mask);
    const int bits = std::countr_one(mask >> shift);
    uint32_t value = (colour >> (16 - 8 * i)) & 0xFF;
    value = bits >= 8 ? value << (bits - 8) : value >> (8 - bits);
    out |= (value << shift) & mask;
  }
  return out;
}

void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v) { rtl::StoreLE16(&out[at], v); }
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) { rtl::StoreLE32(&out[at], v); }

}  // namespace

TCanvas::TCanvas(int32_t width, int32_t height, uint32_t colour)
    : width_(std::max(0, width)), height_(std::max(0, height)), pixels_(size_t(width_) * size_t(height_), colour) {}

uint32_t TCanvas::Pixel(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return pixels_[size_t(y) * size_t(width_) + size_t(x)];
}

void TCanvas::SetPixel(int32_t x, int32_t y, uint32_t colour) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  pixels_[size_t(y) * size_t(width_) + size_t(x)] = colour & 0x00FFFFFF;
}

void TCanvas::Fill(uint32_t colour) { std::fill(pixels_.begin(), pixels_.end(), colour & 0x00FFFFFF); }

void TCanvas::FillRect(int32_t left, int32_t top, int32_t width, int32_t height, uint32_t colour) {
  const int32_t x0 = std::max(0, left), y0 = std::max(0, top);
  const int32_t x1 = int32_t(std::min<int64_t>(width_, int64_t(left) + width));
  const int32_t y1 = int32_t(std::min<int64_t>(height_, int64_t(top) + height));
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) pixels_[size_t(y) * size_t(width_) + size_t(x)] = colour & 0x00FFFFFF;
}

void TCanvas::FrameRect(int32_t left, int32_t top, int32_t width, int32_t height, uint32_t colour, int32_t thickness) {
  const int32_t t = std::min({thickness, width, height});
  if (t <= 0) return;
  FillRect(left, top, width, t, colour);
  FillRect(left, top + height - t, width, t, colour);
  FillRect(left, top, t, height, colour);
  FillRect(left + width - t, top, t, height, colour);
}

void TCanvas::VerticalGradient(uint32_t top, uint32_t bottom) {
  for (int32_t y = 0; y < height_; ++y) FillRect(0, y, width_, 1, Blend(top, bottom, y, height_ - 1));
}

void TCanvas::DrawText(int32_t left, int32_t top, const std::string& text, uint32_t colour, int32_t scale) {
  if (scale <= 0) return;
  int32_t x = left;
  for (const char ch : text) {
    const auto code = static_cast<unsigned char>(ch);
    const uint8_t* glyph = code >= 0x20 && code <= 0x7E ? Font[code - 0x20] : Box;
    for (int32_t col = 0; col < GlyphWidth; ++col)
      for (int32_t row = 0; row < GlyphHeight; ++row)
        if (glyph[col] >> row & 1) FillRect(x + col * scale, top + row * scale, scale, scale, colour);
    x += CellWidth * scale;
  }
}

int32_t TCanvas::TextWidth(const std::string& text, int32_t scale) {
  // The last cell's spacing column is not part of the text.
  return text.empty() ? 0 : (int32_t(text.size()) * CellWidth - 1) * scale;
}

int32_t TCanvas::TextHeight(int32_t scale) { return GlyphHeight * scale; }

uint32_t BitmapRowSize(int32_t width, uint16_t bitsPerPixel) {
  return static_cast<uint32_t>((uint64_t(uint32_t(std::max(0, width))) * bitsPerPixel + 31) / 32 * 4);
}

std::vector<uint8_t> BitmapFile(const TCanvas& picture, const TBitmapFormat& format) {
  const bool core = format.HeaderSize == 12;
  const uint16_t bits = format.BitsPerPixel;
  if (!core && format.HeaderSize < 16) throw std::invalid_argument("information header shorter than 16 bytes");
  if (format.BitFields && format.HeaderSize != 40 && format.HeaderSize < 52)
    throw std::invalid_argument("bit-field masks need a 40-byte header or one of at least 52");
  if (format.HeaderSize < 40 && (format.ColoursUsed != 0 || format.BitFields || format.Compression != 0xFFFFFFFF))
    throw std::invalid_argument("a header shorter than 40 bytes has no such fields");
  if (core && (format.TopDown || picture.Width() > 0xFFFF || picture.Height() > 0xFFFF))
    throw std::invalid_argument("the core header holds no top-down or wide picture");

  // The colour table, and for palette depths each pixel's index into it.
  const bool indexed = bits == 1 || bits == 4 || bits == 8;
  std::vector<uint32_t> palette = format.Palette;
  if (indexed && palette.empty()) {
    for (const uint32_t c : picture.Pixels())
      if (std::find(palette.begin(), palette.end(), c) == palette.end()) palette.push_back(c);
  }
  uint32_t tableSize = format.ColoursUsed;
  if (tableSize == 0 && indexed) tableSize = 1u << bits;
  if (indexed && palette.size() > tableSize && format.Palette.empty())
    throw std::invalid_argument("the picture has more colours than the colour table holds");
  palette.resize(tableSize, 0);

  const uint32_t masks[3] = {format.RedMask, format.GreenMask, format.BlueMask};
  const uint32_t rgb555[3] = {0x7C00, 0x03E0, 0x001F};
  const uint32_t compression = format.Compression != 0xFFFFFFFF ? format.Compression : format.BitFields ? 3u : 0u;
  const bool masksAfterHeader = format.BitFields && format.HeaderSize == 40;
  const uint32_t entrySize = core ? 3 : 4;
  const uint32_t rowSize = BitmapRowSize(picture.Width(), bits);
  const uint32_t rows = uint32_t(picture.Height());
  const size_t pixelOffset = 14 + format.HeaderSize + (masksAfterHeader ? 12 : 0) + size_t(tableSize) * entrySize;
  const size_t fileSize = pixelOffset + size_t(rowSize) * rows;

  std::vector<uint8_t> out(fileSize, 0);
  out[0] = 'B';
  out[1] = 'M';
  Put32(out, 2, uint32_t(fileSize));
  Put32(out, 10, uint32_t(pixelOffset));
  Put32(out, 14, format.HeaderSize);
  if (core) {
    Put16(out, 18, uint16_t(picture.Width()));
    Put16(out, 20, uint16_t(picture.Height()));
    Put16(out, 22, format.Planes);
    Put16(out, 24, bits);
  } else {
    Put32(out, 18, uint32_t(picture.Width()));
    Put32(out, 22, format.TopDown ? uint32_t(-int64_t(rows)) : rows);
    Put16(out, 26, format.Planes);
    Put16(out, 28, bits);
    if (format.HeaderSize >= 40) {
      Put32(out, 30, compression);
      Put32(out, 34, format.WriteImageSize ? rowSize * rows : 0);
      Put32(out, 38, 2835);  // 72 dots per inch
      Put32(out, 42, 2835);
      Put32(out, 46, format.ColoursUsed);
    }
    if (format.BitFields) {
      const size_t at = masksAfterHeader ? 54 : 14 + 40;
      for (int i = 0; i < 3; ++i) Put32(out, at + size_t(i) * 4, masks[i]);
    }
  }
  size_t at = 14 + format.HeaderSize + (masksAfterHeader ? 12 : 0);
  for (const uint32_t c : palette) {
    out[at] = uint8_t(c);
    out[at + 1] = uint8_t(c >> 8);
    out[at + 2] = uint8_t(c >> 16);
    at += entrySize;
  }

  for (uint32_t y = 0; y < rows; ++y) {
    const uint32_t fileRow = format.TopDown ? y : rows - 1 - y;
    uint8_t* row = out.data() + pixelOffset + size_t(fileRow) * rowSize;
    for (int32_t x = 0; x < picture.Width(); ++x) {
      const uint32_t c = picture.Pixel(x, int32_t(y));
      switch (bits) {
        case 1: case 4: case 8: {
          const auto found = std::find(palette.begin(), palette.end(), c);
          if (found == palette.end()) throw std::invalid_argument("a colour of the picture is not in the palette");
          const uint32_t index = uint32_t(found - palette.begin());
          const uint32_t bitPos = uint32_t(x) * bits;
          row[bitPos / 8] |= uint8_t(index << (8 - bits - bitPos % 8));
          break;
        }
        case 16:
          rtl::StoreLE16(&row[x * 2], uint16_t(PackChannels(c, format.BitFields ? masks : rgb555)));
          break;
        case 24:
          row[x * 3] = uint8_t(c);
          row[x * 3 + 1] = uint8_t(c >> 8);
          row[x * 3 + 2] = uint8_t(c >> 16);
          break;
        case 32:
          rtl::StoreLE32(&row[x * 4], format.BitFields ? PackChannels(c, masks) : c & 0x00FFFFFF);
          break;
        default:
          break;  // an unknown depth keeps zero pixels, for the reader's error cases
      }
    }
  }
  return out;
}

}  // namespace pack
