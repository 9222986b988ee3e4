// TBitmap::LoadFromStream on arbitrary bytes, and on bitmaps of every layout
// the writer makes. A load must consume exactly the bytes the headers describe
// (14, the information header, the masks after a 40-byte header, the colour
// table, then the pixels as far as they go), and a failed load must leave the
// picture as it was. Written bitmaps must come back with their own colours.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "image/Bitmap.h"
#include "pack/BitmapWriter.h"
#include "rtl/LittleEndian.h"
#include "FuzzSupport.h"

namespace {

// The bytes a bitmap the loader accepted takes from a stream of `size` bytes.
uint64_t DescribedSize(const uint8_t* data, size_t size) {
  auto field32 = [&](size_t at) { return at + 4 <= size ? rtl::LoadLE32(data + at) : 0u; };
  auto field16 = [&](size_t at) { return at + 2 <= size ? rtl::LoadLE16(data + at) : 0u; };
  const uint32_t headerSize = field32(14);
  uint64_t consumed = 14;
  uint32_t bits, coloursUsed = 0, compression = 0, imageSize = 0;
  uint64_t width, height;
  const bool core = headerSize == 12;
  if (core) {
    consumed += 12;
    width = field16(18);
    height = field16(20);
    bits = field16(24);
  } else {
    consumed += headerSize;
    // Fields beyond a short header count as zero.
    auto infoField = [&](uint32_t at) { return at + 4 <= headerSize ? field32(14 + at) : 0u; };
    width = infoField(4);
    height = static_cast<uint64_t>(std::llabs(static_cast<int32_t>(infoField(8))));
    bits = field16(28);
    compression = infoField(16);
    imageSize = infoField(20);
    coloursUsed = infoField(32);
  }
  if (headerSize == 40 && (bits == 16 || bits == 32) && compression == 3) consumed += 12;
  uint64_t tableEntries = coloursUsed;
  if (tableEntries == 0 && bits <= 8) tableEntries = uint64_t{1} << bits;
  consumed += tableEntries * (core ? 3 : 4);
  const uint64_t rowSize = (width * bits + 31) / 32 * 4;
  const uint64_t pixels = imageSize != 0 ? imageSize : rowSize * height;
  return consumed + std::min<uint64_t>(pixels, size - std::min<uint64_t>(size, consumed));
}

void ArbitraryBytes(const uint8_t* data, size_t size) {
  if (fuzz::DeclaredPixels(data, size) > fuzz::MaxFuzzedPixels) return;
  image::TBitmap bitmap;
  bitmap.Assign(2, 1, {0x123456, 0x654321});
  rtl::TMemoryStream stream;
  fuzz::Fill(stream, data, size);
  try {
    bitmap.LoadFromStream(stream);
  } catch (const rtl::Exception&) {
    FUZZ_CHECK(bitmap.Width() == 2 && bitmap.Height() == 1);
    FUZZ_CHECK(bitmap.Pixels() == std::vector<uint32_t>({0x123456, 0x654321}));
    return;
  }
  FUZZ_CHECK(bitmap.Width() >= 0 && bitmap.Height() >= 0);
  FUZZ_CHECK(bitmap.Pixels().size() == size_t(bitmap.Width()) * size_t(bitmap.Height()));
  if (size == 0) {
    FUZZ_CHECK(bitmap.Empty());
    return;
  }
  FUZZ_CHECK(static_cast<uint64_t>(stream.Position()) == DescribedSize(data, size));
}

// One colour channel as the writer cuts it to `bits` and the loader widens it back.
uint32_t Channel(uint32_t value, int bits) {
  if (bits >= 8) return value;
  const uint32_t cut = value >> (8 - bits);
  return cut * 255u / ((1u << bits) - 1);
}

struct TMasks {
  uint32_t Red, Green, Blue;
  int RedBits, GreenBits, BlueBits;
};

void WrittenBitmap(FuzzedDataProvider& input) {
  static const uint16_t Depths[] = {1, 4, 8, 16, 24, 32};
  static const uint32_t Headers[] = {12, 16, 40, 52, 56, 108, 124};
  static const TMasks Masks16[] = {{0xF800, 0x07E0, 0x001F, 5, 6, 5}, {0x7C00, 0x03E0, 0x001F, 5, 5, 5},
                                   {0x0F00, 0x00F0, 0x000F, 4, 4, 4}};
  static const TMasks Masks32[] = {{0xFF0000, 0xFF00, 0xFF, 8, 8, 8}, {0xFF, 0xFF00, 0xFF0000, 8, 8, 8},
                                   {0x3FF00000, 0xFFC00, 0x3FF, 10, 10, 10}};
  const int32_t width = input.ConsumeIntegralInRange<int32_t>(1, 48);
  const int32_t height = input.ConsumeIntegralInRange<int32_t>(1, 48);
  pack::TBitmapFormat format;
  format.BitsPerPixel = input.PickValueInArray(Depths);
  format.HeaderSize = input.PickValueInArray(Headers);
  format.TopDown = input.ConsumeBool();
  format.WriteImageSize = input.ConsumeBool();
  const bool indexed = format.BitsPerPixel <= 8;
  TMasks masks = format.BitsPerPixel == 16 ? Masks16[1] : Masks32[0];
  if (!indexed && format.BitsPerPixel != 24 && input.ConsumeBool()) {
    format.BitFields = true;
    masks = format.BitsPerPixel == 16 ? input.PickValueInArray(Masks16) : input.PickValueInArray(Masks32);
    format.RedMask = masks.Red, format.GreenMask = masks.Green, format.BlueMask = masks.Blue;
  }
  if (format.BitsPerPixel == 24) masks = Masks32[0];

  // Palette depths draw from as many colours as their table holds.
  std::vector<uint32_t> colours;
  const size_t colourCount = indexed ? input.ConsumeIntegralInRange<size_t>(1, size_t{1} << format.BitsPerPixel) : 0;
  for (size_t i = 0; i < colourCount; ++i) colours.push_back(input.ConsumeIntegral<uint32_t>() & 0xFFFFFF);
  if (indexed && format.HeaderSize >= 40 && input.ConsumeBool()) format.ColoursUsed = uint32_t(colourCount);
  pack::TCanvas canvas(width, height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t pick = input.ConsumeIntegral<uint32_t>();
      canvas.SetPixel(x, y, indexed ? colours[pick % colours.size()] : pick & 0xFFFFFF);
    }

  std::vector<uint8_t> file;
  try {
    file = pack::BitmapFile(canvas, format);
  } catch (const std::invalid_argument&) {
    return;  // a layout the writer cannot make
  }
  const size_t fileSize = file.size();
  file.insert(file.end(), {'n', 'e', 'x', 't'});
  rtl::TMemoryStream stream;
  fuzz::Fill(stream, file.data(), file.size());
  image::TBitmap bitmap;
  bitmap.LoadFromStream(stream);
  FUZZ_CHECK(static_cast<size_t>(stream.Position()) == fileSize);
  FUZZ_CHECK(bitmap.Width() == width && bitmap.Height() == height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t c = canvas.Pixel(x, y);
      const uint32_t expected = indexed ? c
                                        : Channel(c >> 16 & 0xFF, masks.RedBits) << 16 |
                                              Channel(c >> 8 & 0xFF, masks.GreenBits) << 8 |
                                              Channel(c & 0xFF, masks.BlueBits);
      FUZZ_CHECK(bitmap.Pixel(x, y) == expected);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A leading 'W' asks for a written bitmap; every other input is a file as it stands.
  if (size > 0 && data[0] == 'W') {
    FuzzedDataProvider input(data + 1, size - 1);
    WrittenBitmap(input);
  } else {
    ArbitraryBytes(data, size);
  }
  return 0;
}
