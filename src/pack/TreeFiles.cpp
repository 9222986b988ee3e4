#include "pack/TreeFiles.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "pack/BuildError.h"
#include "pack/BuildJobs.h"
#include "pack/ScriptFileName.h"
#include "rtl/AnsiText.h"

namespace pack::build {

std::string Display(const fs::path& relative) {
  const auto u8 = relative.generic_u8string();
  return std::string(u8.begin(), u8.end());
}

// Folds byte by byte, so the key is as long as the name and its backslashes stay in place.
std::string CaseKey(std::string_view win1250) {
  std::string key(win1250);
  for (char& c : key) c = static_cast<char>(rtl::AnsiUpperByte(static_cast<unsigned char>(c)));
  return key;
}

TTree WalkTree(const fs::path& root, const char* which) {
  std::error_code ec;
  if (!fs::is_directory(root, ec))
    throw EBuildError(std::string("the ") + which + " tree '" + Display(root) + "' is not a directory");
  TTree tree;
  std::map<std::string, std::string> seen;  // case key -> display, files and directories alike
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  // A failed step sets ec and ends the loop, so the test of ec after it is what tells an
  // unreadable tree from a finished walk.
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path relative = it->path().lexically_relative(root);
    const std::string display = Display(relative);
    const std::string name = ScriptFileName(relative);
    const std::string key = CaseKey(name);
    // One map serves files and directories, so a file "Data" clashes with a directory "DATA" too.
    if (auto [at, fresh] = seen.emplace(key, display); !fresh)
      throw EBuildError(std::string("the ") + which + " tree holds '" + at->second + "' and '" + display +
                        "', which differ only in letter case: Windows takes them for one name");
    std::error_code sec;
    // is_symlink looks at the link itself, while status below looks at its target. A link to a
    // file is thus taken as a file, and a dangling link ends in the last branch.
    const bool isLink = it->is_symlink(sec);
    const auto status = it->status(sec);  // follows links
    if (fs::is_directory(status)) {
      if (isLink)
        throw EBuildError(std::string("the ") + which + " tree's '" + display +
                          "' is a link to a directory; copy the directory in its place");
      tree.Directories.emplace(key, display);
    } else if (fs::is_regular_file(status)) {
      const auto size = fs::file_size(it->path(), sec);
      if (sec) throw EBuildError("cannot read '" + Display(it->path()) + "': " + sec.message());
      tree.Files.emplace(key, TTreeFile{name, display, it->path(), static_cast<int64_t>(size)});
      // The search starts at 1 to pass over the leading backslash: "\a\b\c.txt" marks "\a" and
      // "\a\b" as occupied.
      for (size_t slash = name.find('\\', 1); slash != std::string::npos; slash = name.find('\\', slash + 1))
        tree.Occupied.insert(CaseKey(name.substr(0, slash)));
    } else {
      throw EBuildError(std::string("the ") + which + " tree's '" + display +
                        "' is neither a file nor a directory");
    }
  }
  if (ec) throw EBuildError("cannot read the " + std::string(which) + " tree '" + Display(root) + "': " + ec.message());
  return tree;
}

void CheckFits(const TTreeFile& file, const char* which) {
  if (file.Size > MaxField)
    throw EBuildError("the " + std::string(which) + " file '" + file.Display + "' has " + std::to_string(file.Size) +
                      " bytes; a patch script can handle files of at most 2147483647 bytes");
}

void ReadInto(const TTreeFile& file, unsigned char* to) {
  auto changed = [&] { return EBuildError("cannot read '" + Display(file.Path) + "' (or it changed while being read)"); };
  // A large file is read in pieces on every core: into fresh memory, the
  // time goes mostly to mapping its pages, which one thread does at a
  // quarter of the speed of several.
  constexpr int64_t Piece = 8 << 20;
  if (file.Size < 4 * Piece) {
    std::ifstream in(file.Path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(to), static_cast<std::streamsize>(file.Size)) ||
        in.peek() != std::char_traits<char>::eof())
      throw changed();
    return;
  }
  RunJobs(static_cast<size_t>((file.Size + Piece - 1) / Piece), INT64_MAX, [](size_t) { return 0; }, [&](size_t k) {
    const int64_t at = static_cast<int64_t>(k) * Piece, length = std::min(Piece, file.Size - at);
    std::ifstream in(file.Path, std::ios::binary);
    in.seekg(at);
    if (!in.read(reinterpret_cast<char*>(to + at), static_cast<std::streamsize>(length))) throw changed();
    unsigned sum = 0;
    for (int64_t p = 0; p < length; p += 4096) sum += reinterpret_cast<volatile unsigned char*>(to + at)[p];
    (void)sum;
  });
  std::ifstream in(file.Path, std::ios::binary);
  in.seekg(file.Size);
  if (!in || in.peek() != std::char_traits<char>::eof()) throw changed();
}

// A failed open or seek leaves the stream in a failed state, so the read's test covers them as
// well. Bytes beyond the span are not looked at.
TBytes ReadSpan(const TTreeFile& file, int64_t offset, int64_t length) {
  TBytes data(static_cast<size_t>(length));
  std::ifstream in(file.Path, std::ios::binary);
  in.seekg(offset);
  if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(length)))
    throw EBuildError("cannot read '" + Display(file.Path) + "' (or it changed while being read)");
  return data;
}

}  // namespace pack::build
