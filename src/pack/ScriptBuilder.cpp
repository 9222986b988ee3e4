#include "pack/ScriptBuilder.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "pack/BuildError.h"
#include "pack/ScriptWriter.h"
#include "pack/Win1250Text.h"
#include "patch/ScriptFormat.h"
#include "rtl/AnsiText.h"

namespace pack {
namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<unsigned char>;

constexpr int64_t MaxField = INT32_MAX;  // sizes, offsets and lengths are signed 32-bit
constexpr size_t MaxNameBytes = patch::MaxFileNameLength;
using patch::BackupSuffix;

// Record sizes the choice between copying and carrying is weighed with.
constexpr int64_t CopyRecordSize = 10;    // kind, offset, length
constexpr int64_t AppendHeaderSize = 6;   // kind, length
constexpr int64_t WriteHeaderSize = 10;   // kind, offset, length

// Blocks of the old version are indexed at every BlockSize-th byte; a match
// found through one is then grown both ways, so the grid costs nothing in the
// end. A copy must save more than the records it costs.
constexpr uint32_t BlockSize = 16;
constexpr uint32_t MinCopy = 16;
constexpr uint32_t MinJump = 64;

std::string Display(const fs::path& relative) {
  const auto u8 = relative.generic_u8string();
  return std::string(u8.begin(), u8.end());
}

bool IsDeviceName(std::string_view component) {
  std::string base(component.substr(0, component.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(rtl::AnsiUpperByte(static_cast<unsigned char>(c)));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' && base[3] <= '9';
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && rtl::AnsiCompareText(text.substr(text.size() - suffix.size()), suffix) == 0;
}

std::string CaseKey(std::string_view win1250) {
  std::string key(win1250);
  for (char& c : key) c = static_cast<char>(rtl::AnsiUpperByte(static_cast<unsigned char>(c)));
  return key;
}

// ---- Records ----

// The script writer, keeping the counts the summary reports.
class TRecordWriter {
 public:
  TRecordWriter(rtl::TStream& stream, TScriptSummary& summary)
      : stream_(stream), writer_(stream), summary_(summary), start_(stream.Position() - 4) {}

  void File(const std::string& name, int64_t targetSize, bool backup) {
    writer_.File(name, static_cast<int32_t>(targetSize), backup ? patch::MakeBackupFlag : uint8_t{0});
    ++summary_.FileRecords;
    if (backup) ++summary_.BackupFiles;
  }
  void Write(uint32_t offset, const unsigned char* data, uint32_t length) {
    writer_.Write(static_cast<int32_t>(offset), Bytes(data, length));
    ++summary_.WriteRecords;
    summary_.CarriedBytes += length;
  }
  void Append(const unsigned char* data, uint32_t length) {
    writer_.Append(Bytes(data, length));
    ++summary_.AppendRecords;
    summary_.CarriedBytes += length;
  }
  void Copy(uint32_t offset, uint32_t length) {
    writer_.Copy(static_cast<int32_t>(offset), static_cast<int32_t>(length));
    ++summary_.CopyRecords;
    summary_.CopyTotal += length;
  }
  // A record that changes nothing: a script needs at least one record.
  void Nothing() { writer_.Other(-3); }

  // Fills in CopyTotal; raises when the installer's 32-bit counters cannot hold the script.
  void Finish() {
    summary_.ScriptSize = stream_.Position() - start_;
    if (summary_.CopyTotal + summary_.ScriptSize > MaxField)
      throw EBuildError("the patch is too large for the installer: a script of " + std::to_string(summary_.ScriptSize) +
                        " bytes that copies " + std::to_string(summary_.CopyTotal) +
                        " bytes passes its 32-bit progress count (2147483647)");
    writer_.Finish();
  }

 private:
  static std::string_view Bytes(const unsigned char* data, uint32_t length) {
    return {reinterpret_cast<const char*>(data), length};
  }
  rtl::TStream& stream_;
  TScriptWriter writer_;
  TScriptSummary& summary_;
  int64_t start_;
};

// ---- Matching ----

// Length of the common prefix of a and b, at most limit bytes.
size_t CommonPrefix(const unsigned char* a, const unsigned char* b, size_t limit) {
  size_t k = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; k + 8 <= limit; k += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + k, 8);
      std::memcpy(&y, b + k, 8);
      if (x != y) return k + static_cast<size_t>(std::countr_zero(x ^ y) >> 3);
    }
  }
  while (k < limit && a[k] == b[k]) ++k;
  return k;
}

// Number of zero bytes at a, at most limit.
size_t ZeroPrefix(const unsigned char* a, size_t limit) {
  size_t k = 0;
  for (; k + 8 <= limit; k += 8) {
    uint64_t x;
    std::memcpy(&x, a + k, 8);
    if (x != 0) break;
  }
  while (k < limit && a[k] == 0) ++k;
  return k;
}

// A polynomial hash over BlockSize bytes that slides by one byte in O(1).
constexpr uint32_t HashBase = 0x01000193;
constexpr uint32_t HashBaseTop = [] {
  uint32_t p = 1;
  for (uint32_t k = 1; k < BlockSize; ++k) p *= HashBase;
  return p;
}();

uint32_t HashBlock(const unsigned char* p) {
  uint32_t h = 0;
  for (uint32_t k = 0; k < BlockSize; ++k) h = h * HashBase + p[k];
  return h;
}

uint32_t Roll(uint32_t h, unsigned char out, unsigned char in) { return (h - out * HashBaseTop) * HashBase + in; }

// The aligned blocks of one buffer by hash: a head per slot and a chain from
// each block to the one before it in the same slot, latest first.
class TBlockIndex {
 public:
  TBlockIndex(const unsigned char* data, size_t size) : data_(data) {
    const size_t blocks = size / BlockSize;
    while ((size_t{1} << bits_) < blocks) ++bits_;
    head_.assign(size_t{1} << bits_, NoBlock);
    previous_.resize(blocks);
    for (size_t b = 0; b < blocks; ++b) {
      const size_t slot = Slot(HashBlock(data + b * BlockSize));
      previous_[b] = head_[slot];
      head_[slot] = static_cast<uint32_t>(b);
    }
  }

  // Calls visit(offset) for the blocks equal to the BlockSize bytes at p, whose
  // hash is h, latest first, at most MaxChain looked at, until visit returns false.
  template <typename TVisit>
  void ForEach(uint32_t h, const unsigned char* p, TVisit&& visit) const {
    int chain = 0;
    for (uint32_t b = head_[Slot(h)]; b != NoBlock && chain < MaxChain; b = previous_[b], ++chain) {
      const size_t offset = size_t{b} * BlockSize;
      if (std::memcmp(data_ + offset, p, BlockSize) == 0 && !visit(offset)) return;
    }
  }

 private:
  static constexpr uint32_t NoBlock = UINT32_MAX;
  static constexpr int MaxChain = 16;
  size_t Slot(uint32_t h) const { return bits_ == 0 ? 0 : (h * 0x9E3779B1u) >> (32 - bits_); }
  const unsigned char* data_;
  unsigned bits_ = 4;
  std::vector<uint32_t> head_;
  std::vector<uint32_t> previous_;
};

// One piece of the new version: a range of the old one, or new bytes.
struct TPiece {
  bool FromOld;
  uint32_t Offset;  // in the old version when FromOld, else in the new one
  uint32_t Length;
};

// The new version as copies from the old one and literal runs, in order.
// At each position the candidates are the continuation of the last copy and
// the old blocks of equal content; the longest match, grown both ways, wins,
// the one nearest the continuation among equals.
std::vector<TPiece> MatchBlocks(const TBytes& oldData, const TBytes& newData,
                                const std::function<void(size_t)>& scanned) {
  constexpr size_t GoodEnough = 1 << 12;  // a match this long ends the search
  std::vector<TPiece> pieces;
  const size_t n = newData.size(), m = oldData.size();
  const unsigned char* nw = newData.data();
  const unsigned char* od = oldData.data();
  size_t literalStart = 0;
  if (n >= BlockSize && m >= BlockSize) {
    const TBlockIndex index(od, m);
    int64_t shift = 0;  // old offset minus new offset of the last copy
    size_t i = 0, reported = 0;
    uint32_t h = HashBlock(nw);
    while (i + BlockSize <= n) {
      size_t bestStart = 0, bestOld = 0, bestEnd = 0;
      int64_t bestDistance = 0;
      // o: an old offset whose BlockSize bytes equal those at i.
      auto consider = [&](size_t o) {
        size_t s = i, so = o;
        while (s > literalStart && so > 0 && nw[s - 1] == od[so - 1]) --s, --so;
        const size_t e = i + BlockSize + CommonPrefix(nw + i + BlockSize, od + o + BlockSize, std::min(n - i, m - o) - BlockSize);
        const int64_t distance = std::abs(static_cast<int64_t>(o) - static_cast<int64_t>(i) - shift);
        if (e - s > bestEnd - bestStart || (e - s == bestEnd - bestStart && distance < bestDistance)) {
          bestStart = s, bestOld = so, bestEnd = e, bestDistance = distance;
        }
        return bestEnd - bestStart < GoodEnough;
      };
      const int64_t expected = static_cast<int64_t>(i) + shift;
      bool searching = true;
      if (expected >= 0 && static_cast<size_t>(expected) + BlockSize <= m &&
          std::memcmp(nw + i, od + expected, BlockSize) == 0)
        searching = consider(static_cast<size_t>(expected));
      if (searching) index.ForEach(h, nw + i, consider);
      const bool continues = static_cast<int64_t>(bestOld) - static_cast<int64_t>(bestStart) == shift;
      if (bestEnd - bestStart >= (continues ? MinCopy : MinJump)) {
        if (bestStart > literalStart)
          pieces.push_back({false, static_cast<uint32_t>(literalStart), static_cast<uint32_t>(bestStart - literalStart)});
        pieces.push_back({true, static_cast<uint32_t>(bestOld), static_cast<uint32_t>(bestEnd - bestStart)});
        shift = static_cast<int64_t>(bestOld) - static_cast<int64_t>(bestStart);
        literalStart = i = bestEnd;
        if (i + BlockSize <= n) h = HashBlock(nw + i);
        if (scanned && i - reported >= (8u << 20)) scanned(reported = i);
        continue;
      }
      if (i + BlockSize < n) h = Roll(h, nw[i], nw[i + BlockSize]);
      ++i;
    }
  }
  if (literalStart < n)
    pieces.push_back({false, static_cast<uint32_t>(literalStart), static_cast<uint32_t>(n - literalStart)});
  return pieces;
}

int64_t RebuildCost(const std::vector<TPiece>& pieces) {
  int64_t cost = 0;
  for (const auto& p : pieces) cost += p.FromOld ? CopyRecordSize : AppendHeaderSize + p.Length;
  return cost;
}

struct TRange {
  uint32_t Offset;
  uint32_t Length;
};

// The ranges to write over the file once its length is set to the new size
// (its old bytes, then zeros), ranges closer than a record header merged.
// False, with ranges incomplete, as soon as they would cost more than budget.
bool PlanInPlace(const TBytes& oldData, const TBytes& newData, int64_t budget, std::vector<TRange>& ranges) {
  const size_t n = newData.size(), common = std::min(n, oldData.size());
  const unsigned char* nw = newData.data();
  const unsigned char* od = oldData.data();
  auto same = [&](size_t i) { return i < common ? nw[i] == od[i] : nw[i] == 0; };
  auto nextDifference = [&](size_t i) {
    if (i < common) {
      i += CommonPrefix(nw + i, od + i, common - i);
      if (i < common) return i;
    }
    return i + ZeroPrefix(nw + i, n - i);
  };
  int64_t cost = 0;
  size_t i = nextDifference(0);
  while (i < n) {
    const size_t start = i;
    size_t end = i + 1, j = i + 1;
    while (j < n) {
      if (!same(j)) {
        end = ++j;
        if (cost + static_cast<int64_t>(end - start) + WriteHeaderSize > budget) return false;
        continue;
      }
      size_t k = j;
      while (k < n && k - j < static_cast<size_t>(WriteHeaderSize) && same(k)) ++k;
      if (k - j >= static_cast<size_t>(WriteHeaderSize) || k == n) break;
      j = k;
    }
    cost += static_cast<int64_t>(end - start) + WriteHeaderSize;
    if (cost > budget) return false;
    ranges.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(end - start)});
    i = nextDifference(end);
  }
  return true;
}

// ---- Trees ----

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

TTree WalkTree(const fs::path& root, const char* which) {
  std::error_code ec;
  if (!fs::is_directory(root, ec))
    throw EBuildError(std::string("the ") + which + " tree '" + Display(root) + "' is not a directory");
  TTree tree;
  std::map<std::string, std::string> seen;  // case key -> display, files and directories alike
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path relative = it->path().lexically_relative(root);
    const std::string display = Display(relative);
    const std::string name = ScriptFileName(relative);
    const std::string key = CaseKey(name);
    if (auto [at, fresh] = seen.emplace(key, display); !fresh)
      throw EBuildError(std::string("the ") + which + " tree holds '" + at->second + "' and '" + display +
                        "', which differ only in letter case: Windows takes them for one name");
    std::error_code sec;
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

TBytes ReadWhole(const TTreeFile& file) {
  TBytes data(static_cast<size_t>(file.Size));
  std::ifstream in(file.Path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size())) ||
      in.peek() != std::char_traits<char>::eof())
    throw EBuildError("cannot read '" + Display(file.Path) + "' (or it changed while being read)");
  return data;
}

bool SameContent(const TTreeFile& a, const TTreeFile& b) {
  if (a.Size != b.Size) return false;
  std::ifstream fa(a.Path, std::ios::binary), fb(b.Path, std::ios::binary);
  if (!fa) throw EBuildError("cannot read '" + Display(a.Path) + "'");
  if (!fb) throw EBuildError("cannot read '" + Display(b.Path) + "'");
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (int64_t left = a.Size; left > 0;) {
    const auto piece = static_cast<std::streamsize>(std::min<int64_t>(left, static_cast<int64_t>(ba.size())));
    if (!fa.read(ba.data(), piece)) throw EBuildError("cannot read '" + Display(a.Path) + "'");
    if (!fb.read(bb.data(), piece)) throw EBuildError("cannot read '" + Display(b.Path) + "'");
    if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(piece)) != 0) return false;
    left -= piece;
  }
  return true;
}

void CheckFits(const TTreeFile& file, const char* which) {
  if (file.Size > MaxField)
    throw EBuildError("the " + std::string(which) + " file '" + file.Display + "' has " + std::to_string(file.Size) +
                      " bytes; a patch script can handle files of at most 2147483647 bytes");
}

void EmitInPlace(TRecordWriter& out, const std::string& name, const TBytes& newData, const std::vector<TRange>& ranges) {
  out.File(name, static_cast<int64_t>(newData.size()), false);
  for (const auto& r : ranges) out.Write(r.Offset, newData.data() + r.Offset, r.Length);
}

void EmitRebuild(TRecordWriter& out, const std::string& name, const TBytes& newData, const std::vector<TPiece>& pieces) {
  out.File(name, 0, true);
  for (const auto& p : pieces) {
    if (p.FromOld)
      out.Copy(p.Offset, p.Length);
    else
      out.Append(newData.data() + p.Offset, p.Length);
  }
}

}  // namespace

std::string ScriptFileName(const fs::path& relative) {
  const std::string display = Display(relative);
  std::string name;
  std::string lastComponent;
  for (const auto& part : relative) {
    const auto u8 = part.u8string();
    const std::string utf8(u8.begin(), u8.end());
    auto fail = [&](const std::string& why) { throw EBuildError("'" + display + "': " + why); };
    if (utf8.empty() || utf8 == "." || utf8 == "..") fail("a name may not have an empty, \".\" or \"..\" part");
    const std::string component = Win1250Text(utf8, "'" + display + "'");
    for (const char c : component) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7F) fail("a control character is not allowed in a file name");
      if (std::strchr("\\/:*?\"<>|", c))
        fail(std::string("the character '") + c + "' is not allowed in a Windows file name");
    }
    if (component.back() == '.' || component.back() == ' ') fail("a Windows file name cannot end in a dot or a space");
    if (IsDeviceName(component)) fail("'" + utf8 + "' is a device name on Windows");
    name += '\\';
    name += component;
    lastComponent = component;
  }
  if (name.empty()) throw EBuildError("an empty path is not a file name");
  if (EndsWithIgnoringCase(lastComponent, BackupSuffix))
    throw EBuildError("'" + display + "': names ending in " + BackupSuffix + " are the installer's backup files");
  if (name.size() > MaxNameBytes)
    throw EBuildError("'" + display + "': the name has " + std::to_string(name.size()) +
                      " bytes; a patch script takes at most 32767");
  return name;
}

TScriptSummary BuildPatchScript(const fs::path& oldDir, const fs::path& newDir, rtl::TStream& script,
                                const TScriptProgress& progress) {
  const TTree oldTree = WalkTree(oldDir, "old");
  const TTree newTree = WalkTree(newDir, "new");

  // The script creates files and directories but never removes one, so a name
  // cannot change from file to directory or back.
  for (const auto& [key, file] : newTree.Files)
    if (auto d = oldTree.Directories.find(key); d != oldTree.Directories.end())
      throw EBuildError("'" + file.Display + "' is a file in the new tree but a directory in the old one; " +
                        "the installer cannot remove the directory");
  for (const auto& [key, display] : newTree.Directories)
    if (auto f = oldTree.Files.find(key); f != oldTree.Files.end() && newTree.Occupied.count(key))
      throw EBuildError("'" + display + "' is a directory in the new tree but a file in the old one; " +
                        "the installer cannot remove the file");

  TScriptSummary summary;
  for (const auto& [key, file] : newTree.Files) summary.NewTreeBytes += file.Size;
  TRecordWriter out(script, summary);
  int64_t done = 0;
  for (const auto& [key, file] : newTree.Files) {
    if (progress) progress(done, summary.NewTreeBytes, file.Display);
    CheckFits(file, "new");
    const auto old = oldTree.Files.find(key);
    if (old == oldTree.Files.end()) {
      const TBytes data = ReadWhole(file);
      std::vector<TRange> ranges;
      PlanInPlace({}, data, INT64_MAX, ranges);
      EmitInPlace(out, file.Name, data, ranges);
      ++summary.FilesAdded;
    } else if (SameContent(old->second, file)) {
      ++summary.FilesUnchanged;
    } else {
      CheckFits(old->second, "old");
      const TBytes oldData = ReadWhole(old->second);
      const TBytes newData = ReadWhole(file);
      const auto pieces = MatchBlocks(oldData, newData, [&, &file = file](size_t scanned) {
        if (progress) progress(done + static_cast<int64_t>(scanned), summary.NewTreeBytes, file.Display);
      });
      const bool copies = std::any_of(pieces.begin(), pieces.end(), [](const TPiece& p) { return p.FromOld; });
      // Writing in place needs no backup and leaves the rest of the file
      // alone, so it wins unless rebuilding is clearly smaller.
      std::vector<TRange> ranges;
      const int64_t budget = copies ? RebuildCost(pieces) + CopyRecordSize : INT64_MAX;
      if (PlanInPlace(oldData, newData, budget, ranges))
        EmitInPlace(out, file.Name, newData, ranges);
      else
        EmitRebuild(out, file.Name, newData, pieces);
      ++summary.FilesChanged;
    }
    done += file.Size;
  }
  for (const auto& [key, file] : oldTree.Files)
    if (!newTree.Files.count(key)) summary.RemovedButKept.push_back(file.Display);
  for (const auto& [key, display] : newTree.Directories)
    if (!newTree.Occupied.count(key) && !oldTree.Directories.count(key))
      summary.Warnings.push_back("the empty directory '" + display + "' is not created: the installer makes directories only for files");
  if (summary.FileRecords == 0) {
    out.Nothing();
    summary.Warnings.push_back("the old and new trees hold the same files: the installer changes nothing");
  }
  out.Finish();
  if (progress) progress(summary.NewTreeBytes, summary.NewTreeBytes, {});
  return summary;
}

}  // namespace pack
