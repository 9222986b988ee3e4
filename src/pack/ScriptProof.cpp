#include "pack/ScriptProof.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "pack/BuildError.h"
#include "pack/Lh5Encoder.h"
#include "pack/ScriptBuilder.h"
#include "pack/Win1250Text.h"
#include "patch/PatchEngine.h"
#include "patch/ScriptFormat.h"
#include "rtl/AnsiText.h"
#include "rtl/Exception.h"
#include "rtl/LittleEndian.h"
#include "rtl/ParallelFor.h"

namespace pack {
namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& path) {
  const auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

// A script name as the author reads it.
std::string Shown(const std::string& scriptName) { return Utf8Text(scriptName); }

patch::TFileState StateOfFile(const fs::path& file, std::vector<char>& buffer) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw EBuildError("cannot read " + Utf8(file));
  rtl::TDigester digester;
  int64_t size = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    digester.Update(buffer.data(), static_cast<size_t>(got));
    size += got;
  }
  if (in.bad()) throw EBuildError("cannot read " + Utf8(file));
  return {true, size, digester.Digest()};
}

// Every file of a tree by its script name, with its state.
using TTree = std::map<std::string, patch::TFileState>;

// A tree's files and directories by their script names, before anything is read.
// Each entry holds its script name and its path below Root in the system's
// form: a whole path for each of many thousand files would weigh megabytes.
struct TListing {
  fs::path Root;
  using TEntry = std::pair<std::string, fs::path::string_type>;
  std::vector<TEntry> Files, Directories;
  bool Plain = true;  // nothing but files and directories: no links, devices or pipes
};

TListing ListTree(const fs::path& root) {
  TListing listing;
  listing.Root = root;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code kindEc;
    const fs::file_status own = it->symlink_status(kindEc);
    const bool file = it->is_regular_file(kindEc);
    if (own.type() == fs::file_type::directory) {
      const fs::path relative = it->path().lexically_relative(root);
      listing.Directories.emplace_back(ScriptFileName(relative), relative.native());
    } else if (own.type() != fs::file_type::regular) {
      listing.Plain = false;
    }
    if (file) {
      const fs::path relative = it->path().lexically_relative(root);
      listing.Files.emplace_back(ScriptFileName(relative), relative.native());
    }
  }
  if (ec) throw EBuildError("cannot read the tree " + Utf8(root) + ": " + ec.message());
  return listing;
}

// Threads for work everything else waits for.
unsigned AllThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

// The states of the listed files, read on several threads (the trees are
// large and the digest cheap, so one thread would mostly wait for reads).
// Raises for the first file in list order that cannot be read.
// With removeRead, each file is removed once read (where that fails, it stays).
TTree ReadFiles(const TListing& listing, unsigned threads, const std::atomic<bool>* stop, bool removeRead = false) {
  const std::vector<TListing::TEntry>& files = listing.Files;
  std::vector<patch::TFileState> states(files.size());
  rtl::ParallelFor(files.size(), threads, [&](size_t i) {
    if (stop && *stop) throw EBuildError("reading the trees for the proof was stopped");
    std::vector<char> buffer(64 << 10);  // small enough to come from the heap, not a mapping of its own
    const fs::path path = listing.Root / files[i].second;
    states[i] = StateOfFile(path, buffer);
    std::error_code ignored;
    if (removeRead) fs::remove(path, ignored);
  });
  TTree tree;
  for (size_t i = 0; i < files.size(); ++i) tree[files[i].first] = states[i];
  return tree;
}

// The outcome of a run, its files removed as they are read: freeing their
// blocks goes on beside the reading rather than after it.
TTree ReadAndRemoveTree(const fs::path& root) { return ReadFiles(ListTree(root), AllThreads(), nullptr, true); }

// A name as a Windows volume tells names apart: letter case ignored, and
// trailing dots and spaces of each part dropped. Two names alike in this
// form may be the same file to the engine.
std::string Folded(std::string_view name) {
  std::string folded;
  folded.reserve(name.size());
  size_t begin = 0;
  while (begin <= name.size()) {
    const size_t end = std::min(name.find('\\', begin), name.size());
    size_t last = end;
    while (last > begin && (name[last - 1] == '.' || name[last - 1] == ' ')) --last;
    for (size_t i = begin; i < last; ++i)
      folded += static_cast<char>(rtl::AnsiUpperByte(static_cast<unsigned char>(name[i])));
    if (end == name.size()) break;
    folded += '\\';
    begin = end + 1;
  }
  return folded;
}

// One file record: the name it makes the target and whether it makes a backup
// first, where it begins in the script and the bytes its copy records take.
struct TTarget {
  std::string Name;
  bool Backup = false;
  int64_t At = 0;
  int64_t Copied = 0;
};

// The file records of script in order, read as the engine reads them; none
// when a record is cut short or holds a length the engine would refuse, as
// then which files a run reaches is the engine's to say.
std::optional<std::vector<TTarget>> TargetsOf(rtl::TMemoryStream& script) {
  const unsigned char* p = script.Memory();
  const int64_t size = script.Size();
  std::vector<TTarget> targets;
  auto i32 = [&](int64_t offset) { return static_cast<int32_t>(rtl::LoadLE32(p + offset)); };
  for (int64_t at = 4; at < size;) {
    if (at + 2 > size) return std::nullopt;
    const auto kind = static_cast<int16_t>(rtl::LoadLE16(p + at));
    at += 2;
    switch (patch::RecordKindOf(kind)) {
      case patch::TRecordKind::File: {
        if (at + kind + 5 > size) return std::nullopt;
        const char* name = reinterpret_cast<const char*>(p + at);
        targets.push_back({std::string(name, static_cast<size_t>(kind)), p[at + kind + 4] == patch::MakeBackupFlag,
                           at - 2, 0});
        at += kind + 5;
        break;
      }
      case patch::TRecordKind::Write:
      case patch::TRecordKind::Append: {
        const bool write = kind == patch::WriteRecordKind;
        const int64_t fields = write ? 8 : 4;
        if (at + fields > size) return std::nullopt;
        const int32_t length = i32(at + fields - 4);
        if (length <= 0 || (write && i32(at) < 0)) return std::nullopt;
        at += fields + length;
        if (at > size) return std::nullopt;
        break;
      }
      case patch::TRecordKind::Copy:
        if (at + 8 > size || i32(at) < 0 || i32(at + 4) <= 0) return std::nullopt;
        if (!targets.empty()) targets.back().Copied += i32(at + 4);
        at += 8;
        break;
      case patch::TRecordKind::Other:
        break;
    }
  }
  return targets;
}

// The installer keeps every backup until its run has succeeded, so a second
// backup of one name finds the first still there and stops the run; the
// engine the proof runs deletes a backup once the next one opens and would
// let such a script through.
void RefuseSecondBackups(const std::vector<TTarget>& targets) {
  std::set<std::string> backedUp;
  for (const TTarget& target : targets)
    if (target.Backup && !backedUp.insert(Folded(target.Name)).second)
      throw EBuildError("the patch script backs up " + Shown(target.Name) +
                        " a second time, which the installer refuses: it keeps every backup until the run has succeeded");
}

// An old file a run may reach: where it lies below the old tree's root,
// whether the run only renames and reads it, and its name as the volume tells names apart.
struct TReached {
  const fs::path::string_type* Relative;
  bool OnlyRead;
  std::string Folded;
};

// The names of the files a record of target may reach: its own, its backup's
// and those of the directories it needs.
std::vector<std::string> ReachedNames(const std::string& target) {
  const std::string folded = Folded(target);
  std::vector<std::string> names{folded, Folded(target + patch::BackupSuffix)};
  for (size_t cut = folded.find('\\', 1); cut != std::string::npos; cut = folded.find('\\', cut + 1))
    names.push_back(folded.substr(0, cut));
  return names;
}

// Makes game with the directories of the old tree and returns the old files
// a run of targets may reach: each file a record names (however spelt), each
// file standing where a record needs a directory, each file in the way of a
// backup. The engine cannot reach the others, which stay in the old tree;
// their names go into kept. A file whose first record makes it a backup is
// only renamed and read, so it is linked rather than copied where the volume
// allows (not when a record could write to a backup by its name).
std::vector<TReached> PrepareScratch(const TListing& old, const std::vector<TTarget>& targets, const fs::path& game,
                                     std::set<std::string>& kept) {
  const std::string backupSuffix = Folded(patch::BackupSuffix);
  std::set<std::string> reached;
  std::map<std::string, bool> firstBackup;
  bool backupNamed = false;
  for (const TTarget& target : targets) {
    const std::vector<std::string> names = ReachedNames(target.Name);
    reached.insert(names.begin(), names.end());
    const std::string& folded = names.front();
    firstBackup.emplace(folded, target.Backup);
    backupNamed |= folded.size() >= backupSuffix.size() &&
                   folded.compare(folded.size() - backupSuffix.size(), backupSuffix.size(), backupSuffix) == 0;
  }
  std::error_code ec;
  fs::create_directory(game, old.Root, ec);
  if (ec) throw EBuildError("cannot copy the old version to " + Utf8(game) + " for the proof: " + ec.message());
  for (const auto& [name, relative] : old.Directories) {
    fs::create_directory(game / relative, old.Root / relative, ec);
    if (ec) throw EBuildError("cannot copy the old version to " + Utf8(game) + " for the proof: " + ec.message());
  }
  std::vector<TReached> files;
  for (const auto& [name, relative] : old.Files) {
    std::string folded = Folded(name);
    if (!reached.count(folded)) {
      kept.insert(name);
      continue;
    }
    const auto first = firstBackup.find(folded);
    files.push_back({&relative, !backupNamed && (first == firstBackup.end() || first->second), std::move(folded)});
  }
  return files;
}

// Puts one reached file into game: linked when it is only read, else copied.
void PlaceFile(const TListing& old, const fs::path& game, const TReached& file) {
  const fs::path from = old.Root / *file.Relative;
  const fs::path to = game / *file.Relative;
  std::error_code why;
  // A read-only one is copied: a link could not be removed without making the old file writable.
  const bool writable = (fs::status(from, why).permissions() & fs::perms::owner_write) != fs::perms::none;
  if (file.OnlyRead && writable && !why) {
    fs::create_hard_link(from, to, why);
    if (!why) return;
  }
  fs::copy_file(from, to, why);
  if (why) throw EBuildError("cannot copy the old version to " + Utf8(game) + " for the proof: " + why.message());
}

// Many small files: the file system's latency, not its bandwidth, sets the pace.
void PlaceFiles(const TListing& old, const fs::path& game, const std::vector<TReached>& files,
                const std::vector<size_t>& which) {
  rtl::ParallelFor(which.size(), AllThreads(), [&](size_t i) { PlaceFile(old, game, files[which[i]]); });
}

// Removes root and everything below it, as far as it can; never raises.
void RemoveTree(const fs::path& root) {
  std::error_code ignored;
  std::vector<fs::path> files;
  try {
    for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
      const bool directory = it->is_directory(ignored);
      // A file linked from the old tree shares its permissions: that one is left alone.
      if (directory || it->hard_link_count(ignored) == 1)
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      if (!directory) files.push_back(it->path());
    }
    // Freeing the blocks of a large file takes a while: the files go on
    // several threads, then what is left.
    rtl::ParallelFor(files.size(), AllThreads(), [&](size_t i) {
      std::error_code failed;
      fs::remove(files[i], failed);
    });
  } catch (...) {
  }
  fs::remove_all(root, ignored);
}

// A fresh directory under parent, removed with everything in it at the end.
class TScratch {
 public:
  explicit TScratch(const fs::path& parent) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path candidate = parent / ("zaplata-proof-" + std::to_string(random()));
      std::error_code ec;
      if (fs::create_directory(candidate, ec)) {
        Path = candidate;
        return;
      }
    }
    throw EBuildError("cannot make a scratch directory under " + Utf8(parent));
  }
  ~TScratch() { RemoveTree(Path); }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;
  fs::path Path;
};

// Remembers the file the engine is on, for the message when it fails.
class TProofProgress : public patch::TPatchProgress {
 public:
  void TargetChanged(const std::string& targetPath) override { Target = targetPath; }
  void PercentChanged(int32_t) override {}
  std::string Target;
};

// One file record of the script, as far as the check entry and the space estimate need it.
struct TTouched {
  std::string Name;
  bool Backup = false;
  int64_t JournalBytes = 0;  // what the undo journal may hold for its records, beyond the bytes it saves
  // The largest length the file reaches in the run. A file may grow past its
  // new size before it becomes a backup (content held on its way to the files
  // that copy it), and the backup keeps that length until the run succeeds.
  int64_t Peak = 0;
};

// One journal entry's own bytes around a name of the given length: its
// length, kind, name length, the largest fixed fields and the checksum.
int64_t JournalEntryFor(size_t name) { return 4 + 1 + 4 + static_cast<int64_t>(name) + 9 + 8; }
// Saved bytes go into the journal in pieces of this size at most, an entry each.
constexpr int64_t JournalPiece = 16 << 20;

// The file records in script order, each name once (the first record decides
// about its backup), with what the journal may hold for the records that
// work on the file. The engine has already run the script to its end, so
// its fields are all there. Only file records and write records add journal
// entries: its original state or its creation, one for a backup, the
// directories made for it, its name among the committed ones, and the pieces
// of the bytes a length setting cuts or a write overwrites; appends and
// copies add none.
std::vector<TTouched> TouchedFiles(rtl::TMemoryStream& script) {
  const unsigned char* p = script.Memory();
  const int64_t size = script.Size();
  std::vector<TTouched> files;
  std::map<std::string, size_t> seen;
  TTouched* current = nullptr;
  int64_t length = 0;  // the current target's length as the records leave it
  auto grow = [&](int64_t to) {
    length = to;
    if (current) current->Peak = std::max(current->Peak, length);
  };
  int64_t at = 4;
  auto i32 = [&](int64_t offset) { return static_cast<int32_t>(rtl::LoadLE32(p + offset)); };
  while (at + 2 <= size) {
    const auto kind = static_cast<int16_t>(rtl::LoadLE16(p + at));
    at += 2;
    switch (patch::RecordKindOf(kind)) {
      case patch::TRecordKind::File: {
        std::string name(reinterpret_cast<const char*>(p + at), static_cast<size_t>(kind));
        at += kind;
        const bool backup = at + 4 < size && p[at + 4] == patch::MakeBackupFlag;
        const int64_t targetSize = at + 4 <= size ? std::max<int32_t>(0, i32(at)) : 0;
        at += 5;
        const auto [where, fresh] = seen.emplace(name, files.size());
        if (fresh) files.push_back({name, backup});
        current = &files[where->second];
        const auto levels = std::count(name.begin(), name.end(), '\\');
        current->JournalBytes += JournalEntryFor(name.size()) * (4 + levels);
        grow(backup ? 0 : targetSize);
        break;
      }
      case patch::TRecordKind::Write: {
        const int64_t offset = at + 4 <= size ? std::max<int32_t>(0, i32(at)) : 0;
        const int64_t count = at + 8 <= size ? std::max<int32_t>(0, i32(at + 4)) : 0;
        if (current) current->JournalBytes += JournalEntryFor(current->Name.size()) * (1 + count / JournalPiece);
        grow(std::max(length, offset + count));
        at += 8 + count;
        break;
      }
      case patch::TRecordKind::Append: {
        const int64_t count = at + 4 <= size ? std::max<int32_t>(0, i32(at)) : 0;
        grow(length + count);
        at += 4 + count;
        break;
      }
      case patch::TRecordKind::Copy:
        grow(length + (at + 8 <= size ? std::max<int32_t>(0, i32(at + 4)) : 0));
        at += 8;
        break;
      case patch::TRecordKind::Other:
        break;
    }
  }
  return files;
}

// A file's bytes as the volume counts them: whole clusters, and one more for its records in the directory.
int64_t OnDisk(int64_t bytes) {
  constexpr int64_t Cluster = 4096;
  return (bytes + Cluster - 1) / Cluster * Cluster + Cluster;
}

}  // namespace

struct TProofTreeData {
  TListing Old;
  TTree OldTree, NewTree;
};

TProofTrees ReadProofTrees(const fs::path& oldDir, const fs::path& newDir, const std::atomic<bool>* stop) {
  auto data = std::make_shared<TProofTreeData>();
  data->Old = ListTree(oldDir);
  // Beside other work (the script builder, which has the cores and the
  // memory) a few threads are enough to be done before it is.
  const unsigned threads = stop ? std::min(AllThreads(), 3u) : AllThreads();
  data->OldTree = ReadFiles(data->Old, threads, stop);
  data->NewTree = ReadFiles(ListTree(newDir), threads, stop);
  return {std::move(data)};
}

void RefuseLinksLeavingTree(const fs::path& newDir) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(newDir, ec);
  if (ec) throw EBuildError("cannot read the tree " + Utf8(newDir) + ": " + ec.message());
  for (auto it = fs::recursive_directory_iterator(newDir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink()) continue;
    std::error_code linkEc;
    const fs::path target = fs::weakly_canonical(it->path(), linkEc);
    const fs::path inside = target.lexically_relative(root);
    if (linkEc || inside.empty() || *inside.begin() == "..")
      throw EBuildError(Utf8(it->path()) + " is a symbolic link to " + Utf8(fs::read_symlink(it->path(), linkEc)) +
                        ", outside the new version's tree; put the file itself there instead");
  }
  if (ec) throw EBuildError("cannot read the tree " + Utf8(newDir) + ": " + ec.message());
}

std::vector<TScriptPart> SplitScript(rtl::TMemoryStream& script) {
  const std::optional<std::vector<TTarget>> found = TargetsOf(script);
  if (!found || found->size() < 2 || found->front().At != 4) return {};
  const std::vector<TTarget>& targets = *found;
  std::vector<size_t> parent(targets.size());
  for (size_t k = 0; k < parent.size(); ++k) parent[k] = k;
  const auto root = [&](size_t k) {
    while (parent[k] != k) k = parent[k] = parent[parent[k]];
    return k;
  };
  const auto unite = [&](size_t a, size_t b) {
    a = root(a), b = root(b);
    parent[std::max(a, b)] = std::min(a, b);
  };
  std::map<std::string, size_t> byName;  // each file a record names, and its backup, by folded name
  std::vector<std::string> folded(targets.size());
  for (size_t k = 0; k < targets.size(); ++k) {
    folded[k] = Folded(targets[k].Name);
    unite(k, byName.emplace(folded[k], k).first->second);
    unite(k, byName.emplace(Folded(targets[k].Name + patch::BackupSuffix), k).first->second);
  }
  std::optional<size_t> backup;
  for (size_t k = 0; k < targets.size(); ++k) {
    if (targets[k].Backup)
      backup = k;
    else if (backup)
      unite(k, *backup);
    for (size_t cut = folded[k].find('\\', 1); cut != std::string::npos; cut = folded[k].find('\\', cut + 1))
      if (const auto in = byName.find(folded[k].substr(0, cut)); in != byName.end()) unite(k, in->second);
  }
  std::map<size_t, size_t> partOf;  // by root, in the order of the parts' first records
  for (size_t k = 0; k < targets.size(); ++k) partOf.emplace(root(k), partOf.size());
  if (partOf.size() < 2) return {};
  std::vector<TScriptPart> parts(partOf.size());
  for (size_t k = 0; k < targets.size(); ++k) {
    TScriptPart& part = parts[partOf[root(k)]];
    const int64_t end = k + 1 < targets.size() ? targets[k + 1].At : script.Size();
    if (!part.Records.empty() && part.Records.back().second == targets[k].At)
      part.Records.back().second = end;
    else
      part.Records.emplace_back(targets[k].At, end);
    part.Copied += targets[k].Copied;
    part.Files.push_back(targets[k].Name);
  }
  return parts;
}

void WriteScriptPart(const rtl::TMemoryStream& script, const TScriptPart& part, rtl::TMemoryStream& out) {
  int64_t size = 4;
  for (const auto& [begin, end] : part.Records) size += end - begin;
  out.SetCapacity(out.Position() + size);
  // The total only sets the percentage; it stays in range as the whole script's does.
  unsigned char total[4];
  rtl::StoreLE32(total, static_cast<uint32_t>(std::min<int64_t>(part.Copied, INT32_MAX)));
  out.WriteBuffer(total, 4);
  for (const auto& [begin, end] : part.Records) out.WriteBuffer(script.Memory() + begin, end - begin);
}

namespace {

// The part's total, then its records where they lie in the script.
class TScriptPartStream : public rtl::TStream {
 public:
  TScriptPartStream(const unsigned char* script, const TScriptPart& part) : script_(script) {
    rtl::StoreLE32(total_, static_cast<uint32_t>(std::min<int64_t>(part.Copied, INT32_MAX)));
    size_ = 4;
    for (const auto& [begin, end] : part.Records) {
      if (end <= begin) continue;
      pieces_.push_back({size_, begin});
      size_ += end - begin;
    }
  }

  int64_t Read(void* buffer, int64_t count) override {
    auto* into = static_cast<unsigned char*>(buffer);
    int64_t done = 0;
    while (done < count && position_ < size_) {
      int64_t n;
      if (position_ < 4) {
        n = std::min<int64_t>(count - done, 4 - position_);
        std::memcpy(into + done, total_ + position_, static_cast<size_t>(n));
      } else {
        // The last piece that begins at or before the position.
        const auto piece = std::prev(std::upper_bound(pieces_.begin(), pieces_.end(), position_,
                                                      [](int64_t at, const TPiece& p) { return at < p.At; }));
        const int64_t pieceEnd = piece + 1 == pieces_.end() ? size_ : (piece + 1)->At;
        n = std::min(count - done, pieceEnd - position_);
        std::memcpy(into + done, script_ + piece->From + (position_ - piece->At), static_cast<size_t>(n));
      }
      done += n;
      position_ += n;
    }
    return done;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
    const int64_t base = origin == rtl::soFromBeginning ? 0 : origin == rtl::soFromCurrent ? position_ : size_;
    if (base + offset < 0) return -1;
    position_ = base + offset;
    return position_;
  }
  int64_t Size() override { return size_; }
  void SetSize(int64_t) override { throw rtl::EStreamError("A script part cannot be resized"); }

 private:
  struct TPiece {
    int64_t At;    // where it begins in this stream
    int64_t From;  // where it begins in the script
  };
  const unsigned char* script_;
  unsigned char total_[4];
  std::vector<TPiece> pieces_;
  int64_t size_ = 0, position_ = 0;
};

}  // namespace

std::unique_ptr<rtl::TStream> ScriptPartStream(const rtl::TMemoryStream& script, const TScriptPart& part) {
  return std::make_unique<TScriptPartStream>(script.Memory(), part);
}

patch::TCheckEntry ProveScript(const fs::path& oldDir, const fs::path& newDir, rtl::TMemoryStream& script,
                               bool deleteRemoved, const fs::path& scratchParent) {
  return ProveScript(ReadProofTrees(oldDir, newDir), script, deleteRemoved, scratchParent);
}

patch::TCheckEntry ProveScript(const TProofTrees& trees, rtl::TMemoryStream& script, bool deleteRemoved,
                               const fs::path& scratchParent) {
  const TListing& oldListing = trees.Data->Old;
  const TTree& oldTree = trees.Data->OldTree;
  const TTree& newTree = trees.Data->NewTree;

  TScratch scratch(scratchParent);
  const fs::path game = scratch.Path / "game";
  // Old files the run cannot reach need no copy: their outcome is their old state.
  std::set<std::string> kept;
  std::optional<std::vector<TTarget>> targets = TargetsOf(script);
  if (targets) RefuseSecondBackups(*targets);
  if (!oldListing.Plain) targets.reset();
  const auto place = [&] {
    if (targets) {
      const std::vector<TReached> files = PrepareScratch(oldListing, *targets, game, kept);
      std::vector<size_t> all(files.size());
      for (size_t i = 0; i < all.size(); ++i) all[i] = i;
      PlaceFiles(oldListing, game, files, all);
    } else {
      std::error_code ec;
      fs::copy(oldListing.Root, game, fs::copy_options::recursive, ec);
      if (ec) throw EBuildError("cannot copy the old version to " + Utf8(game) + " for the proof: " + ec.message());
      if (!fs::exists(game)) fs::create_directories(game);
    }
  };
  const std::optional<std::string> converted = Win1250Form(Utf8(game));
  if (!converted)
    throw EBuildError("the scratch directory " + Utf8(game) + " has no Windows-1250 name; set TMPDIR elsewhere");
  const std::string& gameLocation = *converted;

  // The engine is busy for a while with every large file it writes: parts
  // of the script that touch disjoint files run side by side. Should one of
  // them fail, the whole script runs again from a fresh copy, which is the
  // proof and tells where it fails.
  const std::vector<TScriptPart> parts = targets ? SplitScript(script) : std::vector<TScriptPart>{};
  if (parts.empty()) place();
  bool proven = false;
  if (!parts.empty()) {
    // Each part puts the old files only its records reach in place itself,
    // beside the others' runs; those several parts reach go first.
    const std::vector<TReached> files = PrepareScratch(oldListing, *targets, game, kept);
    constexpr size_t Shared = SIZE_MAX;
    std::map<std::string, size_t> partOfName;
    for (size_t part = 0; part < parts.size(); ++part)
      for (const std::string& file : parts[part].Files)
        for (const std::string& name : ReachedNames(file)) {
          const auto [at, fresh] = partOfName.emplace(name, part);
          if (!fresh && at->second != part) at->second = Shared;
        }
    std::vector<size_t> first;
    std::vector<std::vector<size_t>> filesOf(parts.size());
    for (size_t i = 0; i < files.size(); ++i) {
      const auto found = partOfName.find(files[i].Folded);
      (found == partOfName.end() || found->second == Shared ? first : filesOf[found->second]).push_back(i);
    }
    PlaceFiles(oldListing, game, files, first);

    std::vector<size_t> order(parts.size());
    std::vector<int64_t> weight(parts.size(), 0);
    for (size_t i = 0; i < order.size(); ++i) {
      order[i] = i;
      for (const auto& [begin, end] : parts[i].Records) weight[i] += end - begin;
      weight[i] += parts[i].Copied;
    }
    // The heaviest first, so that the threads end together.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return weight[a] > weight[b]; });
    std::atomic<bool> failed = false;
    rtl::ParallelFor(order.size(), AllThreads(), [&](size_t i) {
      if (failed) return;
      for (const size_t file : filesOf[order[i]]) PlaceFile(oldListing, game, files[file]);
      // Read where it lies: a copy of every part would hold the script twice.
      const std::unique_ptr<rtl::TStream> part = ScriptPartStream(script, parts[order[i]]);
      TProofProgress progress;
      try {
        patch::RunPatchScript(*part, gameLocation, progress);
      } catch (const rtl::Exception&) {
        failed = true;
      }
    });
    proven = !failed;
    if (!proven) {
      RemoveTree(game);
      std::error_code ec;
      if (fs::exists(game, ec) || ec) throw EBuildError("cannot clear " + Utf8(game) + " for the proof");
      kept.clear();
      place();
    }
  }

  // The engine only reads the script, front to back.
  script.SetPosition(0);
  if (!proven) {
    TProofProgress progress;
    try {
      patch::RunPatchScript(script, gameLocation, progress);
    } catch (const rtl::Exception& e) {
      script.SetPosition(0);
      std::string where;
      if (progress.Target.size() > gameLocation.size())
        where = " at " + Shown(progress.Target.substr(gameLocation.size()));
      throw EBuildError("the patch script fails on a copy of the old version" + where + ": " + e.what());
    }
  }
  script.SetPosition(0);

  TTree result = ReadAndRemoveTree(game);
  for (const std::string& name : kept) result.emplace(name, oldTree.at(name));
  for (const auto& [name, state] : newTree) {
    const auto found = result.find(name);
    if (found == result.end())
      throw EBuildError("the patch script does not make " + Shown(name) + ", which the new version has");
    if (!(found->second == state))
      throw EBuildError("the patch script leaves " + Shown(name) + " different from the new version's");
  }
  for (const auto& [name, state] : result) {
    if (newTree.count(name)) continue;
    const auto old = oldTree.find(name);
    if (old == oldTree.end())
      throw EBuildError("the patch script makes " + Shown(name) + ", which the new version does not have");
    if (!(old->second == state))
      throw EBuildError("the patch script changes " + Shown(name) + ", which only the old version has");
  }

  patch::TCheckEntry check;
  check.DeleteRemoved = deleteRemoved;
  const std::vector<TTouched> touched = TouchedFiles(script);
  std::map<std::string, bool> isTouched;
  // Files the run writes take their new size (the backups of rebuilt files are
  // the old files renamed, kept until the run has succeeded); a file changed
  // in place rather than rebuilt may also need its old bytes in the journal.
  int64_t space = 0;
  for (const TTouched& file : touched) {
    const auto old = oldTree.find(file.Name);
    const auto fresh = newTree.find(file.Name);
    if (fresh == newTree.end()) {
      space += file.JournalBytes;
      // An old file the new version drops may lend its content to the files
      // that take it over and get it back afterwards (checked above): it
      // stays a removed file, and needs room for its backup meanwhile.
      if (old == oldTree.end())
        throw EBuildError("the patch script writes " + Shown(file.Name) + ", which the new version does not have");
      space += OnDisk(std::max(old->second.Size, file.Peak));
      continue;
    }
    patch::TCheckedFile entry{file.Name, old == oldTree.end() ? patch::TFileState{} : old->second, fresh->second};
    check.Files.push_back(entry);
    isTouched[file.Name] = true;
    space += OnDisk(std::max(entry.After.Size, file.Peak));
    // Written in place, it may have all of its old bytes saved, in pieces.
    if (entry.Before.Present && !file.Backup)
      space += OnDisk(entry.Before.Size) + JournalEntryFor(file.Name.size()) * (entry.Before.Size / JournalPiece);
    space += file.JournalBytes;
  }
  // The commit names the old files it deletes.
  for (const auto& [name, state] : oldTree)
    if (!newTree.count(name)) space += 4 + static_cast<int64_t>(name.size());
  // A tenth and a megabyte more: rather refuse a nearly full disk than fill it mid-run.
  check.SpaceNeeded = space + space / 10 + (1 << 20);

  std::vector<patch::TCheckedFile> unchanged;
  for (const auto& [name, state] : oldTree) {
    const auto fresh = newTree.find(name);
    if (fresh == newTree.end()) {
      check.Removed.push_back({name, state});
    } else if (!isTouched.count(name) && fresh->second == state) {
      unchanged.push_back({name, state, state});
    }
  }
  std::stable_sort(unchanged.begin(), unchanged.end(),
                   [](const auto& a, const auto& b) { return a.Before.Size > b.Before.Size; });
  if (unchanged.size() > UnchangedFilesKept) unchanged.resize(UnchangedFilesKept);
  check.Unchanged = std::move(unchanged);
  return check;
}

TContainerEntry CheckEntryFor(patch::TCheckEntry check, const std::vector<TContainerEntry>& entries) {
  std::vector<TContainerBytes> bytes;
  for (const TContainerEntry& entry : entries) bytes.push_back({entry.Name, entry.Data});
  return CheckEntryFor(std::move(check), bytes);
}

TContainerEntry CheckEntryFor(patch::TCheckEntry check, const std::vector<TContainerBytes>& entries) {
  check.Entries.clear();
  for (const TContainerBytes& entry : entries)
    check.Entries.push_back(
        {entry.Name, static_cast<int64_t>(entry.Data.size()), rtl::DigestOf(entry.Data.data(), entry.Data.size())});
  // The latest layout names a digest seen before by reference, which on a
  // tree with few files renamed or copied gains less than the few dozen bytes
  // the entry's packing shifts by among the others (it is compressed with
  // them), and even adds a byte per digest: it is taken only where the
  // compressor makes it smaller by more than a sixty-fourth.
  auto written = [&](uint16_t version) {
    check.Version = version;
    rtl::TMemoryStream bytes;
    patch::WriteCheckEntry(check, bytes);
    return std::string(reinterpret_cast<const char*>(bytes.Memory()), static_cast<size_t>(bytes.Size()));
  };
  auto packed = [](const std::string& bytes) {
    return EncodeLh5(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()).size();
  };
  std::string best = written(patch::CheckEntryVersion);
  std::string plain = written(patch::CheckEntryVersion - 1);
  const size_t withReferences = packed(best), without = packed(plain);
  if (withReferences + without / 64 >= without) best.swap(plain);
  return {patch::CheckEntryName, std::move(best)};
}

}  // namespace pack
