// A minimal PE32 (or PE32+) image for tests: headers laid out as the
// installer's start-up needs them (signature at 0x100, a 0xE0-byte optional
// header, or 0xF0 bytes for PE32+), large-address-aware, and a few sections of
// raw data; fields can be bent afterwards to break one rule.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testing_support {

enum class TPeKind { Pe32, Pe32Plus };

struct TPeSection {
  std::string Name;
  uint32_t RawSize;  // 0: no raw data (like .bss)
};

inline std::vector<uint8_t> MinimalPeImage(const std::vector<TPeSection>& sections = {{".text", 0x400},
                                                                                      {".rdata", 0x200},
                                                                                      {".bss", 0},
                                                                                      {".rsrc", 0x200}},
                                          TPeKind kind = TPeKind::Pe32) {
  const bool plus = kind == TPeKind::Pe32Plus;
  const uint32_t pe = 0x100, headers = 0x400, optionalSize = plus ? 0xF0 : 0xE0;
  uint32_t size = headers;
  for (const auto& s : sections) size += s.RawSize;
  std::vector<uint8_t> image(size, 0);
  auto put16 = [&](uint32_t at, uint16_t v) { std::memcpy(&image[at], &v, 2); };
  auto put32 = [&](uint32_t at, uint32_t v) { std::memcpy(&image[at], &v, 4); };
  image[0] = 'M', image[1] = 'Z';
  put32(0x3C, pe);
  std::memcpy(&image[pe], "PE\0\0", 4);
  put16(pe + 4, plus ? 0x8664 : 0x14C);
  put16(pe + 6, uint16_t(sections.size()));
  put16(pe + 20, uint16_t(optionalSize));
  put16(pe + 22, plus ? 0x0022 : 0x0122);  // executable, large-address-aware (and 32-bit machine)
  put16(pe + 24, plus ? 0x20B : 0x10B);
  put32(pe + 24 + 32, 0x1000);  // section alignment
  put32(pe + 24 + 36, 0x200);   // file alignment
  put32(pe + 24 + 60, headers);
  put32(pe + 24 + (plus ? 108 : 92), 16);  // data directories
  uint32_t raw = headers, rva = 0x1000;
  for (size_t i = 0; i < sections.size(); ++i) {
    const uint32_t entry = pe + 24 + optionalSize + uint32_t(i) * 40;
    std::memcpy(&image[entry], sections[i].Name.data(), std::min<size_t>(8, sections[i].Name.size()));
    put32(entry + 8, sections[i].RawSize ? sections[i].RawSize : 0x100);
    put32(entry + 12, rva);
    put32(entry + 16, sections[i].RawSize);
    put32(entry + 20, sections[i].RawSize ? raw : 0);
    for (uint32_t b = 0; b < sections[i].RawSize; ++b) image[raw + b] = uint8_t(i + 1);
    raw += sections[i].RawSize;
    rva += 0x1000;
  }
  return image;
}

// The least an installer's start-up reads: "MZ", the PE signature at 0x100,
// two sections, the last one's raw data at 0x200 and 0x200 bytes long, so the
// payload that follows begins at 0x400. For the shell's tests and fuzz target.
inline std::string StartUpImage() {
  std::string image(0x400, '\0');
  auto put32 = [&](uint32_t at, uint32_t v) { std::memcpy(&image[at], &v, 4); };
  image[0] = 'M', image[1] = 'Z';
  std::memcpy(&image[0x100], "PE\0\0", 4);
  image[262] = 2;  // the number of sections, low byte
  put32(480 + 40 * 2, 0x200);
  put32(484 + 40 * 2, 0x200);
  return image;
}

}  // namespace testing_support
