// The engine's run with its seams: the changes a record is about to make, told
// before they happen so an undo journal can record them first, and the mode
// that reopens the target for every record, which tests compare the kept-open
// target with. Used by the plain run, the journaled run and their tests.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "host/FileSystem.h"
#include "patch/CheckEntry.h"
#include "patch/PatchEngine.h"
#include "rtl/Streams.h"

namespace patch {

// Told of every change before it is made; whatever it raises fails the run before that change.
class TChangeHooks {
 public:
  virtual ~TChangeHooks() = default;
  // A directory level is about to be made; it may exist already (creating it then fails harmlessly).
  virtual void BeforeCreateDirectory(const std::string& path) = 0;
  // The file record's target is about to be renamed to its backup name.
  virtual void BeforeBackup(const std::string& targetPath, const std::string& backupName) = 0;
  // The file record's target does not exist and is about to be created empty.
  virtual void BeforeCreateFile(const std::string& targetPath) = 0;
  // The file record's existing target, open as file and length bytes long, is about to get the length newSize.
  virtual void BeforeSetLength(rtl::TStream& file, const std::string& targetPath, int64_t length,
                               int64_t newSize) = 0;
  // A write record is about to write length bytes at offset of target (open for
  // reading too). Returns true when what it recorded must reach the disk before
  // the written bytes do: the engine then holds them back, possibly across
  // several files, with the GuardMark that follows, and calls
  // BeforeGuardedWrite with it before they go.
  virtual bool BeforeWrite(rtl::TStream& target, int64_t offset, int64_t length) = 0;
  // Where the record of every write told so far ends: bytes held back with
  // this mark may go once the record up to it is on the disk.
  virtual uint64_t GuardMark() = 0;
  // Bytes held back with mark are about to reach the file; returns once they may.
  virtual void BeforeGuardedWrite(uint64_t mark) = 0;
  // Whether bytes held back with mark may go now, BeforeGuardedWrite then
  // waiting for nothing; asked between records, so that they go as soon as
  // they may and the run does not wait for them. Never waits.
  virtual bool GuardedWritesMayGo(uint64_t mark) = 0;
  // An append or copy record is about to add length bytes at the end of the target.
  virtual void BeforeAppend(int64_t length) = 0;
  // The engine would delete this backup file now; returns false when it is to stay.
  virtual bool DeleteBackupNow(const std::string& backupName) = 0;
  // The current target stream is about to be closed (after its last record),
  // everything written; it is open for reading too. written is the file's
  // state when the engine wrote it whole, front to back, since it opened it
  // (the bytes it holds are then exactly those written, in that order), and
  // nullptr otherwise. Not told for a target that the next file record
  // renames to its backup: its content is then the backup's, and the backup
  // change that follows makes the file new again.
  virtual void BeforeCloseTarget(rtl::TFileStream& target, const TFileState* written) = 0;
};

struct TRunOptions {
  // Keep the target open across the write, append and copy records of one
  // file record; false reopens it for every record as the plain description does.
  bool KeepTargetOpen = true;
  // Told of every change before it happens; nullptr for the plain run.
  TChangeHooks* Hooks = nullptr;
};

// Refuses, before anything changes, a target the system cannot hold
// (EInOutError 206, the message naming the path) and one reached through a
// symbolic link, junction or other reparse point at any level below
// gameLocation, the target itself included (EInOutError 5 naming the link).
// Levels found to be real directories are added to verifiedDirectories and
// not looked at again. Returns what the look found of the target itself
// (Missing also when a directory on its way is missing).
host::TPathInfo RefuseUnsafePath(const std::string& gameLocation, const std::string& targetName,
                                 std::set<std::string>& verifiedDirectories);

// Runs the script as RunPatchScript does, with these options. Raises what RunPatchScript raises.
void RunScript(rtl::TStream& entryStream, const std::string& gameLocation, TPatchProgress& progress,
               const TRunOptions& options);

}  // namespace patch
