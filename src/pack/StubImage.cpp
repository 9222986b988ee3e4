/*
 * Checks an executable image against one fixed layout and reports the first mismatch as text. The
 * header checks come first, then a walk over the section table finds where raw data ends and
 * compares that with the last entry and with the image's size.
 */
#include "pack/StubImage.h"

#include "rtl/LittleEndian.h"

namespace pack {

namespace {

constexpr uint32_t PeOffset = 0x100;
constexpr uint32_t OptionalHeaderSize = 0xE0;
// 0x100 + 4 (signature) + 20 (file header) + 0xE0 = 0x1F8.
constexpr uint32_t SectionTable = PeOffset + 4 + 20 + OptionalHeaderSize;
constexpr uint32_t SectionEntry = 40;
// Entry 6 of the data directories, 8 bytes each, behind the 96 fixed bytes of a PE32 optional
// header: 0x1A8.
constexpr uint32_t DebugDirectory = PeOffset + 24 + 96 + 6 * 8;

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
  // The two readers above do not check bounds, so the size test must stay first; the fixed header
  // reads below all end before 0x1F8.
  if (image.size() < SectionTable || image[0] != 'M' || image[1] != 'Z') return "not a Windows executable";
  if (u32(0x3C) != PeOffset) return "e_lfanew is " + Hex(u32(0x3C)) + ", not 0x100";
  if (u32(PeOffset) != 0x00004550) return "no PE signature at 0x100";
  if (u16(PeOffset + 4) != 0x14C) return "not an i386 image";
  if (u16(PeOffset + 20) != OptionalHeaderSize) return "the optional header is not 0xE0 bytes long";
  if (u16(PeOffset + 24) != 0x10B) return "not a PE32 image";
  if (u32(PeOffset + 12) != 0 || u32(PeOffset + 16) != 0) return "the image has a symbol table";
  if (u32(DebugDirectory) != 0 || u32(DebugDirectory + 4) != 0) return "the image has a debug directory";
  const uint32_t count = u16(PeOffset + 6);
  if (count == 0) return "the image has no sections";
  if (uint64_t(SectionTable) + uint64_t(count) * SectionEntry > image.size()) return "the section table is cut short";

  uint64_t lastEnd = 0, maxEnd = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t entry = SectionTable + i * SectionEntry;
    if (image[entry] == '/' || std::string(reinterpret_cast<const char*>(&image[entry]), 6) == ".debug")
      return "the image has a debug section";
    const uint32_t size = u32(entry + 16), pointer = u32(entry + 20);
    // Summed in 64 bits: 0xFFFFFF00 + 0x200 would wrap to 0x100 in 32 and pass as a small end.
    const uint64_t end = uint64_t(pointer) + size;
    // An empty section does not raise maxEnd, but an empty last entry still sets lastEnd.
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
