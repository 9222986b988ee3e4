#include "pack/StubImage.h"

#include <gtest/gtest.h>

#include <functional>

#include "unit/PeImage.h"
#include "rtl/LittleEndian.h"

namespace {

using testing_support::MinimalPeImage;
using testing_support::TPeKind;

std::vector<uint8_t> MinimalPe32PlusImage() {
  return MinimalPeImage({{".text", 0x400}, {".rdata", 0x200}, {".bss", 0}, {".rsrc", 0x200}}, TPeKind::Pe32Plus);
}

TEST(StubImage, AcceptsTheLayoutTheStartUpNeeds) {
  EXPECT_EQ(pack::StubLayoutProblem(MinimalPeImage()), "");
  EXPECT_EQ(pack::StubLayoutProblem(MinimalPeImage({{".text", 0x200}})), "");
  EXPECT_EQ(pack::StubLayoutProblem(MinimalPe32PlusImage()), "") << "the 64-bit test build";
}

TEST(StubImage, NamesTheFirstRequirementAnImageMisses) {
  const auto bent = [](std::function<void(std::vector<uint8_t>&)> change) {
    auto image = MinimalPeImage();
    change(image);
    return image;
  };
  const auto bentPlus = [](std::function<void(std::vector<uint8_t>&)> change) {
    auto image = MinimalPe32PlusImage();
    change(image);
    return image;
  };
  const auto moveHeaders = [](std::vector<uint8_t>& image) {
    // What GNU ld writes: the headers at 0x80.
    std::copy(image.begin() + 0x100, image.begin() + 0x400 - 0x80, image.begin() + 0x80);
    rtl::StoreLE32(&image[0x3C], 0x80);
  };
  struct {
    const char* Name;
    std::vector<uint8_t> Image;
    std::string Problem;
  } const cases[] = {
      {"empty file", {}, "not a Windows executable"},
      {"no MZ", bent([](auto& i) { i[0] = 'X'; }), "not a Windows executable"},
      {"headers at 0x80", bent(moveHeaders), "e_lfanew is 0x80, not 0x100"},
      {"no signature", bent([](auto& i) { i[0x101] = 'X'; }), "no PE signature at 0x100"},
      {"x86-64", bent([](auto& i) { rtl::StoreLE16(&i[0x104], 0x8664); }), "not an i386 image"},
      {"PE32+ header size", bent([](auto& i) { rtl::StoreLE16(&i[0x114], 0xF0); }),
       "the optional header is not 0xE0 bytes long"},
      {"PE32+ magic on an i386 image", bent([](auto& i) { rtl::StoreLE16(&i[0x118], 0x20B); }),
       "not an x86-64 image"},
      {"neither magic", bent([](auto& i) { rtl::StoreLE16(&i[0x118], 0x107); }), "not a PE32 image"},
      {"PE32+ with a PE32-sized header", bentPlus([](auto& i) { rtl::StoreLE16(&i[0x114], 0xE0); }),
       "the optional header is not 0xF0 bytes long"},
      {"PE32+ debug directory", bentPlus([](auto& i) { rtl::StoreLE32(&i[0x118 + 112 + 48], 0x3000); }),
       "the image has a debug directory"},
      {"PE32+ last entry does not end last",
       bentPlus([](auto& i) { rtl::StoreLE32(&i[0x208 + 3 * 40 + 20], 0x400); }),
       "the section whose data ends last is not last in the section table"},
      {"PE32+ payload already attached", bentPlus([](auto& i) { i.insert(i.end(), {0x26, 0x20}); }),
       "2 bytes follow the last section's data"},
      {"symbol table", bent([](auto& i) { rtl::StoreLE32(&i[0x10C], 0x600); }), "the image has a symbol table"},
      {"debug directory", bent([](auto& i) { rtl::StoreLE32(&i[0x118 + 96 + 48], 0x3000); }),
       "the image has a debug directory"},
      {"debug section", MinimalPeImage({{".text", 0x200}, {".debug_info", 0x200}}),
       "the image has a debug section"},
      {"long section name", MinimalPeImage({{".text", 0x200}, {"/4", 0x200}}), "the image has a debug section"},
      {"no sections", bent([](auto& i) { rtl::StoreLE16(&i[0x106], 0); }), "the image has no sections"},
      {"last entry does not end last",
       bent([](auto& i) {
         // Swap the raw-data pointers of .rdata and .rsrc.
         const uint32_t rdata = 0x1F8 + 40, rsrc = 0x1F8 + 3 * 40;
         const uint32_t a = rtl::LoadLE32(&i[rdata + 20]), b = rtl::LoadLE32(&i[rsrc + 20]);
         rtl::StoreLE32(&i[rdata + 20], b);
         rtl::StoreLE32(&i[rsrc + 20], a);
       }),
       "the section whose data ends last is not last in the section table"},
      {"section without raw data last", MinimalPeImage({{".text", 0x200}, {".bss", 0}}),
       "the section whose data ends last is not last in the section table"},
      {"payload already attached", bent([](auto& i) { i.insert(i.end(), {0x26, 0x20, 1, 2}); }),
       "4 bytes follow the last section's data"},
      {"cut short", bent([](auto& i) { i.resize(i.size() - 1); }), "the last section's data is cut short"},
  };
  for (const auto& c : cases) EXPECT_EQ(pack::StubLayoutProblem(c.Image), c.Problem) << c.Name;
}

}  // namespace
