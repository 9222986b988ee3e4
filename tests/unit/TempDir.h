// A fresh directory under the system's temporary directory for one test, with
// small helpers to make and read files there; removed with its contents afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "host/FileSystem.h"

namespace testing_support {

class TTempDir {
 public:
  TTempDir() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
      Root = base / ("zaplata-" + std::to_string(random()) + std::to_string(random()));
      if (std::filesystem::create_directory(Root)) break;
    }
  }
  ~TTempDir() {
    std::error_code ignored;
    // Read-only files would refuse removal on Windows.
    for (auto it = std::filesystem::recursive_directory_iterator(Root, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(Root, ignored);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  // A path below the root; relative uses '/' and is made native.
  std::filesystem::path Path(const std::string& relative) const {
    return Root / std::filesystem::path(relative).make_preferred();
  }
  // The name the file routines take for that path.
  std::string Name(const std::string& relative) const { return Path(relative).string(); }

  void Put(const std::string& relative, const std::string& bytes) const {
    std::ofstream out(Path(relative), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string Get(const std::string& relative) const {
    std::ifstream in(Path(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& relative) const { return std::filesystem::exists(Path(relative)); }
  void MakeReadOnly(const std::string& relative) const {
    std::filesystem::permissions(Path(relative),
                                 std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
  }

  // False where the host lets a writer open a read-only file (Wine run as
  // root maps the attribute onto permission bits that root ignores).
  bool ReadOnlyHolds() const {
    Put(".probe", "");
    MakeReadOnly(".probe");
    host::FileHandle handle = host::InvalidFile;
    const bool holds = host::OpenFile(Path(".probe").string(), host::TAccess::Write, host::TShare::ReadWrite,
                                      host::TDisposition::OpenExisting, handle) != 0;
    if (!holds) host::CloseFile(handle);
    std::filesystem::permissions(Path(".probe"), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    std::filesystem::remove(Path(".probe"));
    return holds;
  }

  std::filesystem::path Root;
};

// Bytes that differ from their neighbours, so a shifted range shows.
inline std::string Pattern(size_t size, unsigned seed = 1) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
  return s;
}

}  // namespace testing_support
