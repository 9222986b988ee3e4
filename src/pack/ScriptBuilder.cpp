#include "pack/ScriptBuilder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "pack/BlockMatcher.h"
#include "pack/BuildError.h"
#include "pack/Lh5Encoder.h"
#include "pack/ScriptWriter.h"
#include "pack/Win1250Text.h"
#include "patch/ScriptFormat.h"
#include "rtl/AnsiText.h"
#include "rtl/Digest.h"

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

// A new file equal to an old one of at least this many bytes is one copy.
constexpr int64_t MinCopyWhole = 16;
// An anchor that this many old files share is boilerplate, no sign of a source.
constexpr size_t MaxFilesPerAnchor = 8;

// Frees a vector's buffer (assigning {} would keep it).
template <typename T>
void Release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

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
  void Copy(uint32_t offset, uint32_t length, bool acrossFiles) {
    writer_.Copy(static_cast<int32_t>(offset), static_cast<int32_t>(length));
    ++summary_.CopyRecords;
    summary_.CopyTotal += length;
    if (acrossFiles) ++summary_.CrossFileCopies, summary_.CrossFileBytes += length;
  }
  // A record that changes nothing: a script needs at least one record.
  void Nothing() { writer_.Other(-3); }

  // Fills in CopyTotal; raises when the installer's 32-bit counters cannot hold the script.
  void Finish(int64_t countLimit) {
    summary_.ScriptSize = stream_.Position() - start_;
    if (summary_.CopyTotal + summary_.ScriptSize > countLimit)
      throw EBuildError("the patch is too large for the installer: a script of " + std::to_string(summary_.ScriptSize) +
                        " bytes that copies " + std::to_string(summary_.CopyTotal) +
                        " bytes passes its 32-bit progress count (" + std::to_string(countLimit) + ")");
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

void CheckFits(const TTreeFile& file, const char* which) {
  if (file.Size > MaxField)
    throw EBuildError("the " + std::string(which) + " file '" + file.Display + "' has " + std::to_string(file.Size) +
                      " bytes; a patch script can handle files of at most 2147483647 bytes");
}

// ---- Working on all cores ----

// Runs job(k) for k in [0, count) on every core. memory(k) is what job k
// holds at its peak; jobs run side by side only while their sum stays within
// budget (a job larger than the budget runs alone), so the peak follows the
// largest job, not the number of cores. Every job runs (unless one fails);
// the failure of the lowest k is raised, so errors do not depend on timing.
template <typename TMemory, typename TJob>
void RunJobs(size_t count, int64_t budget, TMemory&& memory, TJob&& job) {
  const unsigned workers = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 64));
  std::mutex lock;
  std::condition_variable freed;
  size_t next = 0;
  int64_t inFlight = 0;
  bool failed = false;
  std::vector<std::exception_ptr> errors(count);
  auto work = [&] {
    for (;;) {
      size_t k;
      int64_t need;
      {
        std::unique_lock<std::mutex> hold(lock);
        if (next >= count || failed) return;
        k = next++;
        need = memory(k);
        freed.wait(hold, [&] { return inFlight == 0 || inFlight + need <= budget; });
        inFlight += need;
      }
      try {
        job(k);
      } catch (...) {
        std::lock_guard<std::mutex> hold(lock);
        errors[k] = std::current_exception();
        failed = true;
      }
      {
        std::lock_guard<std::mutex> hold(lock);
        inFlight -= need;
      }
      freed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < workers && t < count; ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

// ---- Scanning ----

// Content-defined anchors: a gear hash over the last 64 bytes, taken where its
// top bits are zero, about one every 1024 bytes wherever the content sits in a
// file. Files sharing anchors share content, so they are worth matching.
constexpr std::array<uint64_t, 256> Gear = [] {
  std::array<uint64_t, 256> table{};
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (auto& v : table) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    v = z ^ (z >> 31);
  }
  return table;
}();
constexpr unsigned AnchorShift = 54;

struct TAnchor {
  uint64_t Hash;
  uint32_t Offset;  // where it ends in the file (the first time it occurs)
  friend bool operator<(const TAnchor& a, const TAnchor& b) {
    return a.Hash != b.Hash ? a.Hash < b.Hash : a.Offset < b.Offset;
  }
};

struct TScan {
  rtl::TDigest Digest;
  std::vector<TAnchor> Anchors;  // by hash, each hash once
  int64_t NonZeroFrom = 0;        // non-zero bytes at or after the offset the scan was asked about
  int64_t NonZero = 0;            // non-zero bytes in all
  double LiteralRatio = 1.0;      // order-0 entropy per byte over 8: what a literal byte costs compressed, roughly
};

TScan ScanFile(const TTreeFile& file, int64_t nonZeroFrom, bool wantRatio) {
  TScan scan;
  std::ifstream in(file.Path, std::ios::binary);
  if (!in) throw EBuildError("cannot read '" + Display(file.Path) + "'");
  rtl::TDigester digester;
  std::vector<unsigned char> buffer(1 << 20);
  std::array<uint64_t, 256> counts{};
  uint64_t h = 0;
  int64_t at = 0;
  for (;;) {
    in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    digester.Update(buffer.data(), got);
    for (size_t k = 0; k < got; ++k) {
      const unsigned char b = buffer[k];
      h = (h << 1) + Gear[b];
      if ((h >> AnchorShift) == 0) scan.Anchors.push_back({h, static_cast<uint32_t>(at + static_cast<int64_t>(k))});
      if (wantRatio) ++counts[b];
      if (b != 0) {
        ++scan.NonZero;
        if (at + static_cast<int64_t>(k) >= nonZeroFrom) ++scan.NonZeroFrom;
      }
    }
    at += static_cast<int64_t>(got);
  }
  if (in.bad() || at != file.Size) throw EBuildError("cannot read '" + Display(file.Path) + "' (or it changed while being read)");
  scan.Digest = digester.Digest();
  std::sort(scan.Anchors.begin(), scan.Anchors.end());
  scan.Anchors.erase(std::unique(scan.Anchors.begin(), scan.Anchors.end(),
                                 [](const TAnchor& a, const TAnchor& b) { return a.Hash == b.Hash; }),
                     scan.Anchors.end());
  if (wantRatio && at > 0) {
    double bits = 0;
    for (const uint64_t c : counts)
      if (c) bits -= static_cast<double>(c) * std::log2(static_cast<double>(c) / static_cast<double>(at));
    scan.LiteralRatio = std::clamp(bits / 8.0 / static_cast<double>(at), 0.02, 1.0);
  }
  return scan;
}

// ---- Planning ----

constexpr int NoSource = -1;

// One piece of a new file: a range of an old file (Source, by index), or
// bytes of the new file itself (Source NoSource, Offset into the new file).
// A staged piece is one whose source's backup is closed by the time the file
// reaches it: while that backup is open, the range is appended to the end of
// the old file Via, untouched until its own backup opens (at StagedAt, known
// once the records are written), and copied from there once Via is the
// backup. Via is the file's own old version for pieces of old files opened
// before it, or the backup open where the piece falls (content moved around
// a cycle of files reaches the file only after the one it was moved from).
struct TPiece {
  int Source;
  uint32_t Offset;
  uint32_t Length;
  bool Staged = false;
  uint32_t StagedAt = 0;
  int Via = NoSource;
};

bool IsStaged(const TPiece& p) { return p.Staged && p.Source != NoSource; }

struct TRange {
  uint32_t Offset;
  uint32_t Length;
};

// What copies and literals cost once compressed, in payload bytes, and what
// a record costs the installer in time, counted as payload bytes too: a copy
// record compresses to about five bytes, and each record opens its file
// again. Measured on real trees: a lower record cost gives a payload a few per
// cent smaller for twice the records.
constexpr double CopyCost = 5.0;
constexpr double AppendCost = 3.0;
constexpr double RecordTimeCost = 3.0;
// Copying a file's old content back into it (to keep a file whose old
// content other files take) costs disk work; a byte so copied is weighed as
// this much of a payload byte.
constexpr double RestoreByteCost = 1.0 / 32;
// A staged byte is copied twice more: into the old file it waits in, then out of its backup.
constexpr double StageByteCost = 2 * RestoreByteCost;
// The most old files, besides its own old version, a new file is matched against.
constexpr size_t MaxOtherSources = 3;
constexpr size_t MinSharedAnchors = 2;
// Around each anchor a file shares with another, this much of the other is
// matched against, either way.
constexpr int64_t SegmentMargin = 16 << 10;
// Content inserted from anywhere (a few hundred bytes to a few KB) shares an
// anchor or so with its source: of the other old files sharing fewer anchors,
// or beyond the first few, this much around each shared anchor is matched
// against, up to a quarter of the new file's size.
constexpr int64_t StrayMargin = 4 << 10;
// Literal runs shorter than this are not looked for in the other old files.
constexpr uint32_t MinFillLength = 64;

// The ranges to write over the file once its length is set to the new size
// (its old bytes, then zeros), ranges closer than a record header merged.
// False, with ranges incomplete, as soon as they would cost more than budget.
bool PlanInPlace(const unsigned char* od, size_t oldSize, const unsigned char* nw, size_t n, int64_t budget,
                 std::vector<TRange>& ranges, int64_t& cost) {
  const size_t common = std::min(n, oldSize);
  auto same = [&](size_t i) { return i < common ? nw[i] == od[i] : nw[i] == 0; };
  auto nextDifference = [&](size_t i) {
    if (i < common) {
      i += CommonPrefix(nw + i, od + i, common - i);
      if (i < common) return i;
    }
    return i + ZeroPrefix(nw + i, n - i);
  };
  cost = 0;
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

// Literal pieces next to each other become one.
void MergeLiterals(std::vector<TPiece>& pieces) {
  size_t out = 0;
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (out > 0 && pieces[k].Source == NoSource && pieces[out - 1].Source == NoSource &&
        pieces[out - 1].Offset + pieces[out - 1].Length == pieces[k].Offset)
      pieces[out - 1].Length += pieces[k].Length;
    else
      pieces[out++] = pieces[k];
  }
  pieces.resize(out);
}

// Turns copies that cost more than the bytes they spare into literals: a
// copy between two literal runs also splits one append record into two.
void DropDearCopies(std::vector<TPiece>& pieces, double ratio) {
  for (size_t k = 0; k < pieces.size(); ++k) {
    TPiece& p = pieces[k];
    if (p.Source == NoSource) continue;
    const bool literalBefore = k > 0 && pieces[k - 1].Source == NoSource;
    const bool literalAfter = k + 1 < pieces.size() && pieces[k + 1].Source == NoSource;
    const double cost = CopyCost + RecordTimeCost + (literalBefore && literalAfter ? AppendCost + RecordTimeCost : 0) +
                        (IsStaged(p) ? CopyCost + RecordTimeCost : 0);
    if (static_cast<double>(p.Length) * ratio < cost) p.Source = NoSource, p.Staged = false;
  }
}

// What the payload's compressor sees of a file: the bytes carried, not the
// ones copied. Its window is 8 KiB, so a short copy of content the carried
// bytes just before it repeat (field names, markup, code idioms) costs more as
// a record than the literal would after compression. This follows the
// carried bytes the way the compressor would and turns such copies into
// literals: a copy is kept only if its bytes, parsed greedily against the
// window, would cost more than the copy record.
class TCarriedWindow {
 public:
  // Bytes appended to the carried stream.
  void Carry(const unsigned char* p, size_t n) {
    for (size_t k = 0; k < n; ++k) Push(p[k]);
  }
  // What n bytes at p would cost carried next, in payload bytes, where a
  // literal byte costs literalCost.
  double Cost(const unsigned char* p, size_t n, double literalCost) const {
    double cost = 0;
    size_t j = 0;
    while (j < n) {
      const size_t length = j + MinMatch <= n ? Longest(p + j, n - j) : 0;
      if (length >= MinMatch) {
        cost += MatchCost;
        j += length;
      } else {
        cost += literalCost;
        ++j;
      }
    }
    return cost;
  }

 private:
  static constexpr size_t Window = 8192;
  static constexpr size_t MinMatch = 4;
  static constexpr double MatchCost = 2.0;  // a length and a distance code
  static constexpr int MaxChain = 16;
  static constexpr size_t HashBits = 14;
  static constexpr uint32_t None = UINT32_MAX;

  static uint32_t Hash(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return (v * 2654435761u) >> (32 - HashBits);
  }
  void Push(unsigned char b) {
    bytes_.push_back(b);
    const size_t at = bytes_.size();
    if (at >= MinMatch) {
      const size_t start = at - MinMatch;
      const uint32_t h = Hash(&bytes_[start]);
      previous_.push_back(head_[h]);
      head_[h] = static_cast<uint32_t>(start);
    } else {
      previous_.push_back(None);
    }
    // Keep the stream bounded: the window is all that matters.
    if (bytes_.size() >= 4 * Window) Rebase();
  }
  void Rebase() {
    const size_t drop = bytes_.size() - Window;
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(drop));
    head_.fill(None);
    previous_.clear();
    std::vector<unsigned char> kept;
    kept.swap(bytes_);
    for (const unsigned char b : kept) Push(b);
  }
  // The longest match of p (up to n bytes) starting in the window.
  size_t Longest(const unsigned char* p, size_t n) const {
    const size_t end = bytes_.size();
    if (end < MinMatch) return 0;
    size_t best = 0;
    int chain = 0;
    for (uint32_t at = head_[Hash(p)]; at != None && chain < MaxChain; at = previous_[at + MinMatch - 1], ++chain) {
      if (end - at > Window) break;
      const size_t l = CommonPrefix(p, &bytes_[at], std::min(n, end - at));
      if (l > best) best = l;
    }
    return best;
  }

  std::vector<unsigned char> bytes_;
  std::vector<uint32_t> previous_;  // by the position a hash ends at, less one
  std::array<uint32_t, size_t{1} << HashBits> head_ = [] {
    std::array<uint32_t, size_t{1} << HashBits> h{};
    h.fill(None);
    return h;
  }();
};

// Copies the compressor would carry for less than their record turned into
// literals (see TCarriedWindow); newData is the file the pieces cover.
void DropCompressibleCopies(std::vector<TPiece>& pieces, const unsigned char* newData, double ratio) {
  constexpr uint32_t Judged = 512;  // longer copies are worth their record whatever the window holds
  TCarriedWindow window;
  uint32_t at = 0;
  for (size_t k = 0; k < pieces.size(); ++k) {
    TPiece& p = pieces[k];
    const unsigned char* bytes = newData + at;
    at += p.Length;
    if (p.Source != NoSource && p.Length <= Judged) {
      const bool literalBefore = k > 0 && pieces[k - 1].Source == NoSource;
      const bool literalAfter = k + 1 < pieces.size() && pieces[k + 1].Source == NoSource;
      const double record = CopyCost + RecordTimeCost + (literalBefore && literalAfter ? AppendCost + RecordTimeCost : 0);
      if (window.Cost(bytes, p.Length, ratio) < record) p.Source = NoSource;
    }
    if (p.Source == NoSource) window.Carry(bytes, p.Length);
  }
}

// The raw bytes the pieces take in the script, records included.
int64_t PiecesScriptBytes(const std::vector<TPiece>& pieces) {
  int64_t bytes = 0;
  for (const auto& p : pieces) bytes += p.Source == NoSource ? AppendHeaderSize + p.Length : CopyRecordSize;
  return bytes;
}

// Offsets of literal pieces are positions in the new file; they are kept
// right when pieces change kind, since every piece covers its own span.
void FixLiteralOffsets(std::vector<TPiece>& pieces) {
  uint32_t at = 0;
  for (auto& p : pieces) {
    if (p.Source == NoSource) p.Offset = at;
    at += p.Length;
  }
}

// Keeps the copies whose sources come in non-decreasing group order (the
// order the script opens backups in) and stages the others through the old
// file of the backup open where they fall (see TPiece), choosing what spares
// the most payload less the disk work of staging; the rest become literals.
// minGroup: the group of the file's own backup, where it is first written,
// or -1. order: the old file of each group; ratio: what a literal byte costs.
void KeepInGroupOrder(std::vector<TPiece>& pieces, const std::vector<int>& groupOf, const std::vector<int>& order,
                      int minGroup, double ratio) {
  for (auto& p : pieces) p.Staged = false, p.Via = NoSource;
  bool sorted = true;
  int last = minGroup;
  std::vector<int> groups;  // the groups a copy kept in order can lead to
  for (const auto& p : pieces) {
    if (p.Source == NoSource) continue;
    const int g = groupOf[p.Source];
    if (g < last) sorted = false;
    else last = g;
    if (g >= minGroup) groups.push_back(g);
  }
  if (sorted) return;
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  // State s < k: the last copy kept in order came from groups[s]; state k is
  // the start, whose backup is the file's own (group minGroup) or none.
  const size_t k = groups.size();
  auto groupOfState = [&](size_t s) { return s == k ? minGroup : groups[s]; };
  enum : uint8_t { Dropped, InOrder, Staged };
  struct TStep {
    uint32_t From;
    uint8_t How;
  };
  constexpr double Unreachable = -1e300;
  std::vector<double> value(k + 1, Unreachable), next(k + 1);
  value[k] = 0;
  std::vector<std::vector<TStep>> steps;
  for (const auto& p : pieces) {
    if (p.Source == NoSource) continue;
    const int g = groupOf[p.Source];
    const double kept = p.Length * ratio, staged = kept - p.Length * StageByteCost;
    std::vector<TStep> step(k + 1);
    for (size_t s = 0; s <= k; ++s) {
      next[s] = value[s];
      step[s] = {static_cast<uint32_t>(s), Dropped};
      if (value[s] != Unreachable && groupOfState(s) > g && staged > 0) {
        next[s] = value[s] + staged;
        step[s].How = Staged;
      }
    }
    if (g >= minGroup) {
      const size_t j = static_cast<size_t>(std::lower_bound(groups.begin(), groups.end(), g) - groups.begin());
      for (size_t s = 0; s <= k; ++s)
        if (value[s] != Unreachable && groupOfState(s) <= g && value[s] + kept > next[j]) {
          next[j] = value[s] + kept;
          step[j] = {static_cast<uint32_t>(s), InOrder};
        }
    }
    value = next;
    steps.push_back(std::move(step));
  }
  size_t state = k;
  for (size_t s = 0; s <= k; ++s)
    if (value[s] > value[state]) state = s;
  std::vector<TStep> chosen(steps.size());
  for (size_t c = steps.size(); c-- > 0;) {
    chosen[c] = steps[c][state];
    chosen[c].From = static_cast<uint32_t>(state);  // for a staged piece: the state it falls in
    state = steps[c][state].From;
  }
  size_t c = 0;
  for (auto& p : pieces) {
    if (p.Source == NoSource) continue;
    const TStep& step = chosen[c++];
    if (step.How == Dropped) p.Source = NoSource;
    if (step.How == Staged) p.Staged = true, p.Via = order[groupOfState(step.From)];
  }
}

// A staged piece is copied from Via's backup, so it must fall where that
// backup is open, as the copies kept in order before it decide (start: the
// backup the file is first written in, or NoSource); one that no longer does,
// because a copy before it has turned literal, turns literal too.
void DropMisplacedStages(std::vector<TPiece>& pieces, int start) {
  int open = start;
  for (auto& p : pieces) {
    if (p.Source == NoSource) continue;
    if (!p.Staged) {
      open = p.Source;
      continue;
    }
    if (p.Via != open) p.Source = NoSource, p.Staged = false;
  }
}

// ---- The plan ----

struct TOldFile {
  const TTreeFile* File = nullptr;
  TScan Scan;
  int Target = -1;         // the target rebuilt from this file's name, if any
  bool Unchanged = false;  // the new tree holds it as it is
  bool Usable = true;      // its old content can still be a backup to copy from
  bool Used = false;       // some kept copy reads it
};

// A stretch of an old file a new one is matched against.
struct TSegment {
  int Source;
  int64_t Offset;
  int64_t Length;
};

struct TTarget {
  const TTreeFile* New = nullptr;
  int Old = NoSource;  // its own old version
  TScan Scan;
  std::vector<TSegment> Candidates;  // what of the old files it is matched against, its own old version first
  bool Matched = false;         // Pieces came from matching (else from an exact duplicate or nothing)
  std::vector<TPiece> Pieces;
  int64_t RebuildCost = 0;
  bool InPlaceFits = false;
  int64_t InPlaceCost = 0;
  std::vector<TRange> Ranges;
  bool InPlace = false;
};

// What matching a new file against a reference holds at its peak: both, the
// reference's index, and the pieces (at most one per 16 new bytes, mostly far fewer).
int64_t MatchMemory(int64_t newSize, int64_t referenceSize) {
  return newSize + newSize / 16 + referenceSize + referenceSize * 41 / 100;
}

int64_t FileRecordSize(const TTreeFile& f) { return 2 + static_cast<int64_t>(f.Name.size()) + 5; }

[[noreturn]] void TooLarge(int64_t atLeast, int64_t limit, std::vector<std::pair<int64_t, std::string>> costs) {
  std::sort(costs.begin(), costs.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::string largest;
  for (size_t k = 0; k < costs.size() && k < 5 && costs[k].first > 0; ++k)
    largest += (k ? ", '" : "'") + costs[k].second + "' (" + std::to_string(costs[k].first) + " bytes)";
  throw EBuildError("the patch is too large for the installer: it copies and carries at least " +
                    std::to_string(atLeast) + " bytes, " + std::to_string(atLeast - limit) +
                    " more than its 32-bit progress count takes (" + std::to_string(limit) +
                    "); split the patch into several "
                    "installers. The largest files: " + largest);
}

void ReadInto(const TTreeFile& file, unsigned char* to) {
  std::ifstream in(file.Path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(to), static_cast<std::streamsize>(file.Size)) ||
      in.peek() != std::char_traits<char>::eof())
    throw EBuildError("cannot read '" + Display(file.Path) + "' (or it changed while being read)");
}

TBytes ReadSpan(const TTreeFile& file, int64_t offset, int64_t length) {
  TBytes data(static_cast<size_t>(length));
  std::ifstream in(file.Path, std::ios::binary);
  in.seekg(offset);
  if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(length)))
    throw EBuildError("cannot read '" + Display(file.Path) + "' (or it changed while being read)");
  return data;
}

// The bytes below the shorter length where the two files differ.
int64_t DifferingBytes(const TTreeFile& oldFile, const TTreeFile& newFile) {
  std::ifstream a(oldFile.Path, std::ios::binary), b(newFile.Path, std::ios::binary);
  if (!a || !b) throw EBuildError("cannot read '" + Display(!a ? oldFile.Path : newFile.Path) + "'");
  constexpr size_t Chunk = 1 << 20;
  std::vector<unsigned char> x(Chunk), y(Chunk);
  int64_t left = std::min(oldFile.Size, newFile.Size), differing = 0;
  while (left > 0) {
    const auto n = static_cast<size_t>(std::min<int64_t>(left, Chunk));
    if (!a.read(reinterpret_cast<char*>(x.data()), static_cast<std::streamsize>(n)) ||
        !b.read(reinterpret_cast<char*>(y.data()), static_cast<std::streamsize>(n)))
      throw EBuildError("cannot read '" + Display(!a ? oldFile.Path : newFile.Path) + "' (or it changed while being read)");
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
      uint64_t u, v;
      std::memcpy(&u, x.data() + k, 8);
      std::memcpy(&v, y.data() + k, 8);
      uint64_t d = u ^ v;
      d |= d >> 4, d |= d >> 2, d |= d >> 1;  // the low bit of each byte: whether it differs
      differing += std::popcount(d & 0x0101010101010101ull);
    }
    for (; k < n; ++k) differing += x[k] != y[k];
    left -= static_cast<int64_t>(n);
  }
  return differing;
}

// Matches one target against its candidates and weighs writing it in place.
void MatchTarget(TTarget& t, const std::vector<TOldFile>& olds, const std::function<void(size_t)>& scanned) {
  TBytes newData(static_cast<size_t>(t.New->Size));
  ReadInto(*t.New, newData.data());
  if (rtl::DigestOf(newData.data(), newData.size()) != t.Scan.Digest)
    throw EBuildError("'" + Display(t.New->Path) + "' changed while being read");
  size_t refSize = 0;
  for (const auto& c : t.Candidates) refSize += static_cast<size_t>(c.Length);
  TBytes reference(refSize);
  std::vector<size_t> starts;
  size_t at = 0;
  for (const auto& c : t.Candidates) {
    starts.push_back(at);
    if (c.Offset == 0 && c.Length == olds[c.Source].File->Size) {
      ReadInto(*olds[c.Source].File, reference.data() + at);
    } else {
      const TBytes part = ReadSpan(*olds[c.Source].File, c.Offset, c.Length);
      std::memcpy(reference.data() + at, part.data(), part.size());
    }
    at += static_cast<size_t>(c.Length);
  }
  // Its own old version first: the others only fill what that leaves, so
  // their copies do not cut the runs of its own into pieces.
  const size_t ownSize = t.Old != NoSource ? static_cast<size_t>(olds[t.Old].File->Size) : 0;
  std::vector<TMatchPiece> matched;
  if (t.Old != NoSource) matched = MatchBlocks(reference.data(), ownSize, newData.data(), newData.size(), scanned);
  else matched.push_back({false, 0, static_cast<uint32_t>(newData.size())});
  if (refSize > ownSize) {
    const TBlockMatcher others(reference.data() + ownSize, refSize - ownSize);
    std::vector<TMatchPiece> filled;
    for (const auto& m : matched) {
      if (m.FromReference || m.Length < MinFillLength) {
        filled.push_back(m);
        continue;
      }
      for (auto f : others.Match(newData.data() + m.Offset, m.Length)) {
        if (f.FromReference) f.Offset += static_cast<uint32_t>(ownSize);
        else f.Offset += m.Offset;
        filled.push_back(f);
      }
    }
    matched = std::move(filled);
  }
  uint32_t newAt = 0;
  for (const auto& m : matched) {
    if (!m.FromReference) {
      t.Pieces.push_back({NoSource, newAt, m.Length});
    } else {
      // A copy reads one backup: split where one old file ends and the next begins.
      size_t offset = m.Offset, left = m.Length;
      while (left > 0) {
        const size_t c = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
        const TSegment& segment = t.Candidates[c];
        const size_t end = starts[c] + static_cast<size_t>(segment.Length);
        const size_t piece = std::min(left, end - offset);
        t.Pieces.push_back({segment.Source, static_cast<uint32_t>(segment.Offset + (offset - starts[c])),
                            static_cast<uint32_t>(piece)});
        offset += piece, left -= piece;
      }
    }
    newAt += m.Length;
  }
  DropDearCopies(t.Pieces, t.Scan.LiteralRatio);
  DropCompressibleCopies(t.Pieces, newData.data(), t.Scan.LiteralRatio);
  FixLiteralOffsets(t.Pieces);
  MergeLiterals(t.Pieces);
  t.Matched = true;
  t.RebuildCost = PiecesScriptBytes(t.Pieces);
  if (t.Old != NoSource) {
    // Writing in place needs no backup and leaves the rest of the file
    // alone, so it wins unless rebuilding is clearly smaller.
    const bool copies = std::any_of(t.Pieces.begin(), t.Pieces.end(), [](const TPiece& p) { return p.Source != NoSource; });
    const int64_t budget = copies ? t.RebuildCost + CopyRecordSize : INT64_MAX;
    t.InPlaceFits = PlanInPlace(reference.data(), static_cast<size_t>(olds[t.Old].File->Size), newData.data(),
                                newData.size(), budget, t.Ranges, t.InPlaceCost);
    if (!t.InPlaceFits) t.Ranges.clear();
  }
}

// The order backups open in. A file rebuilt from its own old version starts
// at its own backup, so the old files it also copies from should open before
// it (their pieces are staged at the end of its old version); a file built
// from several old files wants them in the order its content takes them. Those wishes, weighed by the bytes behind them, are edges; the
// order follows them (the lowest index first among the free), and where they
// form a cycle the file with the most weight leaving it, less what going
// against its entering edges costs (the content then staged), goes first.
std::vector<int> GroupOrder(const std::vector<TOldFile>& olds, const std::vector<TTarget>& targets) {
  std::vector<int> nodes;
  std::vector<int> position(olds.size(), -1);
  for (size_t o = 0; o < olds.size(); ++o)
    if (olds[o].Used) position[o] = static_cast<int>(nodes.size()), nodes.push_back(static_cast<int>(o));
  const size_t n = nodes.size();
  std::map<std::pair<int, int>, int64_t> weight;  // (before, after) by position
  // What going against an edge costs: the bytes then staged, weighed as payload.
  std::map<std::pair<int, int>, double> against;
  for (const auto& t : targets) {
    const int own = t.Old != NoSource && olds[t.Old].Used ? position[t.Old] : -1;
    int64_t after = t.New->Size;
    int last = own;
    std::map<int, std::pair<int64_t, int64_t>> taken;  // source -> bytes, and what follows the last of them
    for (const auto& p : t.Pieces) {
      after -= p.Length;
      if (p.Source == NoSource) continue;
      const int v = position[p.Source];
      // A file rebuilt from its own old version can take any piece of an
      // old file opened before its own, staged; one opened after it only
      // for a piece after its last one of its own, unless what follows its
      // pieces is staged.
      if (own >= 0) {
        if (v != own) {
          weight[{v, own}] += p.Length;
          taken[v].first += p.Length;
          taken[v].second = after;
        }
        continue;
      }
      if (last >= 0 && v != last) {
        weight[{last, v}] += p.Length;
        against[{last, v}] += p.Length * StageByteCost;
      }
      last = v;
    }
    for (const auto& [v, bytes] : taken)
      against[{v, own}] += std::min<double>(static_cast<double>(bytes.first), static_cast<double>(bytes.second) * StageByteCost);
  }
  struct TEdge {
    int Node;
    int64_t Weight;
    double Against;
  };
  std::vector<std::vector<TEdge>> out(n), in(n);
  for (const auto& [edge, w] : weight) {
    const double a = against[edge];
    out[edge.first].push_back({edge.second, w, a}), in[edge.second].push_back({edge.first, w, a});
  }
  // Of the edges into and out of a node from and to nodes not yet placed:
  // what placing it first costs, and the weight leaving it.
  std::vector<double> lost(n, 0);
  std::vector<int64_t> ahead(n, 0);
  std::vector<size_t> waiting(n, 0);
  for (size_t v = 0; v < n; ++v) {
    waiting[v] = in[v].size();
    for (const auto& e : in[v]) lost[v] += e.Against;
    for (const auto& e : out[v]) ahead[v] += e.Weight;
  }
  std::set<int> free, open;
  for (size_t v = 0; v < n; ++v) (waiting[v] == 0 ? free : open).insert(static_cast<int>(v));
  std::vector<int> order;
  std::vector<bool> placed(n, false);
  while (order.size() < n) {
    int v;
    if (!free.empty()) {
      v = *free.begin();
      free.erase(free.begin());
    } else {
      // A cycle: the node that the most weight leaves and whose entering
      // edges cost the least to go against goes first, so a file that many
      // others only lean on waits its turn. A node nothing leaves is in no
      // cycle: placing it early breaks none.
      v = *std::min_element(open.begin(), open.end(), [&](int a, int b) {
        if ((ahead[a] > 0) != (ahead[b] > 0)) return ahead[a] > 0;
        const double sa = static_cast<double>(ahead[a]) - lost[a], sb = static_cast<double>(ahead[b]) - lost[b];
        return sa != sb ? sa > sb : a < b;
      });
      open.erase(v);
    }
    placed[v] = true;
    order.push_back(nodes[v]);
    for (const auto& e : in[v])
      if (!placed[e.Node]) ahead[e.Node] -= e.Weight;
    for (const auto& e : out[v]) {
      if (placed[e.Node]) continue;
      lost[e.Node] -= e.Against;
      if (--waiting[e.Node] == 0 && open.erase(e.Node)) free.insert(e.Node);
    }
  }
  return order;
}

// A file written in place, or whole, with no backup.
void WriteSingle(TRecordWriter& out, const TTarget& t, const std::vector<TOldFile>& olds) {
  const TBytes data = ReadSpan(*t.New, 0, t.New->Size);
  std::vector<TRange> ranges = t.Ranges;
  if (!t.InPlace) {
    // The file keeps its old bytes under the new length, so the ranges are
    // planned against them (against zeros for a new file).
    const TBytes oldData = t.Old != NoSource ? ReadSpan(*olds[t.Old].File, 0, olds[t.Old].File->Size) : TBytes();
    int64_t cost = 0;
    PlanInPlace(oldData.data(), oldData.size(), data.data(), data.size(), INT64_MAX, ranges, cost);
  }
  out.File(t.New->Name, t.New->Size, false);
  for (const auto& r : ranges) out.Write(r.Offset, data.data() + r.Offset, r.Length);
}

// ---- Copies from a file's own earlier content ----

// A large file whose changes are dense (line endings, escapes, paths changed
// all through it) costs a record for every few dozen bytes, while much of it
// repeats, in long runs, what the file itself holds farther back than the
// compressor's window: a document of many records that share their texts.
// Such a file is built in chunks: each chunk goes into a helper (an unchanged
// file, its old bytes kept) after the chunks before it, followed by the whole
// old version; the helper then becomes the backup, gets its own bytes back,
// and the next chunk copies from the chunks before it and the old version.
constexpr int64_t MinSelfReferenceSize = 1 << 20;
// Only files with at least one piece per this many bytes are dense enough.
constexpr int64_t SelfReferenceDensity = 1024;
// The chunks and the old version are copied again on the player's disk; a
// byte so copied weighs this much of a payload byte.
constexpr double SelfCopyByteCost = 1.0 / 1024;
// The chunk counts tried; more chunks reach more of the file's repeats.
constexpr std::array<size_t, 2> SelfReferenceChunks = {2, 4};

struct TSelfPlan {
  std::vector<int> Helpers;      // the unchanged old files that hold the chunks on their way, one fewer than chunks
  std::vector<uint32_t> Bounds;  // where each chunk begins, and the file's end
  // Chunk 0 copies from the old version; chunk c > 0 at offsets of the
  // content before it followed by the old version, in helper c - 1's backup
  // after that helper's own bytes.
  std::vector<std::vector<TPiece>> Chunks;
  // The stretches of the old version helper c holds after the chunks, in
  // order: what the chunks after c copy from it.
  std::vector<std::vector<TRange>> Held;
  int64_t ExtraCopied = 0;  // bytes the script copies beyond the plain rebuild
};

// The pieces covering [from, to) of the file, cut at both ends; literal
// offsets stay positions in the file.
std::vector<TPiece> ClipPieces(const std::vector<TPiece>& pieces, uint32_t from, uint32_t to) {
  std::vector<TPiece> out;
  uint32_t at = 0;
  for (const TPiece& p : pieces) {
    const uint32_t start = std::max(at, from), end = std::min(at + p.Length, to);
    if (start < end) {
      TPiece q = p;
      q.Offset += start - at;
      q.Length = end - start;
      out.push_back(q);
    }
    at += p.Length;
  }
  return out;
}

// Appends the records the pieces take, as the script holds them: copies at
// copyBase + their offset, appends with their bytes from data.
void PieceRecords(TScriptWriter& writer, const std::vector<TPiece>& pieces, const unsigned char* data,
                  uint32_t copyBase) {
  for (const TPiece& p : pieces) {
    if (p.Source == NoSource)
      writer.Append({reinterpret_cast<const char*>(data + p.Offset), p.Length});
    else
      writer.Copy(static_cast<int32_t>(copyBase + p.Offset), static_cast<int32_t>(p.Length));
  }
}

size_t CompressedSize(rtl::TMemoryStream& stream) {
  return EncodeLh5(stream.Memory(), static_cast<size_t>(stream.Size())).size();
}

// The chunked plan for a target rebuilt from its own old version alone, with
// as many chunks as the free helpers allow (the smallest first), when its
// compressed records, the extra disk work weighed in, come out smaller than
// the plain rebuild's; else nothing.
std::optional<TSelfPlan> PlanSelfReference(const TTarget& t, const TTreeFile& oldFile,
                                           const std::vector<int>& freeHelpers, const std::vector<TOldFile>& olds) {
  const int64_t n = t.New->Size;
  if (n < MinSelfReferenceSize || static_cast<int64_t>(t.Pieces.size()) * SelfReferenceDensity < n ||
      freeHelpers.empty())
    return {};
  // The old version, then the new file: the chunks before chunk c and the old
  // version are then the one reference both[0, old size + where c begins).
  const auto oldSize = static_cast<uint32_t>(oldFile.Size);
  TBytes both(oldSize + static_cast<size_t>(n));
  if (oldSize > 0) ReadInto(oldFile, both.data());
  ReadInto(*t.New, both.data() + oldSize);
  const unsigned char* data = both.data() + oldSize;
  std::optional<TSelfPlan> best;
  double bestCost = 0;
  for (const size_t chunks : SelfReferenceChunks) {
    if (chunks - 1 > freeHelpers.size()) break;
    TSelfPlan plan;
    plan.Helpers.assign(freeHelpers.begin(), freeHelpers.begin() + static_cast<ptrdiff_t>(chunks - 1));
    for (size_t c = 0; c <= chunks; ++c)
      plan.Bounds.push_back(static_cast<uint32_t>(n * static_cast<int64_t>(c) / static_cast<int64_t>(chunks)));
    plan.Chunks.push_back(ClipPieces(t.Pieces, 0, plan.Bounds[1]));
    for (size_t c = 1; c < chunks; ++c) {
      const uint32_t from = plan.Bounds[c], to = plan.Bounds[c + 1];
      // Copy offsets as the helper lays its content out: the chunks before
      // this one, then the old version (at from + its offset).
      std::vector<TPiece> pieces;
      {
        const TBlockMatcher matcher(both.data(), oldSize + size_t{from});
        for (const TMatchPiece& m : matcher.Match(data + from, to - from)) {
          if (!m.FromReference) {
            pieces.push_back({NoSource, m.Offset, m.Length});
          } else if (m.Offset >= oldSize) {
            pieces.push_back({t.Old, m.Offset - oldSize, m.Length});
          } else if (m.Offset + m.Length <= oldSize) {
            pieces.push_back({t.Old, from + m.Offset, m.Length});
          } else {
            // The end of the old version runs on into the new file's start:
            // the helper does not hold them side by side.
            pieces.push_back({t.Old, from + m.Offset, oldSize - m.Offset});
            pieces.push_back({t.Old, 0, m.Offset + m.Length - oldSize});
          }
        }
      }
      DropDearCopies(pieces, t.Scan.LiteralRatio);
      DropCompressibleCopies(pieces, data + from, t.Scan.LiteralRatio);
      FixLiteralOffsets(pieces);
      MergeLiterals(pieces);
      for (TPiece& p : pieces)
        if (p.Source == NoSource) p.Offset += from;
      plan.Chunks.push_back(std::move(pieces));
    }
    // Each helper holds only the stretches of the old version the later
    // chunks read, those closer than a gap worth a record merged.
    constexpr uint32_t HeldGap = 64 << 10;
    plan.Held.assign(chunks - 1, {});
    std::vector<TRange> needed;
    for (size_t c = chunks - 1; c >= 1; --c) {
      for (const TPiece& p : plan.Chunks[c])
        if (p.Source != NoSource && p.Offset >= plan.Bounds[c]) needed.push_back({p.Offset - plan.Bounds[c], p.Length});
      std::sort(needed.begin(), needed.end(), [](const TRange& x, const TRange& y) { return x.Offset < y.Offset; });
      std::vector<TRange> merged;
      for (const TRange& r : needed) {
        if (!merged.empty() && r.Offset <= merged.back().Offset + merged.back().Length + HeldGap)
          merged.back().Length = std::max(merged.back().Offset + merged.back().Length, r.Offset + r.Length) - merged.back().Offset;
        else
          merged.push_back(r);
      }
      needed = merged;
      plan.Held[c - 1] = std::move(merged);
    }
    // Where an old stretch of helper c sits after its chunks.
    auto heldAt = [&](size_t c, uint32_t offset) {
      uint32_t at = 0;
      for (const TRange& r : plan.Held[c]) {
        if (offset >= r.Offset && offset < r.Offset + r.Length) return at + (offset - r.Offset);
        at += r.Length;
      }
      return UINT32_MAX;  // not reached: every stretch read is held
    };
    bool fits = true;
    for (size_t c = 0; c + 1 < chunks; ++c) {
      const TTreeFile& helper = *olds[plan.Helpers[c]].File;
      int64_t oldHeld = 0;
      for (const TRange& r : plan.Held[c]) oldHeld += r.Length;
      fits = fits && helper.Size + plan.Bounds[c + 1] + oldHeld <= MaxField;
      plan.ExtraCopied += oldHeld + plan.Bounds[c + 1] + helper.Size;
    }
    if (!fits) break;
    for (size_t c = 1; c < chunks; ++c)
      for (TPiece& p : plan.Chunks[c])
        if (p.Source != NoSource && p.Offset >= plan.Bounds[c])
          p.Offset = plan.Bounds[c] + heldAt(c - 1, p.Offset - plan.Bounds[c]);
    rtl::TMemoryStream planned, plain;
    TScriptWriter plannedWriter(planned), plainWriter(plain);
    for (size_t c = 1; c < chunks; ++c) {
      PieceRecords(plannedWriter, plan.Chunks[c], data, static_cast<uint32_t>(olds[plan.Helpers[c - 1]].File->Size));
      PieceRecords(plainWriter, ClipPieces(t.Pieces, plan.Bounds[c], plan.Bounds[c + 1]), data, 0);
    }
    const double cost = static_cast<double>(CompressedSize(planned)) +
                        static_cast<double>(plan.ExtraCopied) * SelfCopyByteCost -
                        static_cast<double>(CompressedSize(plain));
    if (cost < 0 && (!best || cost < bestCost)) best = std::move(plan), bestCost = cost;
  }
  return best;
}

// Writes a target by its chunked plan, right after its own backup has opened.
void WriteSelfReference(TRecordWriter& out, const TTarget& t, const std::vector<TOldFile>& olds,
                        const TSelfPlan& plan) {
  const TBytes data = ReadSpan(*t.New, 0, t.New->Size);
  auto write = [&](const std::vector<TPiece>& pieces, uint32_t copyBase) {
    for (const TPiece& p : pieces) {
      if (p.Source == NoSource) out.Append(data.data() + p.Offset, p.Length);
      else out.Copy(copyBase + p.Offset, p.Length, false);
    }
  };
  const size_t chunks = plan.Chunks.size();
  // Helper c takes its old stretches from the backup open: the old version
  // itself for the first, else the helper before it, which holds them after
  // its own bytes and its chunks.
  auto holdOld = [&](size_t c, uint32_t base) {
    for (const TRange& r : plan.Held[c]) {
      uint32_t from = r.Offset;
      if (c > 0) {
        uint32_t at = 0;
        for (const TRange& q : plan.Held[c - 1]) {
          if (r.Offset >= q.Offset && r.Offset < q.Offset + q.Length) {
            from = base + plan.Bounds[c] + at + (r.Offset - q.Offset);
            break;
          }
          at += q.Length;
        }
      }
      out.Copy(from, r.Length, false);
    }
  };
  const TTreeFile& first = *olds[plan.Helpers.front()].File;
  out.File(first.Name, first.Size, false);
  write(plan.Chunks.front(), 0);
  holdOld(0, 0);
  for (size_t c = 1; c < chunks; ++c) {
    const TTreeFile& held = *olds[plan.Helpers[c - 1]].File;
    const auto base = static_cast<uint32_t>(held.Size);
    out.File(held.Name, 0, true);
    if (base > 0) out.Copy(0, base, false);
    if (c + 1 < chunks) {
      const TTreeFile& next = *olds[plan.Helpers[c]].File;
      out.File(next.Name, next.Size, false);
    } else {
      out.File(t.New->Name, 0, false);
    }
    out.Copy(base, plan.Bounds[c], false);
    write(plan.Chunks[c], base);
    if (c + 1 < chunks) holdOld(c, base);
  }
}

// One stretch of a target built while one backup is open: pieces [First, Last)
// appended to the file from length Start on.
struct TStage {
  int Target;
  size_t First, Last;
  int64_t Start;
};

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
                                const TScriptProgress& progress, int64_t countLimit) {
#if defined(__GLIBC__)
  // Buffers of 8 MiB and more go back to the system when freed, so
  // files compared one after another on many threads do not pile up in the
  // threads' heaps.
  mallopt(M_MMAP_THRESHOLD, 8 << 20);
#endif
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
  std::vector<TOldFile> olds;
  std::map<std::string, int> oldIndex;
  for (const auto& [key, file] : oldTree.Files) {
    CheckFits(file, "old");
    oldIndex.emplace(key, static_cast<int>(olds.size()));
    TOldFile o;
    o.File = &file;
    olds.push_back(std::move(o));
  }
  std::vector<TTarget> all;  // every new file, in script order
  for (const auto& [key, file] : newTree.Files) {
    CheckFits(file, "new");
    summary.NewTreeBytes += file.Size;
    TTarget t;
    t.New = &file;
    if (auto o = oldIndex.find(key); o != oldIndex.end()) t.Old = o->second;
    all.push_back(std::move(t));
  }

  // Every file read once: its digest, its anchors and, for new files, the
  // bytes that no length setting can give for free.
  std::mutex progressLock;
  int64_t done = 0;
  auto report = [&](int64_t bytes, const std::string& file) {
    if (!progress) return;
    std::lock_guard<std::mutex> hold(progressLock);
    done += bytes;
    progress(std::min(done, summary.NewTreeBytes), summary.NewTreeBytes, file);
  };
  if (progress) progress(0, summary.NewTreeBytes, all.empty() ? std::string() : all.front().New->Display);
  RunJobs(olds.size() + all.size(), INT64_MAX, [](size_t) { return 0; }, [&](size_t k) {
    if (k < olds.size()) {
      olds[k].Scan = ScanFile(*olds[k].File, INT64_MAX, false);
    } else {
      TTarget& t = all[k - olds.size()];
      t.Scan = ScanFile(*t.New, t.Old == NoSource ? 0 : olds[t.Old].File->Size, true);
    }
  });

  std::vector<int> targetsOf;  // indexes into all of the files that change or are added
  for (size_t k = 0; k < all.size(); ++k) {
    TTarget& t = all[k];
    if (t.Old != NoSource && olds[t.Old].File->Size == t.New->Size && olds[t.Old].Scan.Digest == t.Scan.Digest) {
      olds[t.Old].Unchanged = true;
      ++summary.FilesUnchanged;
      continue;
    }
    if (t.Old == NoSource) ++summary.FilesAdded;
    else {
      ++summary.FilesChanged;
      olds[t.Old].Target = static_cast<int>(targetsOf.size());
    }
    targetsOf.push_back(static_cast<int>(k));
  }
  std::vector<TTarget> targets;
  for (const int k : targetsOf) targets.push_back(std::move(all[k]));
  all.clear();

  // What no plan can avoid: the non-zero bytes of added files and of the
  // grown tails of changed ones are copied or carried either way.
  {
    int64_t atLeast = 4;
    std::vector<std::pair<int64_t, std::string>> costs;
    for (const auto& t : targets) {
      atLeast += t.Scan.NonZeroFrom;
      costs.emplace_back(t.Scan.NonZeroFrom, t.New->Display);
    }
    if (atLeast > countLimit) TooLarge(atLeast, countLimit, std::move(costs));
    // Rebuilt, a file costs at least its non-zero bytes; written in place, at
    // least the bytes where it differs from its old version. When rebuilding
    // everything cannot fit, that comparison shows before any matching
    // whether anything can.
    int64_t rebuilt = 4;
    for (const auto& t : targets) rebuilt += t.Scan.NonZero;
    if (rebuilt > countLimit) {
      std::vector<int64_t> differing(targets.size(), INT64_MAX);
      RunJobs(targets.size(), INT64_MAX, [](size_t) { return 0; }, [&](size_t k) {
        const TTarget& t = targets[k];
        if (t.Old != NoSource) differing[k] = DifferingBytes(*olds[t.Old].File, *t.New) + t.Scan.NonZeroFrom;
      });
      atLeast = 4;
      costs.clear();
      for (size_t k = 0; k < targets.size(); ++k) {
        const int64_t least = std::min(targets[k].Scan.NonZero, differing[k]);
        atLeast += least;
        costs.emplace_back(least, targets[k].New->Display);
      }
      if (atLeast > countLimit) TooLarge(atLeast, countLimit, std::move(costs));
    }
  }

  // Sources: an old file of the same content first (renamed, moved, copied
  // files), else its own old version and the old files sharing the most anchors.
  std::map<std::pair<uint64_t, uint64_t>, int> byDigest;
  for (size_t o = 0; o < olds.size(); ++o)
    if (olds[o].File->Size > 0) byDigest.emplace(std::pair{olds[o].Scan.Digest.Low, olds[o].Scan.Digest.High}, static_cast<int>(o));
  struct TAnchorAt {
    uint64_t Hash;
    int File;
    uint32_t Offset;
  };
  std::vector<TAnchorAt> anchors;
  for (size_t o = 0; o < olds.size(); ++o)
    for (const TAnchor& a : olds[o].Scan.Anchors) anchors.push_back({a.Hash, static_cast<int>(o), a.Offset});
  std::sort(anchors.begin(), anchors.end(), [](const TAnchorAt& a, const TAnchorAt& b) {
    return a.Hash != b.Hash ? a.Hash < b.Hash : a.File < b.File;
  });
  for (auto& o : olds) Release(o.Scan.Anchors);
  // Memory follows the largest changed file: the jobs running at once hold
  // at most 1.2 times its old and new versions together, which leaves room
  // within 1.5 times for the anchors and the script.
  int64_t memoryBudget = 64 << 20;
  for (const auto& t : targets)
    if (t.Old != NoSource) memoryBudget = std::max(memoryBudget, (olds[t.Old].File->Size + t.New->Size) * 6 / 5);
  std::vector<size_t> jobs;
  for (size_t k = 0; k < targets.size(); ++k) {
    TTarget& t = targets[k];
    const auto same = byDigest.find({t.Scan.Digest.Low, t.Scan.Digest.High});
    if (same != byDigest.end() && olds[same->second].File->Size == t.New->Size && t.New->Size >= MinCopyWhole) {
      t.Pieces.push_back({same->second, 0, static_cast<uint32_t>(t.New->Size)});
      Release(t.Scan.Anchors);
      continue;
    }
    if (t.Old != NoSource) t.Candidates.push_back({t.Old, 0, olds[t.Old].File->Size});
    std::map<int, std::vector<uint32_t>> shared;  // other old file -> where the shared anchors lie in it
    // Only content its own old version lacks points to other sources.
    for (const TAnchor& a : t.Scan.Anchors) {
      auto [from, to] = std::equal_range(anchors.begin(), anchors.end(), TAnchorAt{a.Hash, 0, 0},
                                         [](const TAnchorAt& x, const TAnchorAt& y) { return x.Hash < y.Hash; });
      if (to - from > static_cast<ptrdiff_t>(MaxFilesPerAnchor)) continue;  // boilerplate every file holds
      if (t.Old != NoSource && std::any_of(from, to, [&](const TAnchorAt& x) { return x.File == t.Old; })) continue;
      for (auto it = from; it != to; ++it) shared[it->File].push_back(it->Offset);
    }
    std::vector<std::pair<size_t, int>> ranked;
    for (const auto& [o, where] : shared)
      ranked.emplace_back(where.size(), o);
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    // Other files are read whole for what they share, so they should not
    // dwarf the file itself.
    // Of another file only the stretches around the shared anchors are read.
    int64_t reference = t.Old != NoSource ? olds[t.Old].File->Size : 0, others = 0;
    // A job over the budget runs alone, so the largest files may still take
    // what they share with others at a few per cent more than their own match.
    const int64_t jobLimit = std::max(memoryBudget, MatchMemory(t.New->Size, reference) * 21 / 20);
    size_t otherFiles = 0;
    int64_t stray = 0;
    const int64_t maxStray = t.New->Size / 4;
    for (const auto& [count, o] : ranked) {
      const bool main = otherFiles < MaxOtherSources && count >= MinSharedAnchors;
      const int64_t margin = main ? SegmentMargin : StrayMargin;
      if (!main && stray >= maxStray) break;
      std::vector<uint32_t>& where = shared[o];
      std::sort(where.begin(), where.end());
      std::vector<TSegment> segments;
      int64_t length = 0;
      for (const uint32_t at : where) {
        const int64_t from = std::max<int64_t>(0, int64_t{at} - margin);
        const int64_t to = std::min<int64_t>(olds[o].File->Size, int64_t{at} + margin);
        if (!segments.empty() && from <= segments.back().Offset + segments.back().Length) {
          const int64_t end = std::max(to, segments.back().Offset + segments.back().Length);
          length += end - (segments.back().Offset + segments.back().Length);
          segments.back().Length = end - segments.back().Offset;
        } else {
          segments.push_back({o, from, to - from});
          length += to - from;
        }
      }
      if (MatchMemory(t.New->Size, reference + length) > jobLimit || others + length > 2 * t.New->Size + (1 << 20) ||
          (!main && stray + length > maxStray))
        continue;
      reference += length;
      others += length;
      if (main) ++otherFiles;
      else stray += length;
      t.Candidates.insert(t.Candidates.end(), segments.begin(), segments.end());
    }
    Release(t.Scan.Anchors);
    if (t.Candidates.empty()) {
      t.Pieces.push_back({NoSource, 0, static_cast<uint32_t>(t.New->Size)});
      continue;
    }
    jobs.push_back(k);
  }
  Release(anchors);
#if defined(__GLIBC__)
  // The scans' anchors were freed by every thread in its own heap; handing
  // those pages back keeps them out of the peak the matching adds to.
  malloc_trim(0);
#endif

  // Matching, on every core, within memory that follows the largest job.
  auto jobMemory = [&](size_t j) {
    const TTarget& t = targets[jobs[j]];
    int64_t reference = 0;
    for (const auto& c : t.Candidates) reference += c.Length;
    return MatchMemory(t.New->Size, reference);
  };
  for (const auto& t : targets)
    if (!t.Matched && t.Candidates.empty()) report(t.New->Size, t.New->Display);
  RunJobs(jobs.size(), memoryBudget, jobMemory, [&](size_t j) {
    TTarget& t = targets[jobs[j]];
    size_t reported = 0;
    MatchTarget(t, olds, [&](size_t scanned) {
      report(static_cast<int64_t>(scanned - reported), t.New->Display);
      reported = scanned;
    });
    report(t.New->Size - static_cast<int64_t>(reported), t.New->Display);
  });

  // The plan: which files are written in place, which old files lend their
  // content as backups and in what order, and each file's stages.
  std::vector<int> groupOf(olds.size()), order;
  std::vector<std::vector<TStage>> stagesOf;
  std::vector<int> singles;  // targets written in one go, outside any backup's group
  auto plan = [&] {
    // Write in place or rebuild: in place keeps the file's old content from
    // other files, so what they would copy from it counts against it.
    std::vector<double> othersUse(olds.size(), 0.0);
    for (const auto& t : targets)
      for (const auto& p : t.Pieces)
        if (p.Source != NoSource && p.Source != t.Old) othersUse[p.Source] += p.Length * t.Scan.LiteralRatio;
    for (auto& t : targets) {
      if (t.Old == NoSource || !t.InPlaceFits || t.InPlace) continue;
      if (static_cast<double>(t.InPlaceCost) + othersUse[t.Old] <= static_cast<double>(t.RebuildCost + CopyRecordSize)) {
        t.InPlace = true;
        olds[t.Old].Usable = false;
        t.Pieces.clear();
      }
    }

    // Backups open one at a time in the order of the old files' names; each
    // file takes its copies in that order (the rest becomes literal), and a file
    // whose own old content is a source is first written right after its backup.
    auto markUsed = [&] {
      for (auto& o : olds) o.Used = false;
      for (const auto& t : targets)
        for (const auto& p : t.Pieces)
          if (p.Source != NoSource) {
            olds[p.Source].Used = true;
            if (IsStaged(p)) olds[p.Via].Used = true;  // the staged copy reads it there
          }
    };
    for (int round = 0; round < 8; ++round) {
      for (auto& t : targets)
        for (auto& p : t.Pieces)
          if (p.Source != NoSource && !olds[p.Source].Usable) p.Source = NoSource;
      markUsed();
      order = GroupOrder(olds, targets);
      for (size_t g = 0; g < order.size(); ++g) groupOf[order[g]] = static_cast<int>(g);
      for (auto& t : targets) {
        if (t.InPlace) continue;
        const int minGroup = t.Old != NoSource && olds[t.Old].Used ? groupOf[t.Old] : -1;
        KeepInGroupOrder(t.Pieces, groupOf, order, minGroup, t.Scan.LiteralRatio);
        DropDearCopies(t.Pieces, t.Scan.LiteralRatio);
        DropMisplacedStages(t.Pieces, minGroup >= 0 ? t.Old : NoSource);
        FixLiteralOffsets(t.Pieces);
        MergeLiterals(t.Pieces);
      }
      markUsed();
      // An old file no target is rebuilt from (removed, or unchanged) must get
      // its content back after serving as a backup: worth it only for enough copies.
      std::vector<double> worth(olds.size(), 0.0);
      for (const auto& t : targets)
        for (const auto& p : t.Pieces)
          if (p.Source != NoSource) worth[p.Source] += p.Length * t.Scan.LiteralRatio;
      bool dropped = false;
      for (size_t o = 0; o < olds.size(); ++o) {
        if (!olds[o].Used || olds[o].Target >= 0) continue;
        const double cost = static_cast<double>(olds[o].File->Size) * RestoreByteCost + CopyCost +
                            static_cast<double>(FileRecordSize(*olds[o].File)) + 2 * RecordTimeCost;
        if (worth[o] < cost) olds[o].Usable = false, dropped = true;
      }
      if (!dropped) break;
    }
    // An old file pieces are staged through grows by what it takes; it must stay within the script's fields.
    std::vector<int64_t> grown(olds.size());
    for (size_t o = 0; o < olds.size(); ++o) grown[o] = olds[o].File->Size;
    for (auto& t : targets) {
      for (auto& p : t.Pieces) {
        if (p.Source != NoSource && !olds[p.Source].Usable) p.Source = NoSource;
        if (!IsStaged(p)) continue;
        if (!olds[p.Via].Usable || grown[p.Via] + p.Length > MaxField) p.Source = NoSource;
        else grown[p.Via] += p.Length;
      }
    }
    markUsed();
    for (auto& t : targets) {
      DropMisplacedStages(t.Pieces, t.Old != NoSource && olds[t.Old].Used ? t.Old : NoSource);
      FixLiteralOffsets(t.Pieces), MergeLiterals(t.Pieces);
    }
    markUsed();

    // Stages: each target's pieces cut where the group changes; literals join the
    // stage before them, or the first one.
    stagesOf.assign(olds.size(), {});
    singles.clear();
    for (size_t k = 0; k < targets.size(); ++k) {
      TTarget& t = targets[k];
      const bool ownSource = t.Old != NoSource && olds[t.Old].Used;
      const bool copies = std::any_of(t.Pieces.begin(), t.Pieces.end(), [](const TPiece& p) { return p.Source != NoSource; });
      if (t.InPlace || (!ownSource && !copies)) {
        singles.push_back(static_cast<int>(k));
        continue;
      }
      int group = ownSource ? t.Old : -1;
      size_t first = 0;
      int64_t start = 0, length = 0;
      for (size_t i = 0; i < t.Pieces.size(); ++i) {
        const TPiece& p = t.Pieces[i];
        if (p.Source != NoSource && !IsStaged(p) && p.Source != group) {
          if (group >= 0) {
            stagesOf[group].push_back({static_cast<int>(k), first, i, start});
            first = i, start = length;
          }
          group = p.Source;
        }
        length += p.Length;
      }
      stagesOf[group].push_back({static_cast<int>(k), first, t.Pieces.size(), start});
    }
    // The file whose backup opens a group is its current target first.
    for (size_t o = 0; o < olds.size(); ++o)
      std::stable_partition(stagesOf[o].begin(), stagesOf[o].end(),
                            [&](const TStage& s) { return targets[s.Target].Old == static_cast<int>(o); });

    // The limit, as planned: copied bytes and the script's size together.
    auto plannedTotal = [&] {
      int64_t total = 4;
      for (const int k : singles) {
        const TTarget& t = targets[k];
        total += FileRecordSize(*t.New) + (t.InPlace ? t.InPlaceCost : t.New->Size + WriteHeaderSize);
      }
      for (size_t o = 0; o < olds.size(); ++o) {
        if (stagesOf[o].empty() && !olds[o].Used) continue;
        total += FileRecordSize(*olds[o].File);
        if (olds[o].Target < 0) total += CopyRecordSize + olds[o].File->Size;  // the restore
        for (const auto& s : stagesOf[o]) {
          const TTarget& t = targets[s.Target];
          if (t.Old != static_cast<int>(o)) total += FileRecordSize(*t.New);
          for (size_t i = s.First; i < s.Last; ++i) {
            total += t.Pieces[i].Length + (t.Pieces[i].Source == NoSource ? AppendHeaderSize : CopyRecordSize);
            // Staged: copied once more, after a file record of its own at most.
            if (IsStaged(t.Pieces[i])) total += t.Pieces[i].Length + CopyRecordSize + FileRecordSize(*t.New);
          }
        }
      }
      return total;
    };
    return plannedTotal();
  };
  int64_t total = plan();
  if (total > countLimit) {
    // In-place writes copy nothing, so they fit where rebuilding does not:
    // every rebuilt file gets its in-place plan, and old files stop lending
    // their content where that costs a copy back.
    std::vector<size_t> rebuilt;
    for (size_t k = 0; k < targets.size(); ++k)
      if (targets[k].Old != NoSource && !targets[k].InPlace) rebuilt.push_back(k);
    RunJobs(rebuilt.size(), memoryBudget,
            [&](size_t j) { return targets[rebuilt[j]].New->Size + olds[targets[rebuilt[j]].Old].File->Size; },
            [&](size_t j) {
              TTarget& t = targets[rebuilt[j]];
              const TBytes oldData = ReadSpan(*olds[t.Old].File, 0, olds[t.Old].File->Size);
              const TBytes newData = ReadSpan(*t.New, 0, t.New->Size);
              t.Ranges.clear();
              PlanInPlace(oldData.data(), oldData.size(), newData.data(), newData.size(), INT64_MAX, t.Ranges,
                          t.InPlaceCost);
            });
    // The largest savings first, until the plan fits.
    auto counted = [&](const TTarget& t) {
      int64_t bytes = 0;
      for (const auto& p : t.Pieces) bytes += p.Length + (p.Source == NoSource ? AppendHeaderSize : CopyRecordSize);
      return bytes - t.InPlaceCost;
    };
    std::stable_sort(rebuilt.begin(), rebuilt.end(),
                     [&](size_t a, size_t b) { return counted(targets[a]) > counted(targets[b]); });
    for (auto& o : olds)
      if (o.Target < 0 && o.Used) o.Usable = false, total -= o.File->Size;
    for (const size_t k : rebuilt) {
      if (total <= countLimit) break;
      TTarget& t = targets[k];
      total -= counted(t);
      t.InPlace = true;
      olds[t.Old].Usable = false;
      t.Pieces.clear();
    }
    total = plan();
  }
  if (total > countLimit) {
    std::vector<std::pair<int64_t, std::string>> costs;
    for (const auto& t : targets) costs.emplace_back(t.InPlace ? t.InPlaceCost : t.New->Size, t.New->Display);
    TooLarge(total, countLimit, std::move(costs));
  }

  // ---- Writing the records ----
  TRecordWriter out(script, summary);
  // Files written in one go need no backup, so they can go anywhere: they
  // go by name between the groups, and a tree whose groups follow the names
  // is patched in the order of its names.
  size_t nextSingle = 0;
  auto writeSinglesBefore = [&](const std::string* key) {
    for (; nextSingle < singles.size(); ++nextSingle) {
      const TTarget& t = targets[singles[nextSingle]];
      if (key && CaseKey(t.New->Name) >= *key) return;
      WriteSingle(out, t, olds);
    }
  };
  // Staged pieces by the backup they come from, and how long each old
  // version they are staged through has grown.
  std::vector<std::vector<std::pair<size_t, size_t>>> stagedFrom(olds.size());
  std::vector<int64_t> tailOf(olds.size());
  for (size_t o = 0; o < olds.size(); ++o) tailOf[o] = olds[o].File->Size;
  for (size_t k = 0; k < targets.size(); ++k)
    for (size_t i = 0; i < targets[k].Pieces.size(); ++i)
      if (IsStaged(targets[k].Pieces[i])) stagedFrom[targets[k].Pieces[i].Source].emplace_back(k, i);
  // The two-half plan for the target group o rebuilds, when it is the
  // group's only work, copies from nothing else, and a helper is free.
  std::vector<bool> helperTaken(olds.size(), false);
  auto selfPlanFor = [&](int o) -> std::optional<TSelfPlan> {
    if (olds[o].Target < 0 || stagesOf[o].size() != 1 || !stagedFrom[o].empty()) return {};
    const TStage& s = stagesOf[o].front();
    const TTarget& t = targets[s.Target];
    if (t.Old != o || s.First != 0 || s.Last != t.Pieces.size()) return {};
    // Most files are too small or too sparse for the plan: they are told
    // before the free helpers, which are sorted anew for each file, are looked for.
    if (t.New->Size < MinSelfReferenceSize ||
        static_cast<int64_t>(t.Pieces.size()) * SelfReferenceDensity < t.New->Size)
      return {};
    for (const TPiece& p : t.Pieces)
      if (p.Source != NoSource && (p.Source != o || IsStaged(p))) return {};
    std::vector<int> helpers;
    for (size_t h = 0; h < olds.size(); ++h)
      if (olds[h].Unchanged && !olds[h].Used && !helperTaken[h]) helpers.push_back(static_cast<int>(h));
    std::stable_sort(helpers.begin(), helpers.end(),
                     [&](int a, int b) { return olds[a].File->Size < olds[b].File->Size; });
    if (helpers.size() > SelfReferenceChunks.back()) helpers.resize(SelfReferenceChunks.back());
    auto plan = PlanSelfReference(t, *olds[o].File, helpers, olds);
    constexpr int64_t RecordsSlack = 1 << 12;  // the plan's few extra records
    if (!plan || total + plan->ExtraCopied + RecordsSlack > countLimit) return {};
    for (const int h : plan->Helpers) helperTaken[h] = true;
    total += plan->ExtraCopied;
    return plan;
  };
  for (const int o : order) {
    if (!olds[o].Used) continue;
    const std::string key = CaseKey(olds[o].File->Name);
    writeSinglesBefore(&key);
    out.File(olds[o].File->Name, 0, true);
    if (olds[o].Target < 0) {
      // Nothing is rebuilt from this file: it gets its old content back.
      out.Copy(0, static_cast<uint32_t>(olds[o].File->Size), false);
      ++summary.RestoredFiles;
    }
    if (const auto self = selfPlanFor(o)) {
      WriteSelfReference(out, targets[stagesOf[o].front().Target], olds, *self);
      continue;
    }
    for (const auto& s : stagesOf[o]) {
      const TTarget& t = targets[s.Target];
      if (t.Old != o) out.File(t.New->Name, s.Start, false);
      // Literals are read one by one: a stage may span a whole big file.
      std::ifstream in(t.New->Path, std::ios::binary);
      TBytes data;
      for (size_t i = s.First; i < s.Last; ++i) {
        const TPiece& p = t.Pieces[i];
        if (IsStaged(p)) {
          out.Copy(p.StagedAt, p.Length, false);
          continue;
        }
        if (p.Source != NoSource) {
          out.Copy(p.Offset, p.Length, p.Source != t.Old);
          continue;
        }
        data.resize(p.Length);
        in.seekg(p.Offset);
        if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(p.Length)))
          throw EBuildError("cannot read '" + Display(t.New->Path) + "' (or it changed while being read)");
        out.Append(data.data(), p.Length);
      }
    }
    // What files take later from this backup goes to the end of the old files
    // it is staged through, which are untouched until their own backups open.
    int into = NoSource;
    for (const auto& [k, i] : stagedFrom[o]) {
      TTarget& t = targets[k];
      TPiece& p = t.Pieces[i];
      if (p.Via != into) out.File(olds[p.Via].File->Name, tailOf[p.Via], false), into = p.Via;
      p.StagedAt = static_cast<uint32_t>(tailOf[p.Via]);
      out.Copy(p.Offset, p.Length, p.Source != t.Old);
      tailOf[p.Via] += p.Length;
    }
  }
  writeSinglesBefore(nullptr);
  for (const auto& [key, file] : oldTree.Files)
    if (!newTree.Files.count(key)) summary.RemovedButKept.push_back(file.Display);
  for (const auto& [key, display] : newTree.Directories)
    if (!newTree.Occupied.count(key) && !oldTree.Directories.count(key))
      summary.Warnings.push_back("the empty directory '" + display + "' is not created: the installer makes directories only for files");
  if (summary.FileRecords == 0) {
    out.Nothing();
    summary.Warnings.push_back("the old and new trees hold the same files: the installer changes nothing");
  }
  out.Finish(countLimit);
  if (progress) progress(summary.NewTreeBytes, summary.NewTreeBytes, {});
  return summary;
}

}  // namespace pack
