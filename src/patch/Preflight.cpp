#include "patch/Preflight.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/FileSystem.h"
#include "rtl/Exception.h"
#include "rtl/ParallelFor.h"

namespace patch {
namespace {

// Large pieces keep the system's read-ahead busy; the digest is many times faster than any disk.
constexpr uint32_t ReadPiece = 1 << 20;

// A file as found: not there, something other than a file, a file that cannot
// be opened for reading (held by another program), or its size with the digest
// worked out only when the size makes it worth it.
struct TFound {
  enum TKind { Absent, NotAFile, Unreadable, Present } Kind = Absent;
  int64_t Size = 0;
  std::optional<rtl::TDigest> Digest;
};

class TProbe {
 public:
  explicit TProbe(const std::string& gameLocation) : gameLocation_(gameLocation), buffer_(ReadPiece) {}

  std::string PathOf(const std::string& name) const { return gameLocation_ + name; }

  // Opens the file for reading; with writer, for writing too and without
  // sharing where it can, as the engine opens its targets (writable then tells
  // whether that worked), so one open answers both questions. Only a name that
  // cannot be opened is looked at further.
  TFound Look(const std::string& name, bool writer, bool& writable) {
    TFound found;
    writable = false;
    host::FileHandle handle = host::InvalidFile;
    uint32_t err = 1;
    if (writer) {
      err = host::OpenFile(PathOf(name), host::TAccess::ReadWrite, host::TShare::None,
                           host::TDisposition::OpenExisting, handle);
      writable = err == 0;
    }
    if (err != 0)
      err = host::OpenFile(PathOf(name), host::TAccess::Read, host::TShare::ReadWrite,
                           host::TDisposition::OpenExisting, handle);
    if (err != 0) {
      host::TPathKind kind;
      if (const uint32_t e = host::PathKind(PathOf(name), kind)) throw rtl::EInOutError(static_cast<int32_t>(e));
      if (kind == host::TPathKind::Missing) return found;
      found.Kind = kind == host::TPathKind::File ? TFound::Unreadable : TFound::NotAFile;
      return found;
    }
    file_ = handle;
    found.Kind = TFound::Unreadable;
    if (host::FileSize(handle, found.Size) != 0) {
      Close();
      return found;
    }
    found.Kind = TFound::Present;
    return found;
  }

  // The digest of the file Look just opened. Raises EInOutError when a read fails (the file is then closed).
  rtl::TDigest Digest() {
    digester_.Reset();
    // One thread is enough: a second one reading ahead while this one hashes
    // measured no faster, the copy out of the system's cache being the cost.
    for (;;) {
      uint32_t done = 0;
      if (const uint32_t err = host::ReadFile(file_, buffer_.data(), ReadPiece, done)) {
        Close();
        throw rtl::EInOutError(static_cast<int32_t>(err));
      }
      if (done == 0) break;
      digester_.Update(buffer_.data(), done);
    }
    return digester_.Digest();
  }

  // Hands the file Look opened for writing to the host for the run's own open of it.
  void Park(const std::string& name) {
    host::ParkFile(PathOf(name), host::TAccess::ReadWrite, host::TShare::None, file_);
    file_ = host::InvalidFile;
  }

  void Close() {
    if (file_ != host::InvalidFile) host::CloseFile(file_);
    file_ = host::InvalidFile;
  }

  ~TProbe() { Close(); }
  TProbe(const TProbe&) = delete;
  TProbe& operator=(const TProbe&) = delete;

  // Whether the engine could open name for writing with no sharing, as its
  // write records do: a read-only file or one another program holds cannot be.
  bool Writable(const std::string& name) {
    host::FileHandle handle;
    if (host::OpenFile(PathOf(name), host::TAccess::Write, host::TShare::None, host::TDisposition::OpenExisting,
                       handle) != 0)
      return false;
    host::CloseFile(handle);
    return true;
  }

 private:
  const std::string& gameLocation_;
  std::vector<unsigned char> buffer_;
  rtl::TDigester digester_;
  host::FileHandle file_ = host::InvalidFile;
};

// Whether found is in state: absent when the state is, or of its size and digest.
bool Matches(TProbe& probe, TFound& found, const TFileState& state) {
  if (!state.Present) return found.Kind == TFound::Absent;
  if (found.Kind != TFound::Present || found.Size != state.Size) return false;
  if (!found.Digest) found.Digest = probe.Digest();
  return *found.Digest == state.Digest;
}

// The game directory itself: the location without the separator that may end it.
std::string FolderOf(const std::string& gameLocation) {
  std::string folder = gameLocation;
  while (folder.size() > 1 && folder.back() == '\\' && folder[folder.size() - 2] != ':') folder.pop_back();
  return folder.empty() ? std::string("\\") : folder;
}

struct TChecked {
  bool Old = false, New = false;
  bool Writable = false;    // opened for writing without sharing (asked only of files the run rewrites)
  TFileVerdict Verdict = TFileVerdict::Other;
  bool Present = false;     // something of that name is there
  bool Unreadable = false;  // a file that cannot be opened for reading
};

// With keep, a file in its old state that took a writer stays open for the
// run, which opens it so too.
TChecked Check(TProbe& probe, const TCheckedFile& file, bool unchanged, bool keep) {
  TChecked result;
  TFound found = probe.Look(file.Name, !unchanged && file.Before.Present, result.Writable);
  result.Present = found.Kind != TFound::Absent;
  result.Unreadable = found.Kind == TFound::Unreadable;
  result.Old = Matches(probe, found, file.Before);
  result.New = unchanged ? result.Old : Matches(probe, found, file.After);
  if (keep && result.Writable && result.Old && !unchanged) probe.Park(file.Name);
  probe.Close();
  if (unchanged && result.Old)
    result.Verdict = TFileVerdict::Same;
  else if (result.Old)
    result.Verdict = TFileVerdict::Old;
  else if (result.New)
    result.Verdict = TFileVerdict::New;
  else
    result.Verdict = result.Present ? TFileVerdict::Other : TFileVerdict::Missing;
  return result;
}

// The probes of CheckAll's jobs: each job takes one that no other job is
// using. A fresh probe per file would cost a fresh read buffer per file,
// which is a page fault for every few kilobytes of it under Wine.
class TProbePool {
 public:
  explicit TProbePool(const std::string& gameLocation) : gameLocation_(gameLocation) {}
  std::unique_ptr<TProbe> Take() {
    {
      const std::lock_guard<std::mutex> lock(lock_);
      if (!free_.empty()) {
        std::unique_ptr<TProbe> probe = std::move(free_.back());
        free_.pop_back();
        return probe;
      }
    }
    return std::make_unique<TProbe>(gameLocation_);
  }
  void Give(std::unique_ptr<TProbe> probe) {
    const std::lock_guard<std::mutex> lock(lock_);
    free_.push_back(std::move(probe));
  }

 private:
  const std::string& gameLocation_;
  std::mutex lock_;
  std::vector<std::unique_ptr<TProbe>> free_;
};

// Checks every file the check names, Files first, then Unchanged, on a few
// threads: each look and digest is its own, and hashing a large old tree on
// one thread was most of the time before a run. The results are in the
// check's order; a read that fails raises the error of the first such file in
// that order, as checking them one after another would.
std::vector<TChecked> CheckAll(const TCheckEntry& check, const std::string& gameLocation, bool keep) {
  const size_t count = check.Files.size() + check.Unchanged.size();
  std::vector<TChecked> results(count);
  TProbePool probes(gameLocation);
  rtl::ParallelFor(count, std::clamp(std::thread::hardware_concurrency(), 1u, 4u), [&](size_t i) {
    std::unique_ptr<TProbe> probe = probes.Take();
    results[i] = i < check.Files.size() ? Check(*probe, check.Files[i], false, keep)
                                        : Check(*probe, check.Unchanged[i - check.Files.size()], true, false);
    probes.Give(std::move(probe));
  });
  return results;
}

// Closes the files kept for the run unless the verdict lets the run go ahead.
class TKeptFiles {
 public:
  explicit TKeptFiles(bool keep) : keep_(keep) {}
  ~TKeptFiles() {
    if (keep_ && !forRun_) host::CloseParkedFiles();
  }
  TKeptFiles(const TKeptFiles&) = delete;
  TKeptFiles& operator=(const TKeptFiles&) = delete;
  void ForRun() { forRun_ = true; }

 private:
  bool keep_;
  bool forRun_ = false;
};

}  // namespace

TPreflightResult Preflight(const TCheckEntry& check, const std::string& gameLocation, bool keepForRun) {
  TKeptFiles kept(keepForRun);
  TPreflightResult result;
  const std::string folder = FolderOf(gameLocation);
  host::TPathKind kind;
  if (const uint32_t err = host::PathKind(folder, kind)) throw rtl::EInOutError(static_cast<int32_t>(err));
  if (kind != host::TPathKind::Directory) {
    result.Verdict = TPreflightVerdict::NotTheGame;
    result.Subject = folder;
    return result;
  }

  TProbe probe(gameLocation);
  bool allOld = true, allNew = true;
  // Whether the check names any file the old game has, and whether one of the
  // game's files (old or already new) is there as expected.
  bool gameHasFiles = false, recognised = false;
  const TCheckedFile* firstStray = nullptr;      // the first file in neither state
  const TCheckedFile* firstUnreadable = nullptr;  // the first file another program holds
  const TCheckedFile* firstLocked = nullptr;  // the first file to rewrite that refuses a writer
  const std::vector<TChecked> checked = CheckAll(check, gameLocation, keepForRun);
  size_t at = 0;
  auto add = [&](const TCheckedFile& file, bool unchanged) {
    const TChecked& c = checked[at++];
    result.Files.push_back({file.Name, c.Verdict});
    if (!unchanged && file.Before.Present && !c.Writable && !firstLocked) firstLocked = &file;
    if (c.Unreadable && !firstUnreadable) firstUnreadable = &file;
    if (unchanged) {
      gameHasFiles = true;
      recognised = recognised || c.Old;
      return;
    }
    gameHasFiles = gameHasFiles || file.Before.Present;
    recognised = recognised || (c.Old && file.Before.Present) || (c.New && c.Present);
    allOld = allOld && c.Old;
    allNew = allNew && c.New;
    if (!c.Old && !c.New && !firstStray) firstStray = &file;
  };
  for (const TCheckedFile& file : check.Files) add(file, false);
  for (const TCheckedFile& file : check.Unchanged) add(file, true);

  // A file that cannot be read says nothing about its version: the program holding it must let go first.
  if (firstUnreadable) {
    result.Verdict = TPreflightVerdict::Locked;
    result.Subject = probe.PathOf(firstUnreadable->Name);
    return result;
  }
  if (gameHasFiles && !recognised) {
    result.Verdict = TPreflightVerdict::NotTheGame;
    result.Subject = folder;
    return result;
  }
  if (allNew && !check.Files.empty()) {
    result.Verdict = TPreflightVerdict::AlreadyPatched;
    return result;
  }
  if (!allOld) {
    // Some files old and some new count as another version too, named by the first that is not old.
    result.Verdict = TPreflightVerdict::OtherVersion;
    if (!firstStray)
      for (size_t i = 0; i < check.Files.size() && !firstStray; ++i)
        if (result.Files[i].Verdict != TFileVerdict::Old) firstStray = &check.Files[i];
    result.Subject = probe.PathOf(firstStray->Name);
    return result;
  }

  // Every file the run rewrites, and with DeleteRemoved every file it deletes, must take a writer.
  if (firstLocked) {
    result.Verdict = TPreflightVerdict::Locked;
    result.Subject = probe.PathOf(firstLocked->Name);
    return result;
  }
  if (check.DeleteRemoved)
    for (const TRemovedFile& file : check.Removed) {
      host::TPathKind removedKind;
      if (host::PathKind(probe.PathOf(file.Name), removedKind) == 0 && removedKind == host::TPathKind::File &&
          !probe.Writable(file.Name)) {
        result.Verdict = TPreflightVerdict::Locked;
        result.Subject = probe.PathOf(file.Name);
        return result;
      }
    }

  int64_t freeBytes = 0;
  if (const uint32_t err = host::FreeSpace(folder, freeBytes)) throw rtl::EInOutError(static_cast<int32_t>(err));
  if (freeBytes < check.SpaceNeeded) {
    result.Verdict = TPreflightVerdict::NoSpace;
    result.Subject = folder;
    return result;
  }
  result.Verdict = TPreflightVerdict::Run;
  kept.ForRun();
  return result;
}

std::vector<TFileReport> RemovedFilesReport(const TCheckEntry& check, const std::string& gameLocation) {
  TProbe probe(gameLocation);
  std::vector<TFileReport> reports;
  reports.reserve(check.Removed.size());
  for (const TRemovedFile& file : check.Removed) {
    bool writable = false;
    TFound found = probe.Look(file.Name, false, writable);
    const TFileVerdict verdict = found.Kind == TFound::Absent          ? TFileVerdict::Missing
                                 : Matches(probe, found, file.Before) ? TFileVerdict::Old
                                                                      : TFileVerdict::Other;
    probe.Close();
    reports.push_back({file.Name, verdict});
  }
  return reports;
}

}  // namespace patch
