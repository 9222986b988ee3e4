#include "pack/FileDiff.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

#include "pack/BlockMatcher.h"
#include "pack/BuildError.h"
#include "pack/KeptBuffers.h"
#include "pack/SelfReferencePlan.h"

namespace pack::build {
namespace {

// A new file equal to an old one of at least this many bytes is one copy.
constexpr int64_t MinCopyWhole = 16;
// An anchor that this many old files share is boilerplate, no sign of a source.
constexpr size_t MaxFilesPerAnchor = 8;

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

// The most old files, besides its own old version, a new file is matched against.
constexpr size_t MaxOtherSources = 5;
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
// Copies of a file's own old version shorter than this, with the gaps
// between them, are matched against the other old files too.
constexpr uint32_t WeakCopy = 256;
// Copies of its own this long end such a stretch: longer copies there are
// all but certain to be the content's own place.
constexpr uint32_t StrongCopy = 1024;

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

}  // namespace

TScan ScanFile(const TTreeFile& file, int64_t nonZeroFrom, bool wantRatio) {
  TScan scan;
  std::ifstream in(file.Path, std::ios::binary);
  if (!in) throw EBuildError("cannot read '" + Display(file.Path) + "'");
  rtl::TDigester digester;
  // One buffer per thread, left unfilled: most files are small, and a
  // megabyte zeroed (and its pages faulted in) for each of them cost more
  // than reading and hashing them.
  constexpr size_t BufferSize = 1 << 20;
  thread_local const std::unique_ptr<unsigned char[]> buffer(new unsigned char[BufferSize]);
  std::array<uint64_t, 256> counts{};
  uint64_t h = 0;
  int64_t at = 0;
  for (;;) {
    in.read(reinterpret_cast<char*>(buffer.get()), static_cast<std::streamsize>(BufferSize));
    const auto got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    digester.Update(buffer.get(), got);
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

int64_t PiecesScriptBytes(const std::vector<TPiece>& pieces) {
  int64_t bytes = 0;
  for (const auto& p : pieces) bytes += p.Source == NoSource ? AppendHeaderSize + p.Length : CopyRecordSize;
  return bytes;
}

void FixLiteralOffsets(std::vector<TPiece>& pieces) {
  uint32_t at = 0;
  for (auto& p : pieces) {
    if (p.Source == NoSource) p.Offset = at;
    at += p.Length;
  }
}

int64_t MatchMemory(int64_t newSize, int64_t referenceSize) {
  return newSize + newSize / 16 + referenceSize + referenceSize * 41 / 100;
}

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

TSourceIndex IndexSources(std::vector<TOldFile>& olds) {
  TSourceIndex index;
  for (size_t o = 0; o < olds.size(); ++o)
    if (olds[o].File->Size > 0)
      index.ByDigest.emplace(std::pair{olds[o].Scan.Digest.Low, olds[o].Scan.Digest.High}, static_cast<int>(o));
  for (size_t o = 0; o < olds.size(); ++o)
    for (const TAnchor& a : olds[o].Scan.Anchors) index.Anchors.push_back({a.Hash, static_cast<int>(o), a.Offset});
  std::sort(index.Anchors.begin(), index.Anchors.end(), [](const TAnchorAt& a, const TAnchorAt& b) {
    return a.Hash != b.Hash ? a.Hash < b.Hash : a.File < b.File;
  });
  for (auto& o : olds) Release(o.Scan.Anchors);
  return index;
}

bool ChooseSources(TTarget& t, const std::vector<TOldFile>& olds, const TSourceIndex& index, int64_t memoryBudget) {
  const auto same = index.ByDigest.find({t.Scan.Digest.Low, t.Scan.Digest.High});
  if (same != index.ByDigest.end() && olds[same->second].File->Size == t.New->Size && t.New->Size >= MinCopyWhole) {
    t.Pieces.push_back({same->second, 0, static_cast<uint32_t>(t.New->Size)});
    Release(t.Scan.Anchors);
    return false;
  }
  if (t.Old != NoSource) t.Candidates.push_back({t.Old, 0, olds[t.Old].File->Size});
  std::map<int, std::vector<uint32_t>> shared;  // other old file -> where the shared index.Anchors lie in it
  // Only content its own old version lacks points to other sources.
  for (const TAnchor& a : t.Scan.Anchors) {
    auto [from, to] = std::equal_range(index.Anchors.begin(), index.Anchors.end(), TAnchorAt{a.Hash, 0, 0},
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
  // Of another file only the stretches around the shared index.Anchors are read.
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
    return false;
  }
  return true;
}

namespace {

// The bytes of files read whole for matching. They are left unfilled until
// read: zeroing a buffer the size of a large file first costs a pass over it
// (and over memory) for nothing.
class TReadBuffer {
 public:
  explicit TReadBuffer(size_t size) : bytes_(TakeBuffer(size)), size_(size) {}
  unsigned char* data() { return bytes_.get(); }
  const unsigned char* data() const { return bytes_.get(); }
  size_t size() const { return size_; }

 private:
  TBuffer bytes_;
  size_t size_;
};

}  // namespace

void MatchTarget(TTarget& t, const std::vector<TOldFile>& olds, const std::function<void(size_t)>& scanned) {
  TReadBuffer newData(static_cast<size_t>(t.New->Size));
  ReadInto(*t.New, newData.data());
  if (rtl::DigestOf(newData.data(), newData.size()) != t.Scan.Digest)
    throw EBuildError("'" + Display(t.New->Path) + "' changed while being read");
  size_t refSize = 0;
  for (const auto& c : t.Candidates) refSize += static_cast<size_t>(c.Length);
  TReadBuffer reference(refSize);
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
  // their copies do not cut the runs of its own into pieces. What it leaves
  // includes stretches its own old version covers only in short copies with
  // gaps between them (content moved in from another file that merely looks
  // like its own, as programs built alike do): those are matched against the
  // others as well, the gaps the others leave against its own again, and the
  // cheaper of the two kept.
  const size_t ownSize = t.Old != NoSource ? static_cast<size_t>(olds[t.Old].File->Size) : 0;
  std::optional<TBlockMatcher> own;
  if (t.Old != NoSource) own.emplace(reference.data(), ownSize);
  std::vector<TMatchPiece> matched;
  if (own) matched = own->Match(newData.data(), newData.size(), scanned);
  else matched.push_back({false, 0, static_cast<uint32_t>(newData.size())});
  // A file of dense changes keeps its own copies, short as they are: the
  // chunked plan that serves it best takes no others.
  const bool dense = static_cast<int64_t>(newData.size()) >= MinSelfReferenceSize &&
                     static_cast<int64_t>(matched.size()) * SelfReferenceDensity >= static_cast<int64_t>(newData.size());
  if (refSize > ownSize && !dense) {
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
    filled.clear();
    const double ratio = t.Scan.LiteralRatio;
    auto cost = [&](const TMatchPiece* from, const TMatchPiece* to) {
      double c = 0;
      for (const TMatchPiece* m = from; m < to; ++m)
        c += m->FromReference ? CopyCost + RecordTimeCost : m->Length * ratio + AppendCost + RecordTimeCost;
      return c;
    };
    // Copies of the others, and long ones of its own, stay as they are.
    auto weak = [&](const TMatchPiece& m) {
      return !m.FromReference || (!dense && m.Length < (m.Offset < ownSize ? StrongCopy : WeakCopy));
    };
    std::vector<TMatchPiece> alternative;
    uint32_t pos = 0;  // where matched[k] begins in the new file
    for (size_t k = 0; k < matched.size();) {
      if (!weak(matched[k])) {
        pos += matched[k].Length;
        filled.push_back(matched[k++]);
        continue;
      }
      const size_t first = k;
      const uint32_t spanStart = pos;
      bool copies = false;
      for (; k < matched.size() && weak(matched[k]); ++k) {
        pos += matched[k].Length;
        copies = copies || matched[k].FromReference;
      }
      const uint32_t spanLength = pos - spanStart;
      const auto kept = matched.begin() + static_cast<ptrdiff_t>(first), keptEnd = matched.begin() + static_cast<ptrdiff_t>(k);
      if (!copies || spanLength < MinFillLength) {
        filled.insert(filled.end(), kept, keptEnd);
        continue;
      }
      // Only long copies of the others displace its own; the gaps between
      // them are matched as the whole file was: its own old version first,
      // the others where that leaves a literal run.
      alternative.clear();
      uint32_t gapFrom = 0;  // in the span
      auto fillGap = [&](uint32_t to) {
        if (to == gapFrom) return;
        if (to - gapFrom >= MinFillLength) {
          for (auto g : own->Match(newData.data() + spanStart + gapFrom, to - gapFrom)) {
            if (g.FromReference || g.Length < MinFillLength) {
              if (!g.FromReference) g.Offset += spanStart + gapFrom;
              alternative.push_back(g);
              continue;
            }
            const uint32_t from = spanStart + gapFrom + g.Offset;
            for (auto f : others.Match(newData.data() + from, g.Length)) {
              if (f.FromReference) f.Offset += static_cast<uint32_t>(ownSize);
              else f.Offset += from;
              alternative.push_back(f);
            }
          }
        } else {
          alternative.push_back({false, spanStart + gapFrom, to - gapFrom});
        }
      };
      uint32_t inSpan = 0;
      bool displaced = false;
      for (auto f : others.Match(newData.data() + spanStart, spanLength)) {
        if (f.FromReference && f.Length >= WeakCopy) {
          fillGap(inSpan);
          f.Offset += static_cast<uint32_t>(ownSize);
          alternative.push_back(f);
          gapFrom = inSpan + f.Length;
          displaced = true;
        }
        inSpan += f.Length;
      }
      if (displaced) fillGap(spanLength);
      if (displaced && cost(alternative.data(), alternative.data() + alternative.size()) < cost(&*kept, &*kept + (k - first)))
        filled.insert(filled.end(), alternative.begin(), alternative.end());
      else
        filled.insert(filled.end(), kept, keptEnd);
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

}  // namespace pack::build
