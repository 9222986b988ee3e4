#include "pack/NewFileSources.h"

#include <algorithm>
#include <map>

#include "pack/BlockMatcher.h"
#include "pack/BuildJobs.h"
#include "pack/Lh5Encoder.h"
#include "pack/ScriptWriter.h"
#include "rtl/Streams.h"

namespace pack::build {
namespace {

// An anchor this many new files share is boilerplate, no sign of a source.
constexpr size_t MaxFilesPerAnchor = 8;
// Around each shared anchor, this much of the source is matched against, either way.
constexpr int64_t Margin = 16 << 10;
// What building a rebuilt file from another new file must spare at least.
constexpr double MinRebuiltSaving = 2048;
// Sources shorter than this are not worth a backup of their own.
constexpr int64_t MinSource = 256;
// A file shorter than this holds no repeat beyond the compressor's 8 KiB
// window worth a backup.
constexpr int64_t MinSelfRepeat = 16 << 10;
// A file at least this large is searched for repeats of its first half only
// where its anchors say there are some: a content-defined anchor is kept once
// per file, at its first place, so a second half that repeats much of the
// first has fewer anchors of its own than the first half; searching one that
// repeats nothing (packed assets) costs seconds per hundred megabytes.
constexpr int64_t AnchorsJudgeSelfRepeat = 8 << 20;

int64_t FileRecordSize(const TTreeFile& f) { return 2 + static_cast<int64_t>(f.Name.size()) + 5; }

struct TChoice {
  int Source = NoSource;
  std::vector<TPiece> Pieces;
  double Saving = 0;  // payload bytes spared, the copies' records paid
  int64_t Copied = 0;
};

// What the pieces' records cost compressed, and the time of each record as
// payload bytes. The compressor is asked: a file of short repeats compresses
// far below what its bytes' spread suggests, and then copies of it are no gain.
double PiecesCost(const std::vector<TPiece>& pieces, const unsigned char* data) {
  rtl::TMemoryStream records;
  TScriptWriter writer(records);
  for (const TPiece& p : pieces) {
    if (p.Source == NoSource) writer.Append({reinterpret_cast<const char*>(data + p.Offset), p.Length});
    else writer.Copy(static_cast<int32_t>(p.Offset), static_cast<int32_t>(p.Length));
  }
  const auto* bytes = static_cast<const uint8_t*>(records.Memory());
  return static_cast<double>(EncodeLh5(bytes, static_cast<size_t>(records.Size())).size()) +
         static_cast<double>(pieces.size()) * RecordTimeCost;
}

// The pieces of a file whose head, up to split, is carried and whose rest
// copies from that head where it repeats it (as Source self), judged as
// other copies are; nothing when no copy is left.
std::vector<TPiece> SelfRepeatPieces(const TBytes& data, uint32_t split, int self, double ratio) {
  std::vector<TPiece> pieces{{NoSource, 0, split}};
  for (const TMatchPiece& m : MatchBlocks(data.data(), split, data.data() + split, data.size() - split))
    pieces.push_back({m.FromReference ? self : NoSource, m.FromReference ? m.Offset : 0, m.Length});
  DropDearCopies(pieces, ratio);
  DropCompressibleCopies(pieces, data.data(), ratio);
  FixLiteralOffsets(pieces);
  MergeLiterals(pieces);
  if (std::none_of(pieces.begin(), pieces.end(), [](const TPiece& p) { return p.Source != NoSource; })) return {};
  return pieces;
}

// The bytes the pieces copy.
int64_t Copied(const std::vector<TPiece>& pieces) {
  int64_t bytes = 0;
  for (const TPiece& p : pieces)
    if (p.Source != NoSource) bytes += p.Length;
  return bytes;
}

// A candidate rebuilt from its old version, not carried whole.
bool Rebuilt(const TTarget& t) { return Copied(t.Pieces) > 0; }

}  // namespace

std::vector<TAnchorAt> IndexNewContent(const std::vector<TTarget>& targets) {
  std::vector<TAnchorAt> anchors;
  for (size_t k = 0; k < targets.size(); ++k)
    for (const TAnchor& a : targets[k].Scan.Anchors) anchors.push_back({a.Hash, static_cast<int>(k), a.Offset});
  std::sort(anchors.begin(), anchors.end(), [](const TAnchorAt& a, const TAnchorAt& b) {
    return a.Hash != b.Hash ? a.Hash < b.Hash : a.File < b.File;
  });
  return anchors;
}

TNewSourcePlan PlanNewFileSources(const std::vector<TTarget>& targets, const std::vector<int>& candidates,
                                  const std::vector<TLending>& lending, const std::vector<TAnchorAt>& newAnchors,
                                  double copiedByteCost, int64_t room, int64_t memoryBudget) {
  TNewSourcePlan plan;
  if (candidates.empty() || newAnchors.empty()) return plan;
  // Each candidate's anchors, and of the other targets, the one sharing the most.
  std::map<int, std::vector<const TAnchorAt*>> own;
  std::vector<bool> isCandidate(targets.size(), false);
  for (const int k : candidates) isCandidate[k] = true;
  for (const TAnchorAt& a : newAnchors)
    if (isCandidate[a.File]) own[a.File].push_back(&a);
  std::vector<TChoice> choices(candidates.size());
  auto memory = [&](size_t j) {
    // The candidate and at most twice its size of the source, with the source's index.
    const int64_t n = targets[candidates[j]].New->Size;
    return n + 2 * (n + 2 * Margin) * 141 / 100;
  };
  RunJobs(candidates.size(), memoryBudget, memory, [&](size_t j) {
    const int k = candidates[j];
    const TTarget& t = targets[k];
    auto it = own.find(k);
    if (it == own.end()) return;
    std::map<int, std::vector<uint32_t>> shared;  // other target -> where the shared anchors lie in it
    for (const TAnchorAt* a : it->second) {
      auto [from, to] = std::equal_range(newAnchors.begin(), newAnchors.end(), *a,
                                         [](const TAnchorAt& x, const TAnchorAt& y) { return x.Hash < y.Hash; });
      if (to - from > static_cast<ptrdiff_t>(MaxFilesPerAnchor)) continue;
      for (auto at = from; at != to; ++at)
        if (at->File != k && targets[at->File].New->Size >= MinSource &&
            (lending[at->File] == TLending::Direct || (lending[at->File] == TLending::ThroughHelper && Rebuilt(t))))
          shared[at->File].push_back(at->Offset);
    }
    size_t most = 0;
    for (const auto& [s, where] : shared) most = std::max(most, where.size());
    // A rebuilt file takes, of the files sharing nearly the most, the first:
    // rebuilt files that repeat one another (builds of one program) then
    // mostly take the same one, whose backup is paid for once. Else the one
    // sharing the most.
    int source = NoSource;
    for (const auto& [s, where] : shared)
      if (Rebuilt(t) ? where.size() * 16 >= most * 15 : where.size() == most) {
        source = s;
        break;
      }
    // A rebuilt file is matched only against a file holding most of it
    // (matching costs the more, the larger the file).
    if (source == NoSource || (Rebuilt(t) && most * 2 < it->second.size())) return;
    // The stretches of the source around the shared anchors, within twice the candidate's size.
    const TTreeFile& from = *targets[source].New;
    std::vector<uint32_t>& where = shared[source];
    std::sort(where.begin(), where.end());
    std::vector<TSegment> segments;
    int64_t length = 0;
    for (const uint32_t at : where) {
      const int64_t a = std::max<int64_t>(0, int64_t{at} - Margin), b = std::min<int64_t>(from.Size, int64_t{at} + Margin);
      if (!segments.empty() && a <= segments.back().Offset + segments.back().Length) {
        const int64_t end = std::max(b, segments.back().Offset + segments.back().Length);
        length += end - (segments.back().Offset + segments.back().Length);
        segments.back().Length = end - segments.back().Offset;
      } else {
        if (length + (b - a) > 2 * (t.New->Size + 2 * Margin)) break;
        segments.push_back({source, a, b - a});
        length += b - a;
      }
    }
    TBytes reference;
    std::vector<size_t> starts;
    for (const TSegment& s : segments) {
      starts.push_back(reference.size());
      const TBytes part = ReadSpan(from, s.Offset, s.Length);
      reference.insert(reference.end(), part.begin(), part.end());
    }
    const TBytes data = ReadSpan(*t.New, 0, t.New->Size);
    std::vector<TPiece> pieces;
    uint32_t newAt = 0;
    for (const TMatchPiece& m : MatchBlocks(reference.data(), reference.size(), data.data(), data.size())) {
      if (!m.FromReference) {
        pieces.push_back({NoSource, newAt, m.Length});
      } else {
        // A copy reads the source's new content: split where one stretch of it ends.
        size_t offset = m.Offset, left = m.Length;
        while (left > 0) {
          const size_t c = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
          const size_t end = starts[c] + static_cast<size_t>(segments[c].Length);
          const size_t piece = std::min(left, end - offset);
          pieces.push_back({source, static_cast<uint32_t>(segments[c].Offset + static_cast<int64_t>(offset - starts[c])),
                            static_cast<uint32_t>(piece)});
          offset += piece, left -= piece;
        }
      }
      newAt += m.Length;
    }
    const double ratio = t.Scan.LiteralRatio;
    DropDearCopies(pieces, ratio);
    DropCompressibleCopies(pieces, data.data(), ratio);
    FixLiteralOffsets(pieces);
    MergeLiterals(pieces);
    TChoice& choice = choices[j];
    choice.Copied = Copied(pieces);
    if (choice.Copied == 0) return;
    // A file rebuilt from its old version is weighed against that rebuild,
    // whose copies it no longer makes, and pays for the file record that
    // empties it; else it is weighed against carrying it whole.
    const int64_t copiedBefore = Copied(t.Pieces);
    const double before = copiedBefore > 0 ? PiecesCost(t.Pieces, data.data()) -
                                                 static_cast<double>(FileRecordSize(*t.New)) - RecordTimeCost
                                           : PiecesCost({{NoSource, 0, static_cast<uint32_t>(t.New->Size)}}, data.data());
    choice.Saving = before - PiecesCost(pieces, data.data()) -
                    static_cast<double>(choice.Copied - copiedBefore) * copiedByteCost;
    // A rebuilt file's saving is judged alone, without what its records
    // share with their neighbours in the script: only a large one is sure.
    if (choice.Saving <= (copiedBefore > 0 ? MinRebuiltSaving : 0)) return;
    choice.Source = source;
    choice.Pieces = std::move(pieces);
  });

  // The largest savings first. A file built from a source may be one itself
  // (its group then comes after the one that builds it), but a file others
  // are built from is not built from another afterwards: so no file waits
  // for itself.
  std::vector<size_t> byValue;
  for (size_t j = 0; j < choices.size(); ++j)
    if (choices[j].Source != NoSource) byValue.push_back(j);
  std::stable_sort(byValue.begin(), byValue.end(),
                   [&](size_t a, size_t b) { return choices[a].Saving > choices[b].Saving; });
  std::vector<bool> built(targets.size(), false), lent(targets.size(), false);
  // A rebuilt file whose content would spare more to the candidates that
  // take it than the one it would be built from lends instead.
  std::vector<double> spares(targets.size(), 0.0);
  for (const size_t j : byValue) spares[choices[j].Source] += choices[j].Saving;
  std::map<int, std::vector<size_t>> bySource;
  for (const size_t j : byValue) {
    const int k = candidates[j], s = choices[j].Source;
    if (Rebuilt(targets[k]) && spares[k] > spares[s]) continue;
    // A rebuilt file lends the content its own rebuild writes: it is not built from another.
    if (lent[k] || built[k] || (built[s] && lending[s] == TLending::ThroughHelper)) continue;
    built[k] = true, lent[s] = true;
    bySource[s].push_back(j);
  }
  // A source pays for its backup: its bytes copied back and two records.
  for (auto& [s, members] : bySource) {
    const TTreeFile& source = *targets[s].New;
    double saving = 0;
    int64_t copied = source.Size;
    for (const size_t j : members) saving += choices[j].Saving, copied += choices[j].Copied;
    const double open = static_cast<double>(source.Size) * copiedByteCost + CopyCost +
                        static_cast<double>(FileRecordSize(source)) + 2 * RecordTimeCost;
    if (saving <= open || plan.ExtraCopied + copied > room) continue;
    plan.ExtraCopied += copied;
    TNewSourceGroup group;
    group.Source = s;
    std::sort(members.begin(), members.end(), [&](size_t a, size_t b) { return candidates[a] < candidates[b]; });
    for (const size_t j : members) {
      group.Targets.push_back(candidates[j]);
      group.Pieces.push_back(std::move(choices[j].Pieces));
    }
    plan.Groups.push_back(std::move(group));
  }
  // Each group after the one that builds its source.
  std::vector<bool> pending(targets.size(), false);
  for (const auto& g : plan.Groups)
    for (const int k : g.Targets) pending[k] = true;
  std::vector<TNewSourceGroup> ordered;
  while (ordered.size() < plan.Groups.size()) {
    for (auto& g : plan.Groups) {
      if (g.Targets.empty() || pending[g.Source]) continue;
      for (const int k : g.Targets) pending[k] = false;
      ordered.push_back(std::move(g));
      g.Targets.clear();
    }
  }
  plan.Groups = std::move(ordered);

  // The candidates left, their second half against their first (which is
  // copied back once for it). A source is not: that would be its name's
  // second backup.
  std::vector<bool> taken(targets.size(), false);
  for (const auto& g : plan.Groups) {
    taken[g.Source] = true;  // its backup is the group's
    for (const int k : g.Targets) taken[k] = true;
  }
  std::vector<size_t> left;
  for (size_t j = 0; j < candidates.size(); ++j)
    if (!taken[candidates[j]] && lending[candidates[j]] == TLending::Direct &&
        targets[candidates[j]].New->Size >= MinSelfRepeat &&
        !Rebuilt(targets[candidates[j]]))
      left.push_back(j);
  {
    std::map<int, std::pair<size_t, size_t>> halves;  // anchors before the split, and after it
    for (const size_t j : left)
      if (targets[candidates[j]].New->Size >= AnchorsJudgeSelfRepeat) halves[candidates[j]] = {0, 0};
    for (const TAnchorAt& a : newAnchors) {
      const auto found = halves.find(a.File);
      if (found == halves.end()) continue;
      const bool second = a.Offset >= static_cast<uint64_t>(targets[a.File].New->Size / 2);
      (second ? found->second.second : found->second.first) += 1;
    }
    // Where the second half keeps seven in eight of the anchors the first has, it repeats too little of it.
    std::erase_if(left, [&](size_t j) {
      const auto found = halves.find(candidates[j]);
      return found != halves.end() && found->second.first > 0 && found->second.second * 8 >= found->second.first * 7;
    });
  }
  std::vector<TSelfRepeat> repeats(left.size(), TSelfRepeat{NoSource, 0, {}});
  RunJobs(left.size(), memoryBudget, [&](size_t i) { return targets[candidates[left[i]]].New->Size * 4; },
          [&](size_t i) {
            const int k = candidates[left[i]];
            const TTarget& t = targets[k];
            const TBytes data = ReadSpan(*t.New, 0, t.New->Size);
            const double ratio = t.Scan.LiteralRatio;
            const auto split = static_cast<uint32_t>(data.size() / 2);
            std::vector<TPiece> pieces = SelfRepeatPieces(data, split, k, ratio);
            if (pieces.empty()) return;
            // Weighed first by what the copies spare at the file's literal
            // cost, then by the compressor: the file's second record, the
            // copy giving the first part back and their time are paid too.
            int64_t copied = split;
            double spared = 0;
            for (const TPiece& p : pieces)
              if (p.Source != NoSource) copied += p.Length, spared += p.Length * ratio - CopyCost - RecordTimeCost;
            const double open = CopyCost + static_cast<double>(FileRecordSize(*t.New)) + 2 * RecordTimeCost;
            const double disk = static_cast<double>(copied) * copiedByteCost;
            if (spared - disk - open <= 0) return;
            const double whole = PiecesCost({{NoSource, 0, static_cast<uint32_t>(data.size())}}, data.data());
            if (whole - PiecesCost(pieces, data.data()) - disk - open > 0) repeats[i] = {k, split, std::move(pieces)};
          });
  for (auto& r : repeats) {
    if (r.Target == NoSource) continue;
    int64_t copied = r.Split;
    for (const TPiece& p : r.Pieces)
      if (p.Source != NoSource) copied += p.Length;
    if (plan.ExtraCopied + copied > room) continue;
    plan.ExtraCopied += copied;
    plan.SelfRepeats.push_back(std::move(r));
  }
  return plan;
}

}  // namespace pack::build
