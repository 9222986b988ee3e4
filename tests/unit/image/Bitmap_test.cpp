/*
 * Checks the bitmap loader by building files in memory with the packer's writer, loading them from
 * a stream and comparing the pixels with the canvas they came from. The stream position matters as
 * much as the picture: pictures are read from the middle of larger streams, so a load must stop
 * right after its own bytes. Other tests patch or shorten a well-formed file to see which fields
 * the loader heeds, what it makes of missing pixels and which error it raises. A failed load must
 * keep the picture held before it.
 */
#include "image/Bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "pack/BitmapWriter.h"
#include "rtl/LittleEndian.h"

namespace {

// A few bytes that must still be there, unread, after a bitmap.
const uint8_t Trailer[] = {0xA5, 0x5A, 0xC3};

void Fill(rtl::TMemoryStream& s, const std::vector<uint8_t>& bytes, bool trailer = true) {
  // Guarded because the data pointer of an empty vector may be null.
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  if (trailer) s.WriteBuffer(Trailer, sizeof Trailer);
  // Loading starts at the current position, so the stream is rewound after writing.
  s.SetPosition(0);
}

// A picture whose corners and diagonal differ, of odd width so that rows need padding.
pack::TCanvas TestPicture(const std::vector<uint32_t>& colours, int32_t width = 7, int32_t height = 5) {
  pack::TCanvas c(width, height);
  // Neighbours differ because the steps are 3 across and 5 down: pixel (1, 0) takes entry 3 and
  // pixel (0, 1) entry 5. The remainder makes a table of any length above zero work; with two
  // colours it gives a chessboard.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) c.SetPixel(x, y, colours[size_t(x * 3 + y * 5) % colours.size()]);
  return c;
}

// The colour expected back from a format that keeps fewer bits per channel: the top bits are kept,
// then stretched to 0..255, rounding down. With 5 bits 0x7F becomes 15, and 15 * 255 / 31 gives
// 123; with 6 bits it becomes 31 and gives 125. Channels of 8 bits or more pass unchanged.
uint32_t Quantise(uint32_t colour, const int (&bits)[3]) {
  uint32_t out = 0;
  for (int i = 0; i < 3; ++i) {
    const uint32_t v = (colour >> (16 - 8 * i)) & 0xFF;
    const uint32_t cut = bits[i] >= 8 ? v : (v >> (8 - bits[i])) * 255 / ((1u << bits[i]) - 1);
    out |= cut << (16 - 8 * i);
  }
  return out;
}

// The tables are sized for the palettes they go into: 2 colours for one bit, 16 for four bits and
// 19 for eight.
const std::vector<uint32_t> Two = {0x000000, 0xFFFFFF};
const std::vector<uint32_t> Sixteen = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080,
                                       0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF,
                                       0x00FFFF, 0xFFFFFF};
const std::vector<uint32_t> Many = {0x123456, 0xFEDCBA, 0x00FF80, 0x7F7F7F, 0xA0B0C0, 0x0A0B0C, 0xFF0000,
                                    0x00FF00, 0x0000FF, 0x010203, 0xF0E0D0, 0x8090A0, 0x112233, 0x445566,
                                    0x778899, 0xAABBCC, 0xDDEEFF, 0x102030, 0x405060};

struct TRoundTrip {
  const char* Name;
  pack::TBitmapFormat Format;
  // Points at one of the tables above, which outlive the cases.
  const std::vector<uint32_t>* Colours;
  int Bits[3];  // channel widths the format keeps
};

pack::TBitmapFormat Fmt(uint16_t bits, uint32_t header, std::function<void(pack::TBitmapFormat&)> more = {}) {
  pack::TBitmapFormat f;
  f.BitsPerPixel = bits;
  f.HeaderSize = header;
  // Runs last, so it can override whatever was set before. An empty function is skipped, as
  // calling one would throw.
  if (more) more(f);
  return f;
}

TEST(Bitmap, EveryDepthAndHeaderRoundTripsAndConsumesExactlyItsBytes) {
  auto bitFields = [](uint32_t r, uint32_t g, uint32_t b) {
    // Captures the masks by copy, because the returned function is called after bitFields has
    // returned.
    return [=](pack::TBitmapFormat& f) {
      f.BitFields = true;
      f.RedMask = r, f.GreenMask = g, f.BlueMask = b;
    };
  };
  // The last column says how much of each channel survives. Only the 16-bit formats lose anything;
  // the 10-bit fields are wider than the eight bits a pixel holds, so their colours come back
  // whole.
  const TRoundTrip cases[] = {
      {"core 1 bit", Fmt(1, 12), &Two, {8, 8, 8}},
      {"core 4 bits", Fmt(4, 12), &Sixteen, {8, 8, 8}},
      {"core 8 bits", Fmt(8, 12), &Many, {8, 8, 8}},
      {"core 24 bits", Fmt(24, 12), &Many, {8, 8, 8}},
      {"16-byte header 24 bits", Fmt(24, 16), &Many, {8, 8, 8}},
      {"info 1 bit", Fmt(1, 40), &Two, {8, 8, 8}},
      {"info 4 bits", Fmt(4, 40), &Sixteen, {8, 8, 8}},
      {"info 8 bits", Fmt(8, 40), &Many, {8, 8, 8}},
      {"info 8 bits, 19 colours used", Fmt(8, 40, [](auto& f) { f.ColoursUsed = 19; }), &Many, {8, 8, 8}},
      {"info 16 bits 5-5-5", Fmt(16, 40), &Many, {5, 5, 5}},
      {"info 16 bits 5-6-5 bit fields", Fmt(16, 40, bitFields(0xF800, 0x07E0, 0x001F)), &Many, {5, 6, 5}},
      {"info 24 bits", Fmt(24, 40), &Many, {8, 8, 8}},
      {"info 24 bits, no image size", Fmt(24, 40, [](auto& f) { f.WriteImageSize = false; }), &Many, {8, 8, 8}},
      {"info 24 bits with an optimisation palette", Fmt(24, 40, [](auto& f) { f.ColoursUsed = 5; }), &Many, {8, 8, 8}},
      {"info 32 bits", Fmt(32, 40), &Many, {8, 8, 8}},
      {"info 32 bits bit fields, blue high", Fmt(32, 40, bitFields(0x0000FF00, 0x00FF0000, 0xFF000000)), &Many,
       {8, 8, 8}},
      {"info 32 bits 10-10-10 bit fields", Fmt(32, 40, bitFields(0x3FF00000, 0x000FFC00, 0x000003FF)), &Many,
       {8, 8, 8}},
      {"top-down 24 bits", Fmt(24, 40, [](auto& f) { f.TopDown = true; }), &Many, {8, 8, 8}},
      {"top-down 4 bits", Fmt(4, 40, [](auto& f) { f.TopDown = true; }), &Sixteen, {8, 8, 8}},
      {"v2 header 16 bits bit fields", Fmt(16, 52, bitFields(0x7C00, 0x03E0, 0x001F)), &Many, {5, 5, 5}},
      {"v3 header 32 bits", Fmt(32, 56), &Many, {8, 8, 8}},
      {"v4 header 32 bits bit fields", Fmt(32, 108, bitFields(0xFF0000, 0xFF00, 0xFF)), &Many, {8, 8, 8}},
      {"v5 header 8 bits", Fmt(8, 124), &Many, {8, 8, 8}},
      {"v5 header 24 bits", Fmt(24, 124), &Many, {8, 8, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const pack::TCanvas picture = TestPicture(*c.Colours);
    const std::vector<uint8_t> file = pack::BitmapFile(picture, c.Format);
    // Checks the writer first: the size field at byte 2 must match the file, or the position check
    // below would prove little.
    ASSERT_EQ(rtl::LoadLE32(&file[2]), file.size());
    rtl::TMemoryStream s;
    Fill(s, file);
    image::TBitmap bmp;
    bmp.LoadFromStream(s);
    // The trailer follows the bitmap, so a loader that read on to the end would stop three bytes
    // too far.
    EXPECT_EQ(s.Position(), int64_t(file.size()));
    ASSERT_EQ(bmp.Width(), picture.Width());
    ASSERT_EQ(bmp.Height(), picture.Height());
    // Row 0 is the top row in both pictures, whichever order the file stores them in.
    for (int32_t y = 0; y < picture.Height(); ++y)
      for (int32_t x = 0; x < picture.Width(); ++x)
        ASSERT_EQ(bmp.Pixel(x, y), Quantise(picture.Pixel(x, y), c.Bits)) << "at " << x << "," << y;
    EXPECT_EQ(bmp.Monochrome(), c.Format.BitsPerPixel == 1);
  }
}

TEST(Bitmap, SkinSizedBitmapsConsumeTheirFileSize) {
  struct {
    int32_t Width, Height;
    // 54 header bytes plus the padded rows: 640 * 3 = 1920 needs no padding, and 1920 * 320 + 54 =
    // 614454. At width 78 a row of 234 bytes is padded to 236, and 236 * 80 + 54 = 18934.
    uint64_t Bytes;
  } const cases[] = {{640, 320, 614454}, {96, 79, 22806}, {78, 80, 18934}};
  for (const auto& c : cases) {
    pack::TCanvas picture(c.Width, c.Height, 0x336699);
    picture.DrawText(3, 3, "Abc", 0xFFFFFF, 2);
    rtl::TMemoryStream s;
    Fill(s, pack::BitmapFile(picture));
    image::TBitmap bmp;
    bmp.LoadFromStream(s);
    EXPECT_EQ(uint64_t(s.Position()), c.Bytes) << c.Width << "x" << c.Height;
    EXPECT_EQ(bmp.Pixels(), picture.Pixels());
  }
}

// The writer's default format has 14 + 40 bytes of headers and no colour table, so pixels start at
// byte 54; the offsets and sizes used below rely on that.
std::vector<uint8_t> Info24(int32_t width, int32_t height) {
  return pack::BitmapFile(TestPicture(Many, width, height));
}

TEST(Bitmap, PixelsFollowTheColourTableWhateverTheOffsetFieldSays) {
  std::vector<uint8_t> file = pack::BitmapFile(TestPicture(Sixteen), Fmt(4, 40));
  // Byte 10 holds the offset of the pixels and byte 2 the file size. Both are made wrong, and the
  // loader must go by the end of the colour table instead.
  rtl::StoreLE32(&file[10], 9999);
  rtl::StoreLE32(&file[2], 1);
  rtl::TMemoryStream s;
    Fill(s, file);
  image::TBitmap bmp;
  bmp.LoadFromStream(s);
  EXPECT_EQ(s.Position(), int64_t(file.size()));
  EXPECT_EQ(bmp.Pixel(0, 0), TestPicture(Sixteen).Pixel(0, 0));
}

TEST(Bitmap, ImageSizeFieldDecidesThePixelBytesButNeverPastTheEnd) {
  // 7 x 5 at 24 bits: rows of 24 bytes, 120 bytes of pixels.
  struct {
    const char* Name;
    uint32_t ImageSize;
    bool Trailer;
    int64_t Consumed;
  } const cases[] = {
      {"larger than the pixels", 130, true, 54 + 123},  // runs into the trailer, then stops at the end
      {"smaller than the pixels", 48, true, 54 + 48},
      {"far beyond the end", 0xFFFFFFF0, true, 54 + 123},
      {"zero: row size times height", 0, true, 54 + 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> file = Info24(7, 5);
    // Byte 34 is the image size field. With the trailer 123 bytes follow the headers, so 130 is
    // cut to 123, while 48 ends the load after two rows; the picture keeps its full sides either
    // way.
    rtl::StoreLE32(&file[34], c.ImageSize);
    rtl::TMemoryStream s;
    Fill(s, file, c.Trailer);
    image::TBitmap bmp;
    bmp.LoadFromStream(s);
    EXPECT_EQ(s.Position(), c.Consumed);
    EXPECT_EQ(bmp.Width(), 7);
    EXPECT_EQ(bmp.Height(), 5);
  }
}

// Rows are stored from the bottom up, so the bytes present fill y = 4 and y = 3 and begin y = 2;
// what is missing stays 0 and raises no error.
TEST(Bitmap, ShortPixelArrayIsTakenAsFarAsItGoes) {
  const pack::TCanvas picture = TestPicture(Many, 7, 5);
  std::vector<uint8_t> file = pack::BitmapFile(picture);
  file.resize(54 + 24 * 2 + 5);  // the two bottom rows and a bit of the third
  rtl::TMemoryStream s;
    Fill(s, file, false);
  image::TBitmap bmp;
  bmp.LoadFromStream(s);
  EXPECT_EQ(s.Position(), int64_t(file.size()));
  ASSERT_EQ(bmp.Height(), 5);
  for (int32_t x = 0; x < 7; ++x) {
    EXPECT_EQ(bmp.Pixel(x, 4), picture.Pixel(x, 4));
    EXPECT_EQ(bmp.Pixel(x, 3), picture.Pixel(x, 3));
    EXPECT_EQ(bmp.Pixel(x, 0), 0u);
  }
  EXPECT_EQ(bmp.Pixel(0, 2), picture.Pixel(0, 2));  // the first pixel of the third row is whole
  // Five bytes reach two bytes into the second pixel. Blue and green come first in the file, so
  // only red is missing.
  EXPECT_EQ(bmp.Pixel(1, 2), picture.Pixel(1, 2) & 0x0000FFFF);
}

TEST(Bitmap, NoByteLeftGivesAnEmptyPicture) {
  rtl::TMemoryStream s;
    Fill(s, {}, false);
  image::TBitmap bmp;
  // Gives the bitmap a picture first, so that the empty result must come from the load. Unlike a
  // file cut short in its headers, a stream with nothing left is no error.
  bmp.Assign(1, 1, {0x123456});
  bmp.LoadFromStream(s);
  EXPECT_TRUE(bmp.Empty());
  EXPECT_EQ(bmp.Width(), 0);
  EXPECT_EQ(bmp.Height(), 0);
  EXPECT_EQ(s.Position(), 0);
}

TEST(Bitmap, ZeroSidedBitmapsAreEmptyAndConsumedExactly) {
  for (const auto& [width, height] : {std::pair{0, 5}, std::pair{5, 0}}) {
    const std::vector<uint8_t> file = pack::BitmapFile(pack::TCanvas(width, height));
    rtl::TMemoryStream s;
    Fill(s, file);
    image::TBitmap bmp;
    bmp.LoadFromStream(s);
    EXPECT_TRUE(bmp.Empty()) << width << "x" << height;
    // No pixels follow the headers, and the trailer must stay unread here too.
    EXPECT_EQ(s.Position(), int64_t(file.size()));
  }
}

// Read stands for data that ends too early, Invalid for data that is there but cannot be accepted;
// the test maps them to the two exception types.
enum class TFailure { Read, Invalid };

struct TBad {
  const char* Name;
  // A function and not the bytes, so that a file is built only when its case runs.
  std::function<std::vector<uint8_t>()> Bytes;
  TFailure Failure;
};

// Works on its own copy, so calls can be nested to change several fields. A width of 2 writes the
// low 16 bits, anything else four bytes, and the field must lie inside the file.
std::vector<uint8_t> Patched(std::vector<uint8_t> file, size_t at, uint32_t value, int width = 4) {
  if (width == 2)
    rtl::StoreLE16(&file[at], uint16_t(value));
  else
    rtl::StoreLE32(&file[at], value);
  return file;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> file, size_t size) {
  file.resize(size);
  return file;
}

TEST(Bitmap, DamagedFilesRaiseTheLoadersErrors) {
  const auto info8 = [] { return pack::BitmapFile(TestPicture(Many), Fmt(8, 40)); };
  const auto fields16 = [] {
    return pack::BitmapFile(TestPicture(Many), Fmt(16, 40, [](auto& f) {
                              f.BitFields = true;
                              f.RedMask = 0xF800, f.GreenMask = 0x07E0, f.BlueMask = 0x1F;
                            }));
  };
  // Offsets count from the start of the file, whose own header takes 14 bytes: 14 is the size of
  // the information header, 18 and 22 the sides, 26 the planes, 28 the depth, 30 the compression
  // and 46 the colours used. The 12-byte core header has 16-bit sides at 18 and 20 and its planes
  // at 22. The lowest height is a case of its own because its negation does not fit into 32 signed
  // bits.
  const TBad cases[] = {
      {"five bytes", [] { return Cut(Info24(2, 2), 5); }, TFailure::Read},
      {"thirteen bytes", [] { return Cut(Info24(2, 2), 13); }, TFailure::Read},
      {"header size cut short", [] { return Cut(Info24(2, 2), 16); }, TFailure::Read},
      {"information header cut short", [] { return Cut(Info24(2, 2), 40); }, TFailure::Read},
      {"header size beyond the stream", [] { return Patched(Info24(2, 2), 14, 0xFFFFFFFF); }, TFailure::Read},
      {"colour masks cut short", [&] { return Cut(fields16(), 54 + 8); }, TFailure::Read},
      {"colour table cut short", [&] { return Cut(info8(), 54 + 4 * 100); }, TFailure::Read},
      {"colours used beyond the stream", [] { return Patched(Info24(2, 2), 46, 0xFFFFFFFF); }, TFailure::Read},
      {"not BM", [] { return Patched(Info24(2, 2), 0, 'B' | 'A' << 8, 2); }, TFailure::Invalid},
      {"planes 0", [] { return Patched(Info24(2, 2), 26, 0, 2); }, TFailure::Invalid},
      {"planes 2", [] { return Patched(Info24(2, 2), 26, 2, 2); }, TFailure::Invalid},
      {"core header planes 3", [] { return Patched(pack::BitmapFile(TestPicture(Many), Fmt(24, 12)), 22, 3, 2); },
       TFailure::Invalid},
      {"run-length 8 bits", [&] { return Patched(info8(), 30, 1); }, TFailure::Invalid},
      {"run-length 4 bits",
       [] { return Patched(pack::BitmapFile(TestPicture(Sixteen), Fmt(4, 40)), 30, 2); }, TFailure::Invalid},
      {"embedded PNG", [] { return Patched(Info24(2, 2), 30, 5); }, TFailure::Invalid},
      {"bit fields at 24 bits", [] { return Patched(Info24(2, 2), 30, 3); }, TFailure::Invalid},
      {"2 bits per pixel", [] { return Patched(Info24(2, 2), 28, 2, 2); }, TFailure::Invalid},
      {"0 bits per pixel", [] { return Patched(Info24(2, 2), 28, 0, 2); }, TFailure::Invalid},
      {"header size 8", [] { return Patched(Info24(2, 2), 14, 8); }, TFailure::Invalid},
      {"negative width", [] { return Patched(Info24(2, 2), 18, uint32_t(-2)); }, TFailure::Invalid},
      {"huge width and height",
       [] { return Patched(Patched(Info24(2, 2), 18, 0x7FFFFFFF), 22, 0x7FFFFFFF); }, TFailure::Invalid},
      {"lowest height", [] { return Patched(Info24(2, 2), 22, 0x80000000); }, TFailure::Invalid},
      {"core header 65535 x 65535",
       [] {
         auto f = pack::BitmapFile(TestPicture(Many), Fmt(24, 12));
         return Patched(Patched(f, 18, 0xFFFF, 2), 20, 0xFFFF, 2);
       },
       TFailure::Invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    rtl::TMemoryStream s;
    // No trailer here: its three bytes would lengthen the files that are meant to end early.
    Fill(s, c.Bytes(), false);
    image::TBitmap bmp;
    // A known picture to find again after the failure.
    bmp.Assign(1, 1, {0xABCDEF});
    try {
      bmp.LoadFromStream(s);
      ADD_FAILURE() << "no error";
    } catch (const image::EInvalidGraphic& e) {
      // Each handler checks that its exception type is the one the case expects, and the message
      // is compared exactly.
      EXPECT_EQ(c.Failure, TFailure::Invalid);
      EXPECT_STREQ(e.what(), "Bitmap image is not valid");
    } catch (const rtl::EReadError& e) {
      EXPECT_EQ(c.Failure, TFailure::Read);
      EXPECT_STREQ(e.what(), "Stream read error");
    }
    // A failed load keeps the picture it had.
    EXPECT_EQ(bmp.Width(), 1);
    EXPECT_EQ(bmp.Pixel(0, 0), 0xABCDEFu);
  }
}

TEST(Bitmap, TransparentColourIsTheBottomLeftPixelsOrWhiteForMonochrome) {
  pack::TCanvas picture(4, 3, 0x102030);
  // The bottom left of a picture three rows high. A top-down file stores that row last and a
  // bottom-up file first, so the loader must go by the picture and not by the file order.
  picture.SetPixel(0, 2, 0x00FF00);
  for (const bool topDown : {false, true}) {
    rtl::TMemoryStream s;
    Fill(s, pack::BitmapFile(picture, Fmt(24, 40, [&](auto& f) { f.TopDown = topDown; })));
    image::TBitmap bmp;
    bmp.LoadFromStream(s);
    EXPECT_EQ(bmp.TransparentColor(), 0x00FF00u) << "top-down " << topDown;
  }
  pack::TCanvas mono(4, 3, 0x000000);
  pack::TBitmapFormat format = Fmt(1, 40);
  // All pixels are black and the palette has no white, so the white expected below can come
  // neither from the corner pixel nor from the colour table.
  format.Palette = {0x000000, 0xFF0000};
  rtl::TMemoryStream s;
    Fill(s, pack::BitmapFile(mono, format));
  image::TBitmap bmp;
  bmp.LoadFromStream(s);
  EXPECT_TRUE(bmp.Monochrome());
  EXPECT_EQ(bmp.TransparentColor(), 0xFFFFFFu);
}

TEST(Bitmap, AssignChecksThePixelCount) {
  image::TBitmap bmp;
  // Three pixels cannot fill two by two.
  EXPECT_THROW(bmp.Assign(2, 2, {1, 2, 3}), image::EInvalidGraphic);
  bmp.Assign(2, 1, {1, 2});
  EXPECT_EQ(bmp.Pixel(1, 0), 2u);
  // A position outside the picture reads as 0 and does not throw.
  EXPECT_EQ(bmp.Pixel(2, 0), 0u);
  EXPECT_FALSE(bmp.Empty());
}

}  // namespace
