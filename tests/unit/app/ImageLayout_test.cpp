// The built installer stub itself: its headers must let the start-up find a
// payload appended to it, and it must carry its manifest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "unit/PeImage.h"
#include "unit/TempDir.h"
#include "pack/StubImage.h"
#include "rtl/LittleEndian.h"

namespace {

constexpr uint32_t RtManifest = 24;
constexpr uint32_t RtVersion = 16;

// Run for the shipped PE32 stub (build/win32) and for the PE32+ test build
// (build/win64), which is built only where the kernel runs no 32-bit programs.
class TStub : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const char* source = std::getenv("ZAPLATA_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "ZAPLATA_SOURCE_DIR is not set";
    const std::string preset = GetParam();
    const std::filesystem::path path = std::filesystem::path(source) / "build" / preset / "zaplata.exe";
    if (!std::filesystem::exists(path)) {
      const char* ci = std::getenv("CI");
      if (preset == "win32" && ci != nullptr && std::string(ci) == "true")
        FAIL() << path << " is missing: build the win32 preset first";
      GTEST_SKIP() << path << " is not built (cmake --build --preset " << preset << ")";
    }
    std::ifstream in(path, std::ios::binary);
    Image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_GT(Image.size(), 0x400u);
  }

  uint16_t U16(uint32_t at) const { return rtl::LoadLE16(&Image.at(at + 1) - 1); }
  uint32_t U32(uint32_t at) const { return rtl::LoadLE32(&Image.at(at + 3) - 3); }
  bool Pe32Plus() const { return U16(0x118) == 0x20B; }
  uint32_t SectionTable() const { return 0x118 + U16(0x114); }
  uint32_t DataDirectories() const { return 0x118 + (Pe32Plus() ? 112 : 96); }

  // The file offset of a relative virtual address, through the section table.
  uint32_t FileOffset(uint32_t rva) const {
    for (uint32_t i = 0; i < U16(0x106); ++i) {
      const uint32_t entry = SectionTable() + i * 40;
      const uint32_t va = U32(entry + 12), size = U32(entry + 16), raw = U32(entry + 20);
      if (rva >= va && rva < va + size) return raw + (rva - va);
    }
    ADD_FAILURE() << "RVA " << rva << " lies in no section";
    return 0;
  }

  // The data entries under one resource type: id of the name level, and the bytes.
  std::vector<std::pair<uint32_t, std::string>> Resources(uint32_t type) const {
    std::vector<std::pair<uint32_t, std::string>> out;
    const uint32_t rva = U32(DataDirectories() + 2 * 8);
    if (rva == 0) return out;
    const uint32_t root = FileOffset(rva);
    auto entries = [&](uint32_t dir) {
      std::vector<std::pair<uint32_t, uint32_t>> list;  // id or name, offset
      const uint32_t count = uint32_t(U16(dir + 12)) + U16(dir + 14);
      for (uint32_t i = 0; i < count; ++i) list.emplace_back(U32(dir + 16 + i * 8), U32(dir + 20 + i * 8));
      return list;
    };
    for (const auto& [typeId, typeOffset] : entries(root)) {
      if (typeId != type || !(typeOffset & 0x80000000u)) continue;
      for (const auto& [nameId, nameOffset] : entries(root + (typeOffset & 0x7FFFFFFF))) {
        if (!(nameOffset & 0x80000000u)) continue;
        for (const auto& [lang, dataOffset] : entries(root + (nameOffset & 0x7FFFFFFF))) {
          (void)lang;
          const uint32_t data = root + dataOffset;
          const uint32_t at = FileOffset(U32(data)), size = U32(data + 4);
          out.emplace_back(nameId, std::string(Image.begin() + at, Image.begin() + at + size));
        }
      }
    }
    return out;
  }

  std::vector<uint8_t> Image;
};

TEST_P(TStub, HasTheLayoutThePayloadIsFoundWith) {
  EXPECT_EQ(pack::StubLayoutProblem(Image), "");
  EXPECT_EQ(U32(0x3C), 0x100u);
  EXPECT_EQ(U32(0x100), 0x00004550u);
  EXPECT_EQ(U16(0x114), std::string(GetParam()) == "win64" ? 0xF0 : 0xE0);
  EXPECT_EQ(U16(0x118), std::string(GetParam()) == "win64" ? 0x20B : 0x10B);
  // The start-up's own arithmetic: the fields at 480 + 40 n (496 + 40 n in
  // PE32+) point at the end of the file.
  const uint32_t n = U16(262), fields = (Pe32Plus() ? 496 : 480) + 40 * n;
  EXPECT_EQ(U32(fields) + U32(fields + 4), Image.size());
  EXPECT_EQ(U16(0x118 + 68), 2) << "not a GUI program";
}

// The post-link step (cmake/pe-layout.py) on a copy of the stub: it keeps a
// stub that meets every requirement, and removes one that lacks the
// large-address-aware flag, so the build fails rather than ship it.
TEST_P(TStub, LayoutStepRequiresTheLargeAddressAwareFlag) {
  constexpr uint32_t Characteristics = 0x100 + 22;
  constexpr uint16_t LargeAddressAware = 0x0020;
  EXPECT_NE(U16(Characteristics) & LargeAddressAware, 0) << "the built stub is not large-address-aware";

  const std::string script = std::string(std::getenv("ZAPLATA_SOURCE_DIR")) + "/cmake/pe-layout.py";
  testing_support::TTempDir dir;
  const std::string image(Image.begin(), Image.end());
  std::string cleared = image;
  const uint16_t flags = U16(Characteristics) & ~LargeAddressAware;
  cleared[Characteristics] = static_cast<char>(flags & 0xFF);
  cleared[Characteristics + 1] = static_cast<char>(flags >> 8);
  const struct {
    const char* name;
    const std::string& bytes;
    bool kept;
  } cases[] = {{"as-built.exe", image, true}, {"not-aware.exe", cleared, false}};
  for (const auto& c : cases) {
    dir.Put(c.name, c.bytes);
    const std::string command = "python3 '" + script + "' '" + dir.Name(c.name) + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status == 0, c.kept) << c.name << ": exit status " << status;
    EXPECT_EQ(dir.Exists(c.name), c.kept) << c.name;
    if (c.kept) {
      EXPECT_EQ(dir.Get(c.name), c.bytes) << c.name << ": an image already laid out is left as it is";
    }
  }
}

// The same step on small images of both layouts: the PE32 installer and the
// PE32+ test build are kept when large-address-aware and removed without it,
// as is a file that is no image at all.
TEST(LayoutStep, KeepsEitherLayoutOnlyWhenLargeAddressAware) {
  using testing_support::MinimalPeImage;
  using testing_support::TPeKind;
  constexpr uint32_t Characteristics = 0x100 + 22;
  const auto bytes = [](TPeKind kind, bool aware) {
    std::vector<uint8_t> image = MinimalPeImage({{".text", 0x400}, {".rsrc", 0x200}}, kind);
    if (!aware) image[Characteristics] &= ~0x20;
    return std::string(image.begin(), image.end());
  };
  const struct {
    const char* name;
    std::string bytes;
    bool kept;
  } cases[] = {
      {"pe32.exe", bytes(TPeKind::Pe32, true), true},
      {"pe32-not-aware.exe", bytes(TPeKind::Pe32, false), false},
      {"pe32plus.exe", bytes(TPeKind::Pe32Plus, true), true},
      {"pe32plus-not-aware.exe", bytes(TPeKind::Pe32Plus, false), false},
      {"garbage.exe", std::string(0x400, 'Z'), false},
  };
  const char* source = std::getenv("ZAPLATA_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "ZAPLATA_SOURCE_DIR is not set";
  const std::string script = std::string(source) + "/cmake/pe-layout.py";
  testing_support::TTempDir dir;
  for (const auto& c : cases) {
    dir.Put(c.name, c.bytes);
    const int status = std::system(("python3 '" + script + "' '" + dir.Name(c.name) + "' 2>/dev/null").c_str());
    EXPECT_EQ(status == 0, c.kept) << c.name << ": exit status " << status;
    EXPECT_EQ(dir.Exists(c.name), c.kept) << c.name;
    if (c.kept) {
      EXPECT_EQ(dir.Get(c.name), c.bytes) << c.name;
    }
  }
}

TEST_P(TStub, CarriesItsManifestAndVersion) {
  const auto manifests = Resources(RtManifest);
  ASSERT_EQ(manifests.size(), 1u) << "one manifest, the process one";
  EXPECT_EQ(manifests[0].first, 1u);
  const std::string& m = manifests[0].second;
  EXPECT_NE(m.find("level=\"requireAdministrator\""), std::string::npos);
  EXPECT_NE(m.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(m.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"), std::string::npos);
  // Skins are pixel-exact: the system must scale the window, not the program.
  EXPECT_EQ(m.find("dpiAwareness"), std::string::npos);
  EXPECT_EQ(m.find(">true<"), std::string::npos);
  EXPECT_EQ(m.find(">per"), std::string::npos);
  EXPECT_EQ(Resources(RtVersion).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Builds, TStub, ::testing::Values("win32", "win64"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
