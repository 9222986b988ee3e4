// The files of the old and new trees as the script builder sees them: the
// script's name for each, where it lies and its size, and reading them.
#pragma once

#include <climits>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pack::build {

namespace fs = std::filesystem;
using TBytes = std::vector<unsigned char>;

constexpr int64_t MaxField = INT32_MAX;  // sizes, offsets and lengths are signed 32-bit

// Frees a vector's buffer (assigning {} would keep it).
template <typename T>
void Release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

// A path as the messages show it: UTF-8 with '/'.
std::string Display(const fs::path& relative);
// What names that Windows takes for one have in common.
std::string CaseKey(std::string_view win1250);

struct TTreeFile {
  std::string Name;  // the script's name
  std::string Display;
  fs::path Path;
  int64_t Size;
};

struct TTree {
  std::map<std::string, TTreeFile> Files;         // by case key, so in script order
  std::map<std::string, std::string> Directories; // case key of "\dir" -> display
  std::set<std::string> Occupied;                 // case keys of directories holding a file
};

// Every file and directory under root, by case key; raises EBuildError for a
// tree the script cannot carry (names differing only in case, links to
// directories, anything neither file nor directory). which names the tree in messages.
TTree WalkTree(const fs::path& root, const char* which);
// Raises EBuildError for a file too large for the script's 32-bit fields.
void CheckFits(const TTreeFile& file, const char* which);
// The whole file into to (file.Size bytes); raises when it reads otherwise.
void ReadInto(const TTreeFile& file, unsigned char* to);
// length bytes of the file from offset.
TBytes ReadSpan(const TTreeFile& file, int64_t offset, int64_t length);

}  // namespace pack::build
