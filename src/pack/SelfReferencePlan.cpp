#include "pack/SelfReferencePlan.h"

#include <algorithm>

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

}  // namespace

std::optional<TSelfPlan> PlanSelfReference(const TTarget& t, const TTreeFile& oldFile,
                                           const std::vector<int>& freeHelpers, const std::vector<TOldFile>& olds,
                                           TPatchFavour favour) {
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
    // chunks read, those closer than a gap worth a record merged: the gap's
    // bytes are copied on the player's disk, the record is carried.
    const auto HeldGap = static_cast<uint32_t>((CopyCost + RecordTimeCost) / CopiedByteCost(favour));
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
                        static_cast<double>(plan.ExtraCopied) * CopiedByteCost(favour) -
                        static_cast<double>(CompressedSize(plain));
    if (cost < 0 && (!best || cost < bestCost)) best = std::move(plan), bestCost = cost;
  }
  return best;
}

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

}  // namespace pack::build
