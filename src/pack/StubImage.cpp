#include "pack/StubImage.h"

#include "rtl/LittleEndian.h"

namespace pack {

namespace {

constexpr uint32_t PeOffset = 0x100;
constexpr uint32_t OptionalHeader = PeOffset + 24;
constexpr uint32_t SectionEntry = 40;

// The two image layouts a stub may have. The shipped installer is PE32; the
// PE32+ build exists so that the installer can be tested where only 64-bit
// Windows programs run. The optional header of PE32+ is 16 bytes longer (its
// addresses are 64-bit), which moves the data directories and the section table.
struct TLayout {
  uint16_t Magic;
  uint16_t Machine;
  const char* MachineProblem;
  uint32_t OptionalHeaderSize;
  const char* SizeProblem;
  uint32_t DataDirectories;  // offset within the optional header
};
constexpr TLayout Pe32{0x10B, 0x14C, "not an i386 image", 0xE0, "the optional header is not 0xE0 bytes long", 96};
constexpr TLayout Pe32Plus{0x20B, 0x8664, "not an x86-64 image", 0xF0, "the optional header is not 0xF0 bytes long",
                           112};

std::string Hex(uint32_t v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), digits[v & 15]);
    v >>= 4;
  } while (v);
  return "0x" + out;
}

}  // namespace

std::string StubLayoutProblem(const std::vector<uint8_t>& image) {
  const auto u16 = [&](uint32_t at) { return rtl::LoadLE16(&image[at]); };
  const auto u32 = [&](uint32_t at) { return rtl::LoadLE32(&image[at]); };
  if (image.size() < OptionalHeader + Pe32.OptionalHeaderSize || image[0] != 'M' || image[1] != 'Z')
    return "not a Windows executable";
  if (u32(0x3C) != PeOffset) return "e_lfanew is " + Hex(u32(0x3C)) + ", not 0x100";
  if (u32(PeOffset) != 0x00004550) return "no PE signature at 0x100";
  const TLayout& layout = u16(OptionalHeader) == Pe32Plus.Magic ? Pe32Plus : Pe32;
  const uint32_t sectionTable = OptionalHeader + layout.OptionalHeaderSize;
  if (image.size() < sectionTable) return "not a Windows executable";
  if (u16(PeOffset + 4) != layout.Machine) return layout.MachineProblem;
  if (u16(PeOffset + 20) != layout.OptionalHeaderSize) return layout.SizeProblem;
  if (u16(OptionalHeader) != layout.Magic) return "not a PE32 image";
  if (u32(PeOffset + 12) != 0 || u32(PeOffset + 16) != 0) return "the image has a symbol table";
  const uint32_t debugDirectory = OptionalHeader + layout.DataDirectories + 6 * 8;
  if (u32(debugDirectory) != 0 || u32(debugDirectory + 4) != 0) return "the image has a debug directory";
  const uint32_t count = u16(PeOffset + 6);
  if (count == 0) return "the image has no sections";
  if (uint64_t(sectionTable) + uint64_t(count) * SectionEntry > image.size()) return "the section table is cut short";

  uint64_t lastEnd = 0, maxEnd = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t entry = sectionTable + i * SectionEntry;
    if (image[entry] == '/' || std::string(reinterpret_cast<const char*>(&image[entry]), 6) == ".debug")
      return "the image has a debug section";
    const uint32_t size = u32(entry + 16), pointer = u32(entry + 20);
    const uint64_t end = uint64_t(pointer) + size;
    if (size != 0 && end > maxEnd) maxEnd = end;
    if (i + 1 == count) lastEnd = end;
  }
  if (maxEnd != lastEnd) return "the section whose data ends last is not last in the section table";
  if (lastEnd > image.size()) return "the last section's data is cut short";
  if (lastEnd < image.size())
    return std::to_string(image.size() - lastEnd) + " bytes follow the last section's data";
  return {};
}

}  // namespace pack
