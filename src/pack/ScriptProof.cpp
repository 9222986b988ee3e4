#include "pack/ScriptProof.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <system_error>

#include "pack/BuildError.h"
#include "pack/ScriptBuilder.h"
#include "pack/Win1250Text.h"
#include "patch/PatchEngine.h"
#include "rtl/Exception.h"
#include "rtl/LittleEndian.h"

namespace pack {
namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& path) {
  const auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

// A script name as the author reads it.
std::string Shown(const std::string& scriptName) { return Utf8Text(scriptName); }

patch::TFileState StateOfFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw EBuildError("cannot read " + Utf8(file));
  std::vector<char> buffer(1 << 20);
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

TTree ReadTree(const fs::path& root) {
  TTree tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    tree[ScriptFileName(it->path().lexically_relative(root))] = StateOfFile(it->path());
  }
  if (ec) throw EBuildError("cannot read the tree " + Utf8(root) + ": " + ec.message());
  return tree;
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
  ~TScratch() {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(Path, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(Path, ignored);
  }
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
  int64_t at = 4;
  auto i32 = [&](int64_t offset) { return static_cast<int32_t>(rtl::LoadLE32(p + offset)); };
  while (at + 2 <= size) {
    const auto kind = static_cast<int16_t>(rtl::LoadLE16(p + at));
    at += 2;
    if (kind > 0) {
      std::string name(reinterpret_cast<const char*>(p + at), static_cast<size_t>(kind));
      at += kind;
      const bool backup = at + 4 < size && p[at + 4] == 1;
      at += 5;
      const auto [where, fresh] = seen.emplace(name, files.size());
      if (fresh) files.push_back({name, backup});
      current = &files[where->second];
      const auto levels = std::count(name.begin(), name.end(), '\\');
      current->JournalBytes += JournalEntryFor(name.size()) * (4 + levels);
    } else if (kind == 0) {
      const int64_t length = at + 8 <= size ? std::max<int32_t>(0, i32(at + 4)) : 0;
      if (current) current->JournalBytes += JournalEntryFor(current->Name.size()) * (1 + length / JournalPiece);
      at += 8 + length;
    } else if (kind == -1) {
      at += 4 + (at + 4 <= size ? i32(at) : 0);
    } else if (kind == -2) {
      at += 8;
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

patch::TCheckEntry ProveScript(const fs::path& oldDir, const fs::path& newDir, rtl::TMemoryStream& script,
                               bool deleteRemoved, const fs::path& scratchParent) {
  const TTree oldTree = ReadTree(oldDir);
  const TTree newTree = ReadTree(newDir);

  TScratch scratch(scratchParent);
  const fs::path game = scratch.Path / "game";
  std::error_code ec;
  fs::copy(oldDir, game, fs::copy_options::recursive, ec);
  if (ec) throw EBuildError("cannot copy the old version to " + Utf8(game) + " for the proof: " + ec.message());
  if (!fs::exists(game)) fs::create_directories(game);
  const std::optional<std::string> converted = Win1250Form(Utf8(game));
  if (!converted)
    throw EBuildError("the scratch directory " + Utf8(game) + " has no Windows-1250 name; set TMPDIR elsewhere");
  const std::string& gameLocation = *converted;

  // The engine consumes its copy; the payload keeps the original.
  rtl::TMemoryStream run;
  run.SetCapacity(script.Size());
  if (script.Size() > 0) run.WriteBuffer(script.Memory(), script.Size());
  run.SetPosition(0);
  TProofProgress progress;
  try {
    patch::RunPatchScript(run, gameLocation, progress);
  } catch (const rtl::Exception& e) {
    std::string where;
    if (progress.Target.size() > gameLocation.size()) where = " at " + Shown(progress.Target.substr(gameLocation.size()));
    throw EBuildError("the patch script fails on a copy of the old version" + where + ": " + e.what());
  }

  const TTree result = ReadTree(game);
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
      space += OnDisk(old->second.Size);
      continue;
    }
    patch::TCheckedFile entry{file.Name, old == oldTree.end() ? patch::TFileState{} : old->second, fresh->second};
    check.Files.push_back(entry);
    isTouched[file.Name] = true;
    space += OnDisk(entry.After.Size);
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
  check.Entries.clear();
  for (const TContainerEntry& entry : entries)
    check.Entries.push_back(
        {entry.Name, static_cast<int64_t>(entry.Data.size()), rtl::DigestOf(entry.Data.data(), entry.Data.size())});
  rtl::TMemoryStream bytes;
  patch::WriteCheckEntry(check, bytes);
  return {patch::CheckEntryName,
          std::string(reinterpret_cast<const char*>(bytes.Memory()), static_cast<size_t>(bytes.Size()))};
}

}  // namespace pack
