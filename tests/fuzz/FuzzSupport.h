// What every fuzz target shares: the input as a memory stream, and the rule
// that a reader answers any input with the system's own exceptions only.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "rtl/Exception.h"
#include "rtl/LittleEndian.h"
#include "rtl/Streams.h"

namespace fuzz {

inline void Fill(rtl::TMemoryStream& stream, const void* data, size_t size) {
  stream.Clear();
  if (size != 0) stream.WriteBuffer(data, static_cast<int64_t>(size));
  stream.SetPosition(0);
}

inline void Fill(rtl::TMemoryStream& stream, const std::string& bytes) { Fill(stream, bytes.data(), bytes.size()); }

inline std::string Contents(const rtl::TMemoryStream& stream, int64_t size) {
  return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(size));
}

inline std::string Contents(rtl::TMemoryStream& stream) { return Contents(stream, stream.Size()); }

// Writes bytes as the whole content of file.
inline void Put(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The whole content of file; empty when it cannot be read.
inline std::string Get(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh directory for one fuzzing process, on a memory file system where
// there is one; removed with its contents when the process ends normally.
class TScratchDirectory {
 public:
  explicit TScratchDirectory(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / (name + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    Path = pattern;
  }
  ~TScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
  TScratchDirectory(const TScratchDirectory&) = delete;
  TScratchDirectory& operator=(const TScratchDirectory&) = delete;

  std::filesystem::path Path;
};

// The pixel count the headers of a bitmap file at data declare (width times
// height, from the core or the longer information header), or 0 when the
// bytes end before those fields.
inline uint64_t DeclaredPixels(const uint8_t* data, size_t size) {
  if (size < 26) return 0;
  const uint32_t headerSize = rtl::LoadLE32(data + 14);
  if (headerSize == 12) return uint64_t{rtl::LoadLE16(data + 18)} * rtl::LoadLE16(data + 20);
  const int64_t height = static_cast<int32_t>(rtl::LoadLE32(data + 22));
  return uint64_t{rtl::LoadLE32(data + 18)} * static_cast<uint64_t>(height < 0 ? -height : height);
}

// Pictures above this are skipped: the loader takes them as it takes smaller
// ones, only more slowly, and the fuzzer would spend its time filling memory.
inline constexpr uint64_t MaxFuzzedPixels = uint64_t{1} << 20;

// Stops the run with a message; libFuzzer keeps the input that led here.
[[noreturn]] inline void Fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(condition) \
  do {                        \
    if (!(condition)) ::fuzz::Fail(__FILE__, __LINE__, #condition); \
  } while (0)
