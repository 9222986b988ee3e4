#include "pack/ScriptBuilder.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "pack/BackupOrder.h"
#include "pack/BuildError.h"
#include "pack/BuildJobs.h"
#include "pack/FileDiff.h"
#include "pack/KeptBuffers.h"
#include "pack/JoinedCopies.h"
#include "pack/NewFileSources.h"
#include "pack/RecordWriter.h"
#include "pack/SelfReferencePlan.h"
#include "pack/TreeFiles.h"

namespace pack {

using namespace build;

namespace {

int64_t FileRecordSize(const TTreeFile& f) { return 2 + static_cast<int64_t>(f.Name.size()) + 5; }

// A rebuilt file that carries fewer new bytes than this spares too little
// built from another new file to be matched against one.
constexpr int64_t MinRepeatedLiteral = 4096;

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

// One stretch of a target built while one backup is open: pieces [First, Last)
// appended to the file from length Start on.
struct TStage {
  int Target;
  size_t First, Last;
  int64_t Start;
};

}  // namespace

TScriptSummary BuildPatchScript(const fs::path& oldDir, const fs::path& newDir, rtl::TStream& script,
                                const TScriptProgress& progress, int64_t countLimit,
                                TPatchFavour favour) {
#if defined(__GLIBC__)
  // Buffers of 8 MiB and more go back to the system when freed, so
  // files compared one after another on many threads do not pile up in the
  // threads' heaps.
  mallopt(M_MMAP_THRESHOLD, 8 << 20);
#endif
  // The two trees are listed side by side; a fault in the old one is told first.
  auto walkingOld = std::async(std::launch::async, [&] { return WalkTree(oldDir, "old"); });
  std::optional<TTree> walkedNew;
  std::exception_ptr newFault;
  try {
    walkedNew = WalkTree(newDir, "new");
  } catch (...) {
    newFault = std::current_exception();
  }
  const TTree oldTree = walkingOld.get();
  if (newFault) std::rethrow_exception(newFault);
  const TTree newTree = std::move(*walkedNew);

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

  // New content by anchor, kept past matching: a file the script carries
  // whole may repeat one it has finished.
  const std::vector<TAnchorAt> newAnchors = IndexNewContent(targets);
  TSourceIndex index = IndexSources(olds);
  // Memory follows the largest changed file: the jobs running at once hold
  // at most 1.2 times its old and new versions together, which leaves room
  // within 1.5 times for the anchors and the script.
  int64_t memoryBudget = 64 << 20;
  for (const auto& t : targets)
    if (t.Old != NoSource) memoryBudget = std::max(memoryBudget, (olds[t.Old].File->Size + t.New->Size) * 6 / 5);
  std::vector<size_t> jobs;
  for (size_t k = 0; k < targets.size(); ++k)
    if (ChooseSources(targets[k], olds, index, memoryBudget)) jobs.push_back(k);
  Release(index.Anchors);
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
  // The largest first, one after another: the buffers one leaves are kept for
  // the next, which then finds its pages mapped. A job small enough to run
  // beside others frees them, so they never lie idle beside it.
  {
    std::vector<std::pair<int64_t, size_t>> bySize;
    for (size_t j = 0; j < jobs.size(); ++j) bySize.emplace_back(-jobMemory(j), jobs[j]);
    std::stable_sort(bySize.begin(), bySize.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t j = 0; j < jobs.size(); ++j) jobs[j] = bySize[j].second;
  }
  struct TKeeping {
    TKeeping() { KeepBuffers(true); }
    ~TKeeping() { KeepBuffers(false); }
  };
  std::optional<TKeeping> keeping(std::in_place);
  RunJobs(jobs.size(), memoryBudget, jobMemory, [&](size_t j) {
    TTarget& t = targets[jobs[j]];
    if (jobMemory(j) <= memoryBudget / 2) DropKeptBuffers();
#if defined(__GLIBC__)
    // A job over the budget runs alone and sets the peak: what the threads'
    // heaps still hold free from the jobs before goes back first.
    if (jobMemory(j) > memoryBudget) malloc_trim(0);
#endif
    size_t reported = 0;
    MatchTarget(t, olds, [&](size_t scanned) {
      report(static_cast<int64_t>(scanned - reported), t.New->Display);
      reported = scanned;
    });
    report(t.New->Size - static_cast<int64_t>(reported), t.New->Display);
  });
  keeping.reset();

  // The plan: which files are written in place, which old files lend their
  // content as backups and in what order, and each file's stages.
  std::vector<int> groupOf(olds.size()), order;
  std::vector<std::vector<TStage>> stagesOf;
  std::vector<int> singles;  // targets written in one go, outside any backup's group
  const double copiedByteCost = CopiedByteCost(favour);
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
      order = GroupOrder(olds, targets, copiedByteCost);
      for (size_t g = 0; g < order.size(); ++g) groupOf[order[g]] = static_cast<int>(g);
      for (auto& t : targets) {
        if (t.InPlace) continue;
        const int minGroup = t.Old != NoSource && olds[t.Old].Used ? groupOf[t.Old] : -1;
        KeepInGroupOrder(t.Pieces, groupOf, order, minGroup, t.Scan.LiteralRatio, copiedByteCost);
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
        const double cost = static_cast<double>(olds[o].File->Size) * copiedByteCost + CopyCost +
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

  // Files carried whole that repeat a finished new file come last, built from
  // it, and so do files that repeat their own head. A file written in place
  // over all but a little of its old version is carried whole as well.
  TNewSourcePlan fromNew;
  // A file rebuilt in one stage of its own group that lends its content is
  // written into a helper (an unchanged old file, after its own bytes): the
  // helper becomes the backup, and the file takes its content from there.
  std::vector<int> lendsVia(targets.size(), NoSource);
  std::vector<bool> helperTaken(olds.size(), false);
  {
    std::vector<int> carried;
    for (const int k : singles) {
      const TTarget& t = targets[k];
      if (t.New->Size == 0) continue;
      int64_t written = 0;
      for (const TRange& r : t.Ranges) written += r.Length;
      if (t.InPlace ? written * 16 >= t.New->Size * 15
                    : std::all_of(t.Pieces.begin(), t.Pieces.end(), [](const TPiece& p) { return p.Source == NoSource; }))
        carried.push_back(k);
    }
    // Files rebuilt in one stage of their own group from their old version
    // alone (staged pieces aside) may be built from another instead, and lend
    // through a helper: builds of one program share their changes. Their
    // backup still opens, which empties them.
    std::vector<bool> oneStage(targets.size(), false);
    for (size_t o = 0; o < olds.size(); ++o) {
      if (olds[o].Target < 0 || stagesOf[o].size() != 1) continue;
      const TStage& st = stagesOf[o].front();
      const TTarget& t = targets[st.Target];
      int64_t literal = 0;
      for (const TPiece& p : t.Pieces) literal += p.Source == NoSource ? p.Length : 0;
      if (t.Old != static_cast<int>(o) || st.First != 0 || st.Last != t.Pieces.size() ||
          literal < MinRepeatedLiteral ||
          (t.New->Size >= MinSelfReferenceSize &&
           static_cast<int64_t>(t.Pieces.size()) * SelfReferenceDensity >= t.New->Size) ||
          std::any_of(t.Pieces.begin(), t.Pieces.end(),
                      [&](const TPiece& p) { return p.Source != NoSource && !IsStaged(p) && p.Source != t.Old; }))
        continue;
      oneStage[st.Target] = true;
      carried.push_back(st.Target);
    }
    std::sort(carried.begin(), carried.end());
    constexpr int64_t RecordsSlack = 1 << 16;
    // A name whose old file's backup opens cannot take a second backup: the
    // first is kept until the run is done.
    std::vector<TLending> lending(targets.size(), TLending::None);
    for (size_t k = 0; k < targets.size(); ++k)
      if (targets[k].Old == NoSource || !olds[targets[k].Old].Used) lending[k] = TLending::Direct;
      else if (oneStage[k]) lending[k] = TLending::ThroughHelper;
#if defined(__GLIBC__)
    // The weighing of carried files takes and frees the compressor's tables
    // thousands of times on every thread: they stay in the threads' heaps
    // instead of going back to the system and being mapped afresh each time.
    // Past the matching, the heaps keep little beside what it held at its peak.
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
#endif
    fromNew = PlanNewFileSources(targets, carried, lending, newAnchors, copiedByteCost,
                                 std::max<int64_t>(0, countLimit - total - RecordsSlack), memoryBudget);
#if defined(__GLIBC__)
    mallopt(M_TRIM_THRESHOLD, 128 << 10);  // glibc's default
    malloc_trim(0);
#endif
    // Helpers for the rebuilt sources: the free unchanged files, the
    // smallest first once the chunked plans' own are left to them.
    std::vector<int> free;
    for (size_t h = 0; h < olds.size(); ++h)
      if (olds[h].Unchanged && !olds[h].Used) free.push_back(static_cast<int>(h));
    std::stable_sort(free.begin(), free.end(), [&](int a, int b) { return olds[a].File->Size < olds[b].File->Size; });
    const bool dense = std::any_of(targets.begin(), targets.end(), [](const TTarget& t) {
      return t.New->Size >= MinSelfReferenceSize &&
             static_cast<int64_t>(t.Pieces.size()) * SelfReferenceDensity >= t.New->Size;
    });
    size_t nextFree = dense ? std::min(free.size(), MaxSelfReferenceChunks - 1) : 0;
    std::vector<TNewSourceGroup> kept;
    std::vector<bool> dropped(targets.size(), false);  // built from a source whose group is dropped
    for (auto& g : fromNew.Groups) {
      const TTarget& source = targets[g.Source];
      const bool rebuilt = lending[g.Source] == TLending::ThroughHelper;
      if (dropped[g.Source] || (rebuilt && (nextFree == free.size() ||
                                            olds[free[nextFree]].File->Size + source.New->Size > MaxField))) {
        for (const int k : g.Targets) dropped[k] = true;
        continue;
      }
      if (rebuilt) helperTaken[lendsVia[g.Source] = free[nextFree++]] = true;
      kept.push_back(std::move(g));
    }
    fromNew.Groups = std::move(kept);
    total += fromNew.ExtraCopied;
  }
  std::vector<bool> builtFromNew(targets.size(), false);
  for (const auto& g : fromNew.Groups)
    for (const int k : g.Targets) {
      builtFromNew[k] = true;
      // A rebuilt file leaves its group, whose backup still opens.
      if (targets[k].Old == NoSource || targets[k].InPlace) continue;
      auto& stages = stagesOf[targets[k].Old];
      stages.erase(std::remove_if(stages.begin(), stages.end(), [&](const TStage& st) { return st.Target == k; }),
                   stages.end());
    }
  for (const auto& r : fromNew.SelfRepeats) builtFromNew[r.Target] = true;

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
      if (!builtFromNew[singles[nextSingle]]) WriteSingle(out, t, olds);
    }
  };
  // Staged pieces by the backup they come from, and how long each old
  // version they are staged through has grown.
  std::vector<std::vector<std::pair<size_t, size_t>>> stagedFrom(olds.size());
  std::vector<int64_t> tailOf(olds.size());
  for (size_t o = 0; o < olds.size(); ++o) tailOf[o] = olds[o].File->Size;
  for (size_t k = 0; k < targets.size(); ++k)
    for (size_t i = 0; i < targets[k].Pieces.size(); ++i)
      if (IsStaged(targets[k].Pieces[i]) && !builtFromNew[k]) stagedFrom[targets[k].Pieces[i].Source].emplace_back(k, i);
  // The two-half plan for the target group o rebuilds, when it is the
  // group's only work, copies from nothing else, and a helper is free.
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
    if (helpers.size() > MaxSelfReferenceChunks - 1) helpers.resize(MaxSelfReferenceChunks - 1);
    auto plan = PlanSelfReference(t, *olds[o].File, helpers, olds, favour);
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
      // Where the stage's bytes go: the file, or the helper it lends through.
      const int via = lendsVia[s.Target];
      const uint32_t base = via != NoSource ? static_cast<uint32_t>(olds[via].File->Size) : 0;
      if (via != NoSource) out.File(olds[via].File->Name, base, false);
      else if (t.Old != o) out.File(t.New->Name, s.Start, false);
      // Literals are read one by one: a stage may span a whole big file.
      std::ifstream in(t.New->Path, std::ios::binary), backup(olds[o].File->Path, std::ios::binary);
      auto reader = [](std::ifstream& from, const TTreeFile& file) {
        return [&from, &file](uint32_t offset, uint32_t length, unsigned char* into) {
          from.seekg(offset);
          if (!from.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(length)))
            throw EBuildError("cannot read '" + Display(file.Path) + "' (or it changed while being read)");
        };
      };
      const TReadBytes readNew = reader(in, *t.New);
      std::vector<TPiece> pieces(t.Pieces.begin() + static_cast<ptrdiff_t>(s.First),
                                 t.Pieces.begin() + static_cast<ptrdiff_t>(s.Last));
      const std::vector<TOverwrite> writes = JoinCopies(pieces, readNew, reader(backup, *olds[o].File), t.Scan.LiteralRatio);
      TBytes data;
      ForEachPieceAndWrite(
          pieces, writes,
          [&](const TPiece& p) {
            if (IsStaged(p)) {
              out.Copy(p.StagedAt, p.Length, false);
            } else if (p.Source != NoSource) {
              out.Copy(p.Offset, p.Length, p.Source != t.Old);
            } else {
              data.resize(p.Length);
              readNew(p.Offset, p.Length, data.data());
              out.Append(data.data(), p.Length);
            }
          },
          [&](const TOverwrite& w) {
            data.resize(w.Length);
            readNew(w.Offset, w.Length, data.data());
            out.Write(base + w.Offset, data.data(), w.Length);
          });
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
  for (const auto& r : fromNew.SelfRepeats) {
    // Finished before any group opens it: the head first; once it is all
    // there, the file becomes its own backup and takes it back, and the rest
    // copies from it.
    const TTreeFile& file = *targets[r.Target].New;
    const TBytes data = ReadSpan(file, 0, file.Size);
    out.File(file.Name, 0, false);
    bool split = false;
    auto splitHere = [&] {
      out.File(file.Name, 0, true);
      out.Copy(0, r.Split, false);
      split = true;
    };
    uint32_t at = 0;
    for (const TPiece& p : r.Pieces) {
      if (p.Source != NoSource) {
        if (!split) splitHere();
        out.Copy(p.Offset, p.Length, false);
      } else if (!split && at + p.Length > r.Split) {
        if (r.Split > at) out.Append(data.data() + at, r.Split - at);
        splitHere();
        out.Append(data.data() + r.Split, at + p.Length - r.Split);
      } else {
        out.Append(data.data() + at, p.Length);
      }
      at += p.Length;
    }
    ++summary.SelfRepeatFiles;
  }
  for (const auto& g : fromNew.Groups) {
    // The source, finished, becomes the backup and gets its bytes back; or
    // its helper does, and the source takes its content from there.
    const TTreeFile& source = *targets[g.Source].New;
    const int via = lendsVia[g.Source];
    const uint32_t base = via != NoSource ? static_cast<uint32_t>(olds[via].File->Size) : 0;
    if (via != NoSource) {
      out.File(olds[via].File->Name, 0, true);
      if (base > 0) out.Copy(0, base, false);
      out.File(source.Name, 0, false);
      out.Copy(base, static_cast<uint32_t>(source.Size), false);
    } else {
      out.File(source.Name, 0, true);
      out.Copy(0, static_cast<uint32_t>(source.Size), false);
    }
    ++summary.NewFileSources;
    summary.BuiltFromNewFiles += static_cast<uint32_t>(g.Targets.size());
    for (size_t m = 0; m < g.Targets.size(); ++m) {
      const TTarget& t = targets[g.Targets[m]];
      const TBytes data = ReadSpan(*t.New, 0, t.New->Size);
      out.File(t.New->Name, 0, false);
      for (const TPiece& p : g.Pieces[m]) {
        if (p.Source != NoSource) out.Copy(base + p.Offset, p.Length, true);
        else out.Append(data.data() + p.Offset, p.Length);
      }
    }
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
  out.Finish(countLimit);
  if (progress) progress(summary.NewTreeBytes, summary.NewTreeBytes, {});
  return summary;
}

}  // namespace pack
