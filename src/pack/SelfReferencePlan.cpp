#include "pack/SelfReferencePlan.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "pack/BlockMatcher.h"
#include "pack/Lh5Encoder.h"
#include "pack/ScriptWriter.h"
#include "rtl/Streams.h"

namespace pack::build {
namespace {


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
// their offset, appends and writes with their bytes from data.
void PieceRecords(TScriptWriter& writer, const std::vector<TPiece>& pieces, const std::vector<TOverwrite>& writes,
                  const unsigned char* data) {
  ForEachPieceAndWrite(
      pieces, writes,
      [&](const TPiece& p) {
        if (p.Source == NoSource)
          writer.Append({reinterpret_cast<const char*>(data + p.Offset), p.Length});
        else
          writer.Copy(static_cast<int32_t>(p.Offset), static_cast<int32_t>(p.Length));
      },
      [&](const TOverwrite& w) {
        writer.Write(static_cast<int32_t>(w.Offset), {reinterpret_cast<const char*>(data + w.Offset), w.Length});
      });
}

// Reads bytes from memory: the old version and the new file, or one of them.
TReadBytes MemoryReader(const unsigned char* bytes) {
  return [bytes](uint32_t offset, uint32_t length, unsigned char* into) { std::memcpy(into, bytes + offset, length); };
}

size_t CompressedSize(rtl::TMemoryStream& stream) {
  return EncodeLh5(stream.Memory(), static_cast<size_t>(stream.Size())).size();
}

}  // namespace

std::optional<TSelfPlan> PlanSelfReference(const TTarget& t, const TTreeFile& oldFile,
                                           const std::vector<int>& freeHelpers, const std::vector<TOldFile>& olds,
                                           TPatchFavour favour) {
  const int64_t n = t.New->Size;
  if (n < MinSelfReferenceSize || static_cast<int64_t>(t.Pieces.size()) * SelfReferenceDensity < n ||
      freeHelpers.empty())
    return {};
  // The old version, then the new file: what chunk c may copy is both[0, old
  // size + where c begins), the addresses its pieces and the helpers' held
  // stretches are given in.
  const auto oldSize = static_cast<uint32_t>(oldFile.Size);
  TBytes both(oldSize + static_cast<size_t>(n));
  if (oldSize > 0) ReadInto(oldFile, both.data());
  ReadInto(*t.New, both.data() + oldSize);
  const unsigned char* data = both.data() + oldSize;
  // Each helper's held stretches merge across gaps whose copying costs less than a record.
  const auto heldGap = static_cast<uint32_t>((CopyCost + RecordTimeCost) / CopiedByteCost(favour));
  std::optional<TSelfPlan> best;
  double bestCost = 0;
  bool tried = false;  // the chunk count before, what it cost and copied
  double lastCost = 0;
  int64_t lastExtra = 0;
  for (const size_t chunks : SelfReferenceChunks) {
    if (chunks - 1 > freeHelpers.size()) break;
    TSelfPlan plan;
    plan.OldSize = oldSize;
    plan.Helpers.assign(freeHelpers.begin(), freeHelpers.begin() + static_cast<ptrdiff_t>(chunks - 1));
    for (const int h : plan.Helpers) plan.HelperSizes.push_back(static_cast<uint32_t>(olds[h].File->Size));
    for (size_t c = 0; c <= chunks; ++c)
      plan.Bounds.push_back(static_cast<uint32_t>(n * static_cast<int64_t>(c) / static_cast<int64_t>(chunks)));
    const TReadBytes readNew = MemoryReader(data), readAddress = MemoryReader(both.data());
    plan.Chunks.push_back(ClipPieces(t.Pieces, 0, plan.Bounds[1]));
    plan.Writes.push_back(JoinCopies(plan.Chunks.back(), readNew, readAddress, t.Scan.LiteralRatio));
    for (size_t c = 1; c < chunks; ++c) {
      const uint32_t from = plan.Bounds[c], to = plan.Bounds[c + 1];
      std::vector<TPiece> pieces;
      {
        const TBlockMatcher matcher(both.data(), oldSize + size_t{from});
        for (const TMatchPiece& m : matcher.Match(data + from, to - from))
          pieces.push_back({m.FromReference ? t.Old : NoSource, m.Offset, m.Length});
      }
      DropDearCopies(pieces, t.Scan.LiteralRatio);
      DropCompressibleCopies(pieces, data + from, t.Scan.LiteralRatio);
      FixLiteralOffsets(pieces);
      MergeLiterals(pieces);
      for (TPiece& p : pieces)
        if (p.Source == NoSource) p.Offset += from;
      plan.Writes.push_back(JoinCopies(pieces, readNew, readAddress, t.Scan.LiteralRatio));
      plan.Chunks.push_back(std::move(pieces));
    }
    // Helper c holds chunk c and what the later chunks read of the content
    // before it; the stretches of that reach it through the helpers before.
    plan.Held.assign(chunks - 1, {});
    std::vector<TRange> needed;
    for (size_t c = chunks - 1; c >= 1; --c) {
      for (const TPiece& p : plan.Chunks[c])
        if (p.Source != NoSource) needed.push_back({p.Offset, p.Length});
      std::sort(needed.begin(), needed.end(), [](const TRange& x, const TRange& y) { return x.Offset < y.Offset; });
      std::vector<TRange> merged;
      for (const TRange& r : needed) {
        if (!merged.empty() && r.Offset <= merged.back().Offset + merged.back().Length + heldGap)
          merged.back().Length = std::max(merged.back().Offset + merged.back().Length, r.Offset + r.Length) - merged.back().Offset;
        else
          merged.push_back(r);
      }
      // What lies in chunk c - 1 is there already.
      const uint32_t below = oldSize + plan.Bounds[c - 1];
      std::vector<TRange> held;
      for (const TRange& r : merged) {
        if (r.Offset >= below) break;
        held.push_back({r.Offset, std::min(r.Length, below - r.Offset)});
      }
      needed = held;
      plan.Held[c - 1] = std::move(held);
    }
    bool fits = true;
    for (size_t h = 0; h + 1 < chunks; ++h) {
      int64_t held = 0;
      for (const TRange& r : plan.Held[h]) held += r.Length;
      const int64_t chunk = plan.Bounds[h + 1] - plan.Bounds[h];
      fits = fits && plan.HelperSizes[h] + chunk + held <= MaxField;
      // The helper's bytes restored, its chunk copied into the file, its held stretches.
      plan.ExtraCopied += plan.HelperSizes[h] + chunk + held;
    }
    if (!fits) break;
    rtl::TMemoryStream planned, plain;
    TScriptWriter plannedWriter(planned), plainWriter(plain);
    for (size_t c = 1; c < chunks; ++c) {
      // A chunk but the last is written into its helper, after the helper's own bytes.
      const uint32_t base = c + 1 < chunks ? plan.HelperSizes[c] : plan.Bounds[c];
      plan.Emit(c, data, [&](uint32_t offset, uint32_t length) {
        plannedWriter.Copy(static_cast<int32_t>(offset), static_cast<int32_t>(length));
      }, [&](const unsigned char* bytes, uint32_t length) {
        plannedWriter.Append({reinterpret_cast<const char*>(bytes), length});
      }, [&](uint32_t at, const unsigned char* bytes, uint32_t length) {
        plannedWriter.Write(static_cast<int32_t>(base + at), {reinterpret_cast<const char*>(bytes), length});
      });
      std::vector<TPiece> plainPieces = ClipPieces(t.Pieces, plan.Bounds[c], plan.Bounds[c + 1]);
      const std::vector<TOverwrite> plainWrites = JoinCopies(plainPieces, readNew, readAddress, t.Scan.LiteralRatio);
      PieceRecords(plainWriter, plainPieces, plainWrites, data);
    }
    const double cost = static_cast<double>(CompressedSize(planned)) +
                        static_cast<double>(plan.ExtraCopied) * CopiedByteCost(favour) -
                        static_cast<double>(CompressedSize(plain));
    if (best && cost >= bestCost) break;  // more chunks stopped paying for their copying
    const int64_t extra = plan.ExtraCopied;
    if (cost < 0) best = std::move(plan), bestCost = cost;
    // Twice the chunks copy about twice what this doubling added: when even
    // the payload it spared again would not pay for that, the next is not tried.
    if (tried) {
      const double added = static_cast<double>(extra - lastExtra) * CopiedByteCost(favour);
      if (lastCost - cost + added < 2 * added) break;
    }
    tried = true, lastCost = cost, lastExtra = extra;
  }
  return best;
}

std::pair<uint32_t, uint32_t> TSelfPlan::Locate(size_t h, uint32_t at) const {
  const uint32_t chunkFrom = OldSize + Bounds[h], chunkTo = OldSize + Bounds[h + 1];
  if (at >= chunkFrom && at < chunkTo) return {HelperSizes[h] + (at - chunkFrom), chunkTo - at};
  uint32_t offset = HelperSizes[h] + (chunkTo - chunkFrom);
  for (const TRange& r : Held[h]) {
    if (at >= r.Offset && at < r.Offset + r.Length) return {offset + (at - r.Offset), r.Offset + r.Length - at};
    offset += r.Length;
  }
  return {UINT32_MAX, 0};  // not reached: whatever a chunk or a held stretch reads is held
}

void TSelfPlan::CopyFrom(size_t c, uint32_t at, uint32_t length, const std::function<void(uint32_t, uint32_t)>& copy) const {
  // Chunk 0 and helper 0's stretches come from the old version, the backup then.
  if (c == 0) return copy(at, length);
  while (length > 0) {
    const auto [offset, left] = Locate(c - 1, at);
    const uint32_t n = std::min(length, left);
    copy(offset, n);
    at += n, length -= n;
  }
}

void TSelfPlan::Emit(size_t c, const unsigned char* data, const std::function<void(uint32_t, uint32_t)>& copy,
                     const std::function<void(const unsigned char*, uint32_t)>& append,
                     const std::function<void(uint32_t, const unsigned char*, uint32_t)>& write) const {
  ForEachPieceAndWrite(
      Chunks[c], Writes[c],
      [&](const TPiece& p) {
        if (p.Source == NoSource) append(data + p.Offset, p.Length);
        else CopyFrom(c, p.Offset, p.Length, copy);
      },
      [&](const TOverwrite& w) { write(w.Offset - Bounds[c], data + w.Offset, w.Length); });
}

void WriteSelfReference(TRecordWriter& out, const TTarget& t, const std::vector<TOldFile>& olds,
                        const TSelfPlan& plan) {
  const TBytes data = ReadSpan(*t.New, 0, t.New->Size);
  auto copy = [&](uint32_t offset, uint32_t length) { out.Copy(offset, length, false); };
  auto append = [&](const unsigned char* bytes, uint32_t length) { out.Append(bytes, length); };
  // Helper c takes chunk c and its held stretches from the backup open: the
  // old version for the first, else the helper before it.
  auto writeAt = [&](uint32_t base) {
    return [&out, base](uint32_t at, const unsigned char* bytes, uint32_t length) { out.Write(base + at, bytes, length); };
  };
  auto fill = [&](size_t c) {
    const TTreeFile& helper = *olds[plan.Helpers[c]].File;
    out.File(helper.Name, helper.Size, false);
    plan.Emit(c, data.data(), copy, append, writeAt(plan.HelperSizes[c]));
    for (const TRange& r : plan.Held[c]) plan.CopyFrom(c, r.Offset, r.Length, copy);
  };
  const size_t chunks = plan.Chunks.size();
  fill(0);
  for (size_t c = 1; c < chunks; ++c) {
    // Helper c - 1 becomes the backup and gets its own bytes back; the file takes its chunk.
    const TTreeFile& held = *olds[plan.Helpers[c - 1]].File;
    const uint32_t own = plan.HelperSizes[c - 1];
    out.File(held.Name, 0, true);
    if (own > 0) out.Copy(0, own, false);
    out.File(t.New->Name, plan.Bounds[c - 1], false);
    out.Copy(own, plan.Bounds[c] - plan.Bounds[c - 1], false);
    if (c + 1 < chunks) fill(c);
    else plan.Emit(c, data.data(), copy, append, writeAt(plan.Bounds[c]));  // the last chunk goes straight into the file
  }
}

}  // namespace pack::build
