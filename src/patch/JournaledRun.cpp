#include "patch/JournaledRun.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "host/FileSystem.h"
#include "patch/Journal.h"
#include "patch/ScriptRun.h"
#include "rtl/Digest.h"
#include "rtl/Exception.h"
#include "rtl/ParallelFor.h"

namespace patch {
namespace {

// The look at the game's files before the journal: runs of at least so many files, at most so many runs at once.
constexpr size_t LooksPerRun = 256;
constexpr size_t LookRuns = 4;

// Bytes of one saved-bytes entry at most, so a large overwrite never needs one huge buffer.
constexpr int64_t SavedPiece = 16 << 20;
constexpr uint32_t ReadPiece = 1 << 20;

TJournalEntry Entry(TJournalKind kind, const std::string& name) {
  TJournalEntry e;
  e.Kind = kind;
  e.Name = name;
  return e;
}

[[noreturn]] void Fail(uint32_t code) { throw rtl::EInOutError(static_cast<int32_t>(code)); }

host::TPathKind KindOf(const std::string& path) {
  host::TPathKind kind;
  if (const uint32_t err = host::PathKind(path, kind)) Fail(err);
  return kind;
}

// A directory level without the separator that may end it, so "A\B\" and "A\B" are one.
std::string WithoutTrailingSeparator(std::string path) {
  while (path.size() > 1 && path.back() == '\\') path.pop_back();
  return path;
}

// The digest and size of what the open file holds from its start; false when a read fails.
bool ReadState(host::FileHandle handle, std::vector<unsigned char>& buffer, TFileState& state) {
  buffer.resize(ReadPiece);
  int64_t position = 0;
  if (host::SeekFile(handle, 0, host::TOrigin::Begin, position) != 0) return false;
  rtl::TDigester digester;
  int64_t size = 0;
  for (;;) {
    uint32_t done = 0;
    if (host::ReadFile(handle, buffer.data(), ReadPiece, done) != 0) return false;
    if (done == 0) break;
    digester.Update(buffer.data(), done);
    size += done;
  }
  state.Present = true;
  state.Size = size;
  state.Digest = digester.Digest();
  return true;
}

// The digest and size of a file, or nothing when it cannot be read.
bool ReadState(const std::string& path, std::vector<unsigned char>& buffer, TFileState& state) {
  host::FileHandle handle;
  if (host::OpenFile(path, host::TAccess::Read, host::TShare::Read, host::TDisposition::OpenExisting, handle) != 0)
    return false;
  const bool ok = ReadState(handle, buffer, state);
  host::CloseFile(handle);
  return ok;
}

// Reads the files the run has finished with back, on a thread of its own, so
// that checking a file patched in place costs the run no read of it. Each
// file comes as a duplicate of the run's handle, taken while everything was
// written and before the run closed its own; the result is kept with the
// generation of the file's track, and counts only if no change came after it.
class TVerifier {
 public:
  struct TResult {
    std::string Name;
    uint64_t Generation = 0;
    bool Read = false;
    TFileState State;
  };

  ~TVerifier() { Finish(); }

  // Takes the handle (closing it); false when it cannot, the handle then closed too.
  bool Push(const std::string& name, uint64_t generation, host::FileHandle handle) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!thread_.joinable() && !stop_) {
      try {
        thread_ = std::thread([this] { Work(); });
      } catch (const std::system_error&) {
        stop_ = true;
      }
    }
    if (stop_) {
      hold.unlock();
      host::CloseFile(handle);
      return false;
    }
    queue_.push_back({name, generation, handle});
    hold.unlock();
    wake_.notify_one();
    return true;
  }

  // Waits for every file handed over and returns what was found.
  std::vector<TResult> Finish() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    return std::move(results_);
  }

 private:
  struct TJob {
    std::string Name;
    uint64_t Generation;
    host::FileHandle Handle;
  };

  void Work() {
    std::vector<unsigned char> buffer;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      TJob job = std::move(queue_.front());
      queue_.pop_front();
      hold.unlock();
      TResult result;
      result.Name = std::move(job.Name);
      result.Generation = job.Generation;
      result.Read = ReadState(job.Handle, buffer, result.State);
      host::CloseFile(job.Handle);
      hold.lock();
      results_.push_back(std::move(result));
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<TJob> queue_;
  std::vector<TResult> results_;
  bool stop_ = false;
  std::thread thread_;
};

// Stops a test's run dead before the change after the given number, as a kill would.
struct TCrashPoint {
  int64_t ChangesAllowed = -1;  // -1: never
  int64_t Changes = 0;
};

// What the journal knows of a file the run has touched.
struct TTrack {
  bool Fresh = false;         // created or rebuilt from its backup: no byte of it is original
  bool LengthKnown = false;
  int64_t Length = 0;
  bool Recorded = false;      // an OriginalFile or CreatedFile entry covers it
  // Since its last change: found as the check entry says when its target was
  // closed, and its flush begun then (the commit waits for it, and FlushFiles
  // has nothing left to do for it).
  bool Verified = false;
  bool Flushed = false;
  uint64_t Generation = 0;  // counts the changes, so a read made before one is not trusted
};

// The hooks of a journaled run: every change is described in the journal, and
// the journal flushed to disk, before the engine makes it. Changes that the
// check entry foresees (files to create, the directories for them, every
// existing file's length and backup) are written once, before the first
// record; cuts of original bytes, and changes the check entry does not
// foresee, cost a flush of their own. Overwrites of original bytes share
// theirs: the engine holds the written bytes back, over many files, until
// the journal's flush begun for them is done, which the run does not wait
// for unless it has to (BeforeGuardedWrite). Each
// file is checked and its flush begun when its target closes, while it is
// still open, so the commit looks again only at what was not; the flushes go
// on beside the run, and nothing is committed before all of them are done.
class TJournal : public TChangeHooks {
 public:
  TJournal(const std::string& gameLocation, const TCheckEntry& check, TCrashPoint& crash)
      : G(gameLocation), Check(check), Crash(crash), Writer(gameLocation + JournalName) {
    for (const TCheckedFile& f : Check.Files) Expected.emplace(f.Name, &f.After);
  }

  // found: what the run's look before the journal found of each checked file.
  void WriteForeseen(const std::map<std::string, host::TPathInfo>& found) {
    std::vector<TJournalEntry> directories, files;
    std::set<std::string> plannedDirectories, presentDirectories;
    for (const TCheckedFile& f : Check.Files) {
      if (!IsSafeTargetName(f.Name) || Tracks.count(f.Name)) continue;
      const auto look = found.find(f.Name);
      const host::TPathInfo info = look != found.end() ? look->second : host::TPathInfo{};
      const host::TPathKind kind = info.Kind;
      TTrack& track = Tracks[f.Name];
      if (kind == host::TPathKind::Missing) {
        const std::string directory = f.Name.substr(0, f.Name.rfind('\\'));
        for (const std::string& level : DirectoryLevels(directory)) {
          if (level.empty() || level == "\\" || plannedDirectories.count(level) || presentDirectories.count(level))
            continue;
          // A folder holding many new files is looked at once.
          if (KindOf(G + level) != host::TPathKind::Missing) {
            presentDirectories.insert(level);
            continue;
          }
          plannedDirectories.insert(level);
          directories.push_back(Entry(TJournalKind::CreatedDirectory, level));
        }
        // A file the run makes may later be rebuilt from itself, through a
        // backup: where its backup name is free (nothing is, in a folder the run
        // makes), the entry covers that backup too, so its rename costs no flush.
        TJournalEntry e = Entry(TJournalKind::CreatedFile, f.Name);
        e.BackupFree = plannedDirectories.count(directory) || BackupNameFree(f.Name);
        files.push_back(e);
        track.Recorded = true;
        ForeseenCreate.insert(f.Name);
        if (e.BackupFree) ForeseenBackup.insert(f.Name);
      } else if (kind == host::TPathKind::File) {
        const int64_t length = info.Length;
        const bool backupFree = BackupNameFree(f.Name);
        TJournalEntry e = Entry(TJournalKind::OriginalFile, f.Name);
        e.Length = length;
        e.BackupFree = backupFree;
        files.push_back(e);
        track.Recorded = true;
        track.LengthKnown = true;
        track.Length = length;
        if (backupFree) ForeseenBackup.insert(f.Name);
      }
    }
    for (const auto& e : directories) {
      Writer.Append(e);
      KnownDirectories.insert(e.Name);
    }
    for (const auto& e : files) Writer.Append(e);
    Writer.Flush();
  }

  void BeforeCreateDirectory(const std::string& path) override {
    const std::string level = WithoutTrailingSeparator(path);
    // The game directory and what holds it exist: the run checked that first.
    if (level.size() <= G.size()) return;
    const std::string name = Relative(level);
    if (KnownDirectories.count(name)) return;
    KnownDirectories.insert(name);
    if (KindOf(level) != host::TPathKind::Missing) return;
    Change();
    Writer.Append(Entry(TJournalKind::CreatedDirectory, name));
    Writer.Flush();
  }

  void BeforeBackup(const std::string& targetPath, const std::string& backupName) override {
    Change();
    const std::string name = Relative(targetPath);
    // A taken backup name fails the rename before anything changes; undoing it
    // would put the stranger's file in place of the game's.
    if (KindOf(backupName) != host::TPathKind::Missing) return;
    TTrack& track = Tracks[name];
    // A file whose original the journal holds from the start needs nothing
    // more, even when this run has changed it already: the undo puts every
    // backup back before anything else, so the entries of its changes then
    // apply to the file they were made on. A file the run makes, whose entry
    // foresaw its backup, needs nothing either: the undo deletes both. Any
    // other file gets its entry on the disk before the rename.
    if (!ForeseenBackup.count(name)) {
      int64_t length = 0;
      host::FileLength(targetPath, length);
      TJournalEntry e = Entry(TJournalKind::OriginalFile, name);
      e.Length = length;
      e.BackupFree = true;
      Writer.Append(e);
      Writer.Flush();
    }
    ForeseenBackup.erase(name);  // a second backup of it would find the name taken
    Changed(track);
    track.Fresh = true;
    track.Recorded = true;
    Backups.push_back(name + BackupSuffix);
    SetCurrent(name, 0);
  }

  void BeforeCreateFile(const std::string& targetPath) override {
    Change();
    const std::string name = Relative(targetPath);
    TTrack& track = Tracks[name];
    const bool covered = track.Fresh || ForeseenCreate.count(name);
    if (!covered) {
      Writer.Append(Entry(TJournalKind::CreatedFile, name));
      Writer.Flush();
    }
    Changed(track);
    track.Fresh = true;
    track.Recorded = true;
    track.LengthKnown = true;
    track.Length = 0;
    Written.insert(name);
    SetCurrent(name, 0);
  }

  void BeforeSetLength(rtl::TStream& file, const std::string& targetPath, int64_t length,
                       int64_t newSize) override {
    Change();
    const std::string name = Relative(targetPath);
    TTrack& track = Tracks[name];
    Changed(track);
    Written.insert(name);
    if (track.Fresh) {
      track.LengthKnown = true;
      track.Length = newSize;
      return SetCurrent(name, 0);
    }
    bool appended = false;
    if (!track.Recorded) {
      TJournalEntry e = Entry(TJournalKind::OriginalFile, name);
      e.Length = track.LengthKnown ? track.Length : length;
      Writer.Append(e);
      track.Recorded = true;
      appended = true;
    }
    if (newSize < length) {
      SaveRange(file, name, newSize, length - newSize);
      appended = true;
    }
    if (appended) Writer.Flush();
    track.LengthKnown = true;
    track.Length = newSize;
    SetCurrent(name, std::min(length, newSize));
  }

  bool BeforeWrite(rtl::TStream& target, int64_t offset, int64_t length) override {
    Change();
    TTrack& track = CurrentTrack();
    track.LengthKnown = false;
    Changed(track);
    if (offset >= CurrentExtent) return false;
    const int64_t end = std::min(offset + length, CurrentExtent);
    SaveRange(target, CurrentName, offset, end - offset);
    // The engine holds the write back until the saved bytes are on the disk;
    // their flush goes on meanwhile, so that by then it is usually done.
    Writer.BeginFlush();
    return Writer.PendingBytes() > 0;
  }

  uint64_t GuardMark() override { return Writer.AddedBytes(); }

  void BeforeGuardedWrite(uint64_t mark) override {
    Change();
    Writer.FlushTo(mark);
  }

  bool GuardedWritesMayGo(uint64_t mark) override { return Writer.Settled(mark); }

  void BeforeAppend(int64_t) override {
    Change();
    TTrack& track = CurrentTrack();
    track.LengthKnown = false;
    Changed(track);
  }

  bool DeleteBackupNow(const std::string&) override { return false; }

  // The file is checked while it is open (from the bytes the engine wrote,
  // when it wrote it whole front to back; read back otherwise, beside the run
  // where the host lends a second handle) and its writing to the disk begun;
  // a later change of it undoes both.
  void BeforeCloseTarget(rtl::TFileStream& target, const TFileState* written) override {
    const std::string name = Relative(target.FileName());
    const auto expected = Expected.find(name);
    TTrack& track = Tracks[name];
    if (expected != Expected.end()) {
      TFileState found;
      host::FileHandle copy = host::InvalidFile;
      if (written) {
        track.Verified = *written == *expected->second;
      } else if (host::DuplicateForReading(target.Handle(), copy) == 0 &&
                 Verifier.Push(name, track.Generation, copy)) {
        track.Verified = false;  // until the verifier's result counts
      } else {
        track.Verified = ReadState(target.Handle(), Buffer, found) && found == *expected->second;
      }
    }
    if (const uint32_t err = host::BeginFlush(target.Handle())) Fail(err);
    track.Flushed = true;
  }

  // After the last record: checks every file against its new state, flushes
  // what was written, finds the obsolete files to delete and commits; returns
  // the names the commit lists for deletion. Raises rtl::Exception when a file
  // is not as the check entry says.
  std::vector<std::string> Commit() {
    for (const TVerifier::TResult& r : Verifier.Finish()) {
      const auto track = Tracks.find(r.Name);
      const auto expected = Expected.find(r.Name);
      if (track != Tracks.end() && expected != Expected.end() && track->second.Generation == r.Generation)
        track->second.Verified = r.Read && r.State == *expected->second;
    }
    for (const TCheckedFile& f : Check.Files) {
      const auto track = Tracks.find(f.Name);
      if (track != Tracks.end() && track->second.Verified) continue;
      TFileState found;
      if (!ReadState(G + f.Name, Buffer, found) || !(found == f.After))
        throw rtl::Exception("Soubor nem\xE1 po \xFAprav\xEC o\xE8" "ek\xE1van\xFD obsah: " + G + f.Name);
    }
    std::vector<std::string> written;
    for (const std::string& name : Written)
      if (!Tracks[name].Flushed) written.push_back(G + name);
    if (const uint32_t err = host::FlushFiles(written)) Fail(err);
    if (const uint32_t err = host::FinishFlushes()) Fail(err);
    TJournalEntry commit = Entry(TJournalKind::Commit, {});
    commit.Names = Backups;
    if (Check.DeleteRemoved)
      for (const TRemovedFile& r : Check.Removed) {
        TFileState found;
        if (IsSafeTargetName(r.Name) && KindOf(G + r.Name) == host::TPathKind::File && ReadState(G + r.Name, Buffer, found) &&
            found == r.Before)
          commit.Names.push_back(r.Name);
      }
    Change();
    Writer.Append(commit);
    Writer.Flush();
    Writer.Close();
    return std::move(commit.Names);
  }

  void Close() {
    Verifier.Finish();
    Writer.Close();
  }

 private:
  // Whether the backup name of an existing file is free. Each directory is
  // asked once for the names in it that could be backup names (the suffix in
  // any letter case): where there are none, every backup name in it is free
  // without a look of its own.
  bool BackupNameFree(const std::string& name) {
    const std::string directory = name.substr(0, name.rfind('\\'));
    const auto [listed, fresh] = MayHoldBackups.try_emplace(directory, true);
    if (fresh) {
      std::vector<std::string> names;
      listed->second = host::DirectoryNamesEndingWith(G + directory, BackupSuffix, names) != 0 || !names.empty();
    }
    return !listed->second || KindOf(G + name + BackupSuffix) == host::TPathKind::Missing;
  }

  std::string Relative(const std::string& path) const { return path.substr(std::min(path.size(), G.size())); }

  void Change() {
    if (Crash.ChangesAllowed >= 0 && Crash.Changes >= Crash.ChangesAllowed) throw ESimulatedCrash();
    ++Crash.Changes;
  }

  static void Changed(TTrack& track) {
    track.Verified = track.Flushed = false;
    ++track.Generation;
  }

  void SetCurrent(const std::string& name, int64_t originalExtent) {
    CurrentName = name;
    CurrentExtent = originalExtent;
    Current = &Tracks[name];
  }
  // The current target's track, looked up once per file record, not per record.
  TTrack& CurrentTrack() { return Current ? *Current : Tracks[CurrentName]; }

  // Appends the bytes at [offset, offset + count) of file as saved-bytes entries.
  void SaveRange(rtl::TStream& file, const std::string& name, int64_t offset, int64_t count) {
    while (count > 0) {
      const int64_t n = std::min(count, SavedPiece);
      Writer.AppendSaved(name, offset, file, n);
      // A large overwrite goes to the disk as it is saved, not all at once.
      if (Writer.PendingBytes() > static_cast<size_t>(SavedPiece)) Writer.Flush();
      offset += n;
      count -= n;
    }
  }

  const std::string& G;
  const TCheckEntry& Check;
  TCrashPoint& Crash;
  TJournalWriter Writer;
  std::map<std::string, TTrack> Tracks;
  std::set<std::string> ForeseenCreate, ForeseenBackup, KnownDirectories, Written;
  std::map<std::string, bool> MayHoldBackups;  // directory -> whether a name in it looks like a backup
  std::map<std::string, const TFileState*> Expected;  // the check entry's new state of each file
  std::vector<unsigned char> Buffer;                  // for reading files back
  TVerifier Verifier;  // declared after what its results are applied to
  std::vector<std::string> Backups;
  std::string CurrentName;
  int64_t CurrentExtent = 0;
  TTrack* Current = nullptr;  // Tracks[CurrentName]; map nodes stay where they are
};

void DeleteIfThere(const std::string& path) {
  if (KindOf(path) != host::TPathKind::File) return;
  if (const uint32_t err = host::DeleteFile(path)) Fail(err);
}

// A file renamed to its backup name goes back to its own name first: the
// backup holds it as it was just before its rebuild, after any change this
// run made to it in place, and the older entries of it (bytes saved, its
// first length) then undo those changes on the very file they were made on.
void RestoreBackup(const std::string& g, const TJournalEntry& e) {
  if (e.Kind != TJournalKind::OriginalFile || !e.BackupFree) return;
  const std::string path = g + e.Name;
  const std::string backup = path + BackupSuffix;
  if (KindOf(backup) != host::TPathKind::File) return;
  DeleteIfThere(path);
  if (const uint32_t err = host::MoveFile(backup, path)) Fail(err);
}

void UndoEntry(const std::string& g, const TJournalEntry& e) {
  const std::string path = g + e.Name;
  switch (e.Kind) {
    case TJournalKind::CreatedDirectory:
      // Left when something else has been put in it meanwhile.
      host::RemoveDirectory(path);
      break;
    case TJournalKind::CreatedFile:
      DeleteIfThere(path);
      // A backup of a file the run made holds nothing of the old game.
      if (e.BackupFree) DeleteIfThere(path + BackupSuffix);
      break;
    case TJournalKind::OriginalFile: {
      const std::string backup = path + BackupSuffix;
      if (e.BackupFree && KindOf(backup) == host::TPathKind::File) {
        DeleteIfThere(path);
        if (const uint32_t err = host::MoveFile(backup, path)) Fail(err);
        break;
      }
      int64_t length = 0;
      if (const uint32_t err = host::FileLength(path, length)) Fail(err);
      if (length == e.Length) break;
      rtl::TFileStream file(path, rtl::fmOpenWrite);
      file.SetSize(e.Length);
      file.Flush();
      break;
    }
    case TJournalKind::SavedBytes: {
      rtl::TFileStream file(path, rtl::fmOpenWrite);
      file.Seek(e.Offset, rtl::soFromBeginning);
      file.WriteBuffer(e.Bytes.data(), static_cast<int64_t>(e.Bytes.size()));
      file.Flush();
      break;
    }
    case TJournalKind::Commit: break;
  }
}

// Past the commit every file is new: what is left is deleting the names the
// commit lists, then the journal. A read-only mark does not keep such a file:
// a game copied from a disc keeps the mark on every file, and its backups
// take it along, so no later start could delete them either. A file that
// stays (held open by another program, say) keeps the journal, so that the
// next start deletes it; returns those files with the code their deletion
// failed with.
std::vector<TLeftFile> FinishCommitted(const std::string& g, const std::vector<std::string>& commitNames) {
  std::vector<std::string> names;
  for (const std::string& name : commitNames) names.push_back(g + name);
  std::vector<TLeftFile> left;
  std::vector<uint32_t> codes;
  if (host::DeleteFiles(names, &codes) != 0)
    for (size_t i = 0; i < names.size(); ++i) {
      if (codes[i] == host::ErrorAccessDenied && KindOf(names[i]) == host::TPathKind::File &&
          host::ClearReadOnly(names[i]) == 0)
        codes[i] = host::DeleteFile(names[i]);
      // A name gone meanwhile is done too.
      if (codes[i] != 0 && KindOf(names[i]) != host::TPathKind::Missing) left.push_back({commitNames[i], codes[i]});
    }
  if (!left.empty()) return left;
  if (const uint32_t err = host::DeleteFile(g + JournalName)) Fail(err);
  return left;
}

// Undoes, or finishes when it was committed, the run the journal of g describes,
// then deletes the journal; a committed run's files that cannot be deleted go to left.
TRecovery Settle(const std::string& g, std::vector<TLeftFile>& left) {
  const std::string journal = g + JournalName;
  std::vector<TJournalEntry> entries;
  {
    rtl::TFileStream file(journal, rtl::fmOpenRead);
    entries = ReadJournal(file);
  }
  const auto commit = std::find_if(entries.begin(), entries.end(),
                                   [](const TJournalEntry& e) { return e.Kind == TJournalKind::Commit; });
  if (commit != entries.end()) {
    left = FinishCommitted(g, commit->Names);
    return left.empty() ? Completed : CompletedFilesLeft;
  }
  // Nothing is undone through a link: a journal naming a path through one is refused whole.
  std::set<std::string> verified;
  for (const TJournalEntry& e : entries) RefuseUnsafePath(g, e.Name, verified);
  for (const TJournalEntry& e : entries) RestoreBackup(g, e);
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) UndoEntry(g, *it);
  if (const uint32_t err = host::DeleteFile(journal)) Fail(err);
  return Undone;
}

std::vector<TLeftFile> RunJournaled(rtl::TStream& script, const std::string& gameLocation, TPatchProgress& progress,
                                    const TCheckEntry& check, TCrashPoint& crash) {
  if (KindOf(gameLocation) != host::TPathKind::Directory) Fail(host::ErrorPathNotFound);
  // What the engine would refuse midway is refused before the journal exists.
  // Thousands of files are looked at in a few runs of them side by side, each
  // with its own record of the folders it has found; the first refusal in the
  // check entry's order is the one raised, as a single loop would.
  std::vector<host::TPathInfo> looks(check.Files.size());
  const size_t runs = std::clamp<size_t>(check.Files.size() / LooksPerRun, 1, LookRuns);
  rtl::ParallelFor(runs, static_cast<unsigned>(runs), [&](size_t run) {
    std::set<std::string> verified;
    for (size_t i = check.Files.size() * run / runs; i < check.Files.size() * (run + 1) / runs; ++i)
      if (IsSafeTargetName(check.Files[i].Name))
        looks[i] = RefuseUnsafePath(gameLocation, check.Files[i].Name, verified);
  });
  std::map<std::string, host::TPathInfo> found;
  for (size_t i = 0; i < check.Files.size(); ++i)
    if (IsSafeTargetName(check.Files[i].Name)) found[check.Files[i].Name] = looks[i];
  // Creating the journal changes nothing else; a journal already there raises 183.
  auto journal = std::make_unique<TJournal>(gameLocation, check, crash);
  std::vector<std::string> commitNames;
  try {
    journal->WriteForeseen(found);
    TRunOptions options;
    options.Hooks = journal.get();
    RunScript(script, gameLocation, progress, options);
    commitNames = journal->Commit();
  } catch (const ESimulatedCrash&) {
    // A kill would end the flushes too; whatever they did, the next run must not hear of it.
    host::FinishFlushes();
    throw;
  } catch (const std::exception& failure) {
    const std::string message = failure.what();
    // The undo touches the files being flushed; their outcome no longer matters.
    host::FinishFlushes();
    journal->Close();
    // A failure after the commit leaves the game patched.
    std::vector<TLeftFile> left;
    if (Settle(gameLocation, left) != Undone) return left;
    // The failure rides along, so the caller can tell a lack of memory from a bad record.
    std::throw_with_nested(ERunUndone(message));
  }
  journal.reset();
  // What the commit lists is known here: the journal need not be read back.
  return FinishCommitted(gameLocation, commitNames);
}

}  // namespace

TRecovery RecoverInterruptedRun(const std::string& gameLocation, std::vector<TLeftFile>* left) {
  if (KindOf(gameLocation + JournalName) == host::TPathKind::Missing) return NoJournal;
  std::vector<TLeftFile> files;
  const TRecovery recovery = Settle(gameLocation, files);
  if (left) *left = std::move(files);
  return recovery;
}

std::vector<TLeftFile> RunPatchScriptJournaled(rtl::TStream& script, const std::string& gameLocation,
                                               TPatchProgress& progress, const TCheckEntry& check) {
  TCrashPoint never;
  return RunJournaled(script, gameLocation, progress, check, never);
}

std::vector<TLeftFile> RunPatchScriptJournaledUntil(rtl::TStream& script, const std::string& gameLocation,
                                                    TPatchProgress& progress, const TCheckEntry& check,
                                                    int64_t changes) {
  TCrashPoint crash;
  crash.ChangesAllowed = changes;
  return RunJournaled(script, gameLocation, progress, check, crash);
}

}  // namespace patch
