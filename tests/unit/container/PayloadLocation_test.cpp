#include "container/PayloadLocation.h"

#include <gtest/gtest.h>

#include <string>

#include "pack/ContainerWriter.h"
#include "rtl/LittleEndian.h"
#include "unit/TempDir.h"

namespace {

using container::ECorruptFile;

// An image of the layout the start-up expects, only as far as the fields it
// reads: "MZ", the PE signature at 0x100, the section count at 262, the
// optional header's magic at 280 and the last section-table entry's
// SizeOfRawData and PointerToRawData (16 bytes further on in PE32+).
std::string Image(uint16_t sections, uint32_t sizeOfRawData, uint32_t pointerToRawData, size_t imageSize,
                  uint16_t magic = 0x10B) {
  std::string image(imageSize, '\0');
  image[0] = 'M', image[1] = 'Z';
  image.replace(0x100, 4, std::string("PE\0\0", 4));
  rtl::StoreLE16(&image[262], sections);
  rtl::StoreLE16(&image[280], magic);
  const size_t fields = (magic == 0x20B ? 496 : 480) + 40 * size_t{sections};
  rtl::StoreLE32(&image[fields], sizeOfRawData);
  rtl::StoreLE32(&image[fields + 4], pointerToRawData);
  return image;
}

std::string Container() {
  rtl::TMemoryStream s;
  pack::WriteContainer(s, {{"HEAD", "skin"}, {"DATA", "script"}}, {});
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

void Fill(rtl::TMemoryStream& stream, const std::string& bytes) {
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing leaves the position at the end, so it is moved back for the reader.
  stream.SetPosition(0);
}

TEST(PayloadLocation, OffsetFollowsTheLastSectionsRawData) {
  EXPECT_EQ(container::LastSectionFieldsOffset(8, 0x10B), 800u);
  EXPECT_EQ(container::LastSectionFieldsOffset(0, 0x10B), 480u);
  EXPECT_EQ(container::LastSectionFieldsOffset(65535, 0x10B), 480u + 40u * 65535u);
  // Only the PE32+ magic moves the fields; any other value reads as PE32.
  EXPECT_EQ(container::LastSectionFieldsOffset(0, 0), 480u);
  EXPECT_EQ(container::LastSectionFieldsOffset(8, 0x20B), 816u);
  EXPECT_EQ(container::PayloadOffsetFromFields(0x6000, 0x5A800), 0x60800u);
  EXPECT_EQ(container::PayloadOffsetFromFields(0xFFFFFFF0u, 0x20), 0x10u);  // a 32-bit sum
}

TEST(PayloadLocation, LocatesAndLoadsFromASyntheticImage) {
  testing_support::TTempDir dir;
  // 0x6000 + 0x5A800 is 0x60800, exactly the image's length, so the container starts right where
  // the sum points.
  dir.Put("setup.exe", Image(8, 0x6000, 0x5A800, 0x60800) + Container());
  container::TLumoStreams fs;
  EXPECT_EQ(container::LoadPayload(dir.Name("setup.exe"), fs), 0x60800u);
  rtl::TMemoryStream head;
  fs.ExtractEntry("HEAD", head);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(head.Memory()), 4), "skin");
}

TEST(PayloadLocation, SectionCountZeroReadsAt480And484) {
  rtl::TMemoryStream file;
  Fill(file, Image(0, 0x100, 0x200, 0x400));
  EXPECT_EQ(container::LocatePayload(file), 0x300u);
  EXPECT_EQ(file.Position(), 0x300);
}

TEST(PayloadLocation, Pe32PlusImageReadsItsFields16BytesFurther) {
  // Misleading PE32 fields at 480 + 40n: reading them gives 0x100.
  std::string image = Image(6, 0x1E00, 0x4A200, 0x4C000, 0x20B);
  rtl::StoreLE32(&image[480 + 40 * 6], 0x80);
  rtl::StoreLE32(&image[484 + 40 * 6], 0x80);
  rtl::TMemoryStream file;
  Fill(file, image + Container());
  EXPECT_EQ(container::LocatePayload(file), 0x4C000u);
}

TEST(PayloadLocation, UnreadableFieldsOrOffsetPastTheEndAreDamage) {
  const std::string image = Image(8, 0x6000, 0x5A800, 0x60800);
  struct TCase {
    const char* what;
    std::string bytes;
  };
  // Each cut leaves out one thing: 263 bytes hold half of the count at 262, and 807 bytes hold
  // three of the four pointer bytes at 804.
  const TCase cases[] = {
      {"empty file", ""},
      {"section count cut short", image.substr(0, 263)},
      {"fields beyond the file", image.substr(0, 700)},
      {"PointerToRawData cut short", image.substr(0, 807)},
      {"offset one past the end", image.substr(0, 0x607FF)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rtl::TMemoryStream file;
    Fill(file, c.bytes);
    EXPECT_THROW(container::LocatePayload(file), ECorruptFile);
  }
  // The largest section count points 2.6 MB in, far past a small file.
  std::string huge = image.substr(0, 0x1000);
  rtl::StoreLE16(&huge[262], 0xFFFF);
  rtl::TMemoryStream file;
  Fill(file, huge);
  EXPECT_THROW(container::LocatePayload(file), ECorruptFile);
}

TEST(PayloadLocation, ImageWithoutPayloadIsDamagedAndMissingFileCannotOpen) {
  testing_support::TTempDir dir;
  // The offset equals the file's size here, so no container bytes are left to load.
  dir.Put("stub.exe", Image(8, 0x6000, 0x5A800, 0x60800));
  container::TLumoStreams fs;
  EXPECT_THROW(container::LoadPayload(dir.Name("stub.exe"), fs), ECorruptFile);
  EXPECT_THROW(container::LoadPayload(dir.Name("missing.exe"), fs), rtl::EFOpenError);
}

}  // namespace
