// The undo journal "zaplata.journal": what a journaled run has changed or is
// about to change in the game directory, written and flushed to disk before
// each change, so that a failure, a kill or a power cut can be undone. Its
// reader and writer share this home; the layout is drawn at the end.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/FileSystem.h"
#include "rtl/Streams.h"

namespace patch {

// The journal's name inside the game directory (a backslash first, as script names are).
inline constexpr const char* JournalName = "\\zaplata.journal";

enum class TJournalKind : uint8_t {
  CreatedDirectory = 1,  // Name did not exist; undo removes it when empty
  CreatedFile = 2,       // Name did not exist; undo deletes it, and its backup when BackupFree
  OriginalFile = 3,      // Name existed with Length bytes; undo restores its backup (when BackupFree
                         // and the backup exists) or sets the length back
  SavedBytes = 4,        // Bytes were at Offset of Name before the run overwrote or cut them
  Commit = 5,            // the run succeeded; Names are still to be deleted, nothing is undone
};

// One entry; names are script names (relative to the game directory, a backslash first).
struct TJournalEntry {
  TJournalKind Kind = TJournalKind::CreatedFile;
  std::string Name;
  int64_t Length = 0;        // OriginalFile
  bool BackupFree = false;   // OriginalFile, CreatedFile: its backup name was free when the entry was written
  int64_t Offset = 0;        // SavedBytes
  std::string Bytes;         // SavedBytes
  std::vector<std::string> Names;  // Commit
  friend bool operator==(const TJournalEntry&, const TJournalEntry&) = default;
};

// Reads a journal from stream's position to its end. An entry cut short or
// torn at the very end (the crash came while it was written, so its change was
// never made) ends the journal silently. Raises container::ECorruptFile "File
// is corrupt." for anything else: another file, an unknown version, a damaged
// entry with more after it, an unsafe name, impossible values.
std::vector<TJournalEntry> ReadJournal(rtl::TStream& stream);

// Appends entries to a new journal file; nothing reaches the file before
// BeginFlush or Flush. One write at a time is under way, on a thread of the
// writer's own or on the caller's, so the file holds the entries in the order
// they were added; a flush of the file may go on beside the next write and
// its flush, and bytes count as on the disk only once every flush begun has
// ended without failure.
class TJournalWriter {
 public:
  // Creates the journal (never replacing one) and writes its header; raises
  // EInOutError with the system's code (183 when a journal exists).
  explicit TJournalWriter(const std::string& fileName);
  ~TJournalWriter();
  TJournalWriter(const TJournalWriter&) = delete;
  TJournalWriter& operator=(const TJournalWriter&) = delete;

  // Adds an entry to what the next flush writes. Never raises but for memory.
  void Append(const TJournalEntry& entry);
  // Adds a SavedBytes entry for name whose bytes are the count (1 or more)
  // at offset of file, read straight into what the next flush writes. Raises
  // what the file's ReadBuffer raises (nothing is added then).
  void AppendSaved(const std::string& name, int64_t offset, rtl::TStream& file, int64_t count);
  // Begins writing what was added and flushing it to the disk on the writer's
  // thread, and returns at once; a later Flush waits for it and reports its
  // failure. Never raises (without a thread, Flush does all of it).
  void BeginFlush();
  // Returns once everything added is written and flushed to the disk; raises
  // EInOutError (112 for a full disk) when the system refuses, then and at
  // every later Flush.
  void Flush();
  // The bytes added that are not yet known to be on the disk (0 once Flush returned).
  size_t PendingBytes();
  // How many bytes were added so far, the header's included: a mark for
  // FlushTo and Settled. Never raises.
  uint64_t AddedBytes();
  // Returns once the bytes added up to mark are on the disk, writing them
  // first if no write has taken them; raises as Flush does.
  void FlushTo(uint64_t mark);
  // Whether the bytes up to mark are on the disk: a flush that covers them
  // has ended, and so has every flush begun before it, all without failure.
  // Never waits.
  bool Settled(uint64_t mark);
  // Waits for a flush under way and closes the file (flushing nothing more).
  void Close();

 private:
  // Writes bytes at the file's end; returns 0 or the system's code.
  uint32_t WriteOut(const std::string& bytes);
  // Writes what is pending, then flushes the file, hold released meanwhile;
  // records the outcome. Once the write is done another may begin beside
  // the flush, and a flush begun after it covers both.
  void WritePending(std::unique_lock<std::mutex>& hold);
  void Work();

  host::FileHandle handle_ = host::InvalidFile;
  uint32_t next_ = 0;  // index of the next entry, part of its checksum
  std::mutex lock_;
  std::condition_variable wake_, done_;
  std::string pending_;        // added and not yet taken by a write
  uint64_t added_ = 0;         // bytes added, the header's included
  uint64_t written_ = 0;       // of those, bytes written to the file
  uint64_t durable_ = 0;       // of those, bytes a finished flush covers
  uint64_t settled_ = 0;       // of those, bytes a finished flush covers with every flush before it ended
  struct TFlushUnderWay {
    uint64_t Covered;
    bool Ended;
  };
  std::deque<TFlushUnderWay> flushes_;  // in the order they began
  bool writing_ = false;       // a write under way (it owns the file pointer)
  int flushing_ = 0;           // flushes under way
  bool requested_ = false;     // BeginFlush asked the thread for one
  bool stop_ = false;
  uint32_t failure_ = 0;       // the first write or flush refused; the journal ends before it
  std::thread thread_;
};

// The encoding of one entry at its index, as the writer puts it in the file (for tests and seeds).
std::string EncodeJournalEntry(const TJournalEntry& entry, uint32_t index);
// The header every journal opens with.
std::string JournalHeader();

}  // namespace patch

// Layout, version 1; integers little-endian.
//
//   header   8 bytes  "zaplataJ"
//            4 bytes  version, 1
//            4 bytes  0
//   entries, back to back to the end of the file:
//            4 bytes  n: length of kind and body (1 to 2^31 - 1)
//            1 byte   kind (TJournalKind)
//            n-1      body, by kind:
//                       name:  4 bytes length m (1 to 65,535), m bytes Windows-1250
//                       CreatedDirectory:  name
//                       CreatedFile:   name, 1 byte BackupFree (0 or 1; may be left out for 0)
//                       OriginalFile:  name, 8 bytes length (0 or more), 1 byte BackupFree (0 or 1)
//                       SavedBytes:    name, 8 bytes offset (0 or more), the rest: the bytes (1 or more)
//                       Commit:        4 bytes count, then that many names
//            8 bytes  the low half of XXH3-128 over: index of the entry (4 bytes, from 0),
//                     n (4 bytes), kind and body
//
// The body must be used up exactly. A journal ends where its file ends; a last
// entry whose declared length runs past the end, or whose checksum fails while
// it ends exactly at the end, is a torn write and is dropped.
