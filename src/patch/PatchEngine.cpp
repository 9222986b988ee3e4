#include "patch/PatchEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "container/CorruptFile.h"
#include "host/FileSystem.h"
#include "patch/ScriptRun.h"
#include "rtl/Digest.h"
#include "rtl/FileRoutines.h"
#include "rtl/LittleEndian.h"

namespace patch {
namespace {

using rtl::TIoCheck;

[[noreturn]] void Corrupt() { throw container::ECorruptFile(container::CorruptFileMessage); }

bool IsDeviceName(std::string_view part) {
  std::string base(part.substr(0, part.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' && base[3] <= '9';
}

// A name that could leave the game directory, address a data stream or carry
// a separator of another system is a damaged script, not a file of the game.
bool SafeTargetName(const std::string& name) {
  if (name.empty() || name[0] != '\\') return false;
  size_t begin = 1;
  for (;;) {
    const size_t end = std::min(name.find('\\', begin), name.size());
    const std::string_view part(name.data() + begin, end - begin);
    // "." and ".." climb, and Windows drops trailing dots and spaces, so any
    // part of nothing else would climb too.
    if (part.find_first_not_of(". ") == std::string_view::npos) return false;
    // CON, NUL, COM1 ... name devices in every directory, with any extension.
    if (IsDeviceName(part)) return false;
    for (const char c : part) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7F || c == ':' || c == '/') return false;
    }
    if (end == name.size()) return true;
    begin = end + 1;
  }
}

// Everything up to and including the last backslash or colon.
std::string DirectoryPart(const std::string& path) {
  const size_t at = path.find_last_of("\\:");
  return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

[[noreturn]] void Refuse(int32_t code, const char* why, const std::string& path) {
  rtl::EInOutError error(code);
  // A name near the system's limit would make the message as long; its start says enough.
  error.Message = why + (path.size() > 200 ? path.substr(0, 200) + "..." : path);
  throw error;
}

}  // namespace

host::TPathInfo RefuseUnsafePath(const std::string& gameLocation, const std::string& targetName,
                                 std::set<std::string>& verifiedDirectories) {
  const std::string path = gameLocation + targetName;
  if (!host::NameWithinLimits(path))
    Refuse(host::ErrorFilenameExcedRange, "Cesta je p\xF8\xEDli\x9A dlouh\xE1: ", path);
  // Every level below the game directory, down to the file itself; the first
  // missing one ends the walk, as nothing below it exists either.
  for (size_t at = targetName.find('\\', 1);; at = targetName.find('\\', at + 1)) {
    const bool file = at == std::string::npos;
    const std::string level = gameLocation + (file ? targetName : targetName.substr(0, at));
    if (!file && verifiedDirectories.count(level)) continue;
    host::TPathInfo info;
    if (const uint32_t err = host::QueryPath(level, info)) throw rtl::EInOutError(static_cast<int32_t>(err));
    if (info.Link)
      Refuse(host::ErrorAccessDenied,
             "Ve slo\x9E" "ce hry je odkaz (symbolick\xFD odkaz nebo spojen\xED), p\xF8" "es kter\xFD se nezapisuje: ",
             level);
    if (info.Kind == host::TPathKind::Missing || file) return info;
    if (info.Kind == host::TPathKind::Directory) verifiedDirectories.insert(level);
  }
}

namespace {

#if defined(__i386__) || defined(__x86_64__)
// Holds the x87 precision control at a 64-bit significand: a start-up code may
// leave it at 53 bits, which would round 53/100 * 100 up to 53.
class TExtendedPrecision {
 public:
  TExtendedPrecision() {
    asm volatile("fnstcw %0" : "=m"(saved_)::"memory");
    const uint16_t extended = saved_ | 0x0300;
    asm volatile("fldcw %0" ::"m"(extended) : "memory");
  }
  ~TExtendedPrecision() { asm volatile("fldcw %0" ::"m"(saved_) : "memory"); }
  TExtendedPrecision(const TExtendedPrecision&) = delete;
  TExtendedPrecision& operator=(const TExtendedPrecision&) = delete;

 private:
  uint16_t saved_ = 0;
};
#else
struct TExtendedPrecision {};
#endif

// The current target as the records see it: writes are gathered in memory and
// reach the file in large pieces (when the buffer is full, before a change of
// length, and when the target is closed, also by a failure), so that
// thousands of small appends cost a few system calls. The file holds the same
// bytes afterwards as if every write had gone straight to it. Once guarded,
// the target asks its hooks before any gathered byte goes to the file, and a
// failure drops what is still gathered instead: the undo journal must have
// the bytes it replaces on the disk first.
class TGatheredTarget : public rtl::TStream {
 public:
  static constexpr int64_t Capacity = 1 << 20;

  // buffer (Capacity bytes) is the run's, lent to each target in turn; size is the file's length.
  TGatheredTarget(std::unique_ptr<rtl::TFileStream> file, int64_t size, unsigned char* buffer)
      : file_(std::move(file)), buffer_(buffer), fileSize_(size) {}
  ~TGatheredTarget() override {
    if (guard_) return;
    // Unwinding after a failure still leaves what was written on disk, as direct writes would have.
    try {
      Flush();
    } catch (const rtl::Exception&) {
    }
  }

  // What the file holds with the gathered writes laid over it; nothing goes to the file for it.
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = std::max<int64_t>(0, std::min(count, Size() - position_));
    if (n == 0) return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    int64_t got = 0;
    if (position_ < fileSize_ && file_->Seek(position_, rtl::soFromBeginning) == position_)
      got = std::max<int64_t>(0, file_->Read(out, std::min(n, fileSize_ - position_)));
    if (got < n) std::memset(out + got, 0, static_cast<size_t>(n - got));
    for (const TPiece& piece : pieces_) {
      const int64_t from = std::max(piece.At, position_), to = std::min(piece.At + piece.Count, position_ + n);
      if (from < to)
        std::memcpy(out + (from - position_), buffer_ + piece.From + (from - piece.At), static_cast<size_t>(to - from));
    }
    position_ += n;
    return n;
  }

  int64_t Write(const void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    if (count >= Capacity) {
      Flush();
      Gate();
      file_->Seek(position_, rtl::soFromBeginning);
      const int64_t done = file_->Write(buffer, count);
      Digest(buffer, std::max<int64_t>(done, 0));
      fileSize_ = std::max(fileSize_, position_ + std::max<int64_t>(done, 0));
      position_ += done;
      return done;
    }
    // An overwrite of bytes the last piece still holds (a copy, then the
    // bytes that differ written over it) changes them where they lie, so the
    // file gets them once and in one write, not a write each.
    if (!pieces_.empty()) {
      const TPiece& last = pieces_.back();
      if (position_ >= last.At && position_ + count <= last.At + last.Count) {
        Digest(buffer, count);
        std::memcpy(buffer_ + last.From + (position_ - last.At), buffer, static_cast<size_t>(count));
        position_ += count;
        return count;
      }
    }
    if (used_ + count > Capacity) Flush();
    Digest(buffer, count);
    std::memcpy(buffer_ + used_, buffer, static_cast<size_t>(count));
    // Writes that continue one another make one piece, so an appended file goes out in one write.
    if (!pieces_.empty() && pieces_.back().At + pieces_.back().Count == position_ &&
        pieces_.back().From + pieces_.back().Count == used_)
      pieces_.back().Count += count;
    else
      pieces_.push_back({position_, used_, count});
    used_ += count;
    position_ += count;
    end_ = std::max(end_, position_);
    return count;
  }

  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
    switch (origin) {
      case rtl::soFromBeginning: position_ = offset; break;
      case rtl::soFromCurrent: position_ += offset; break;
      case rtl::soFromEnd: position_ = Size() + offset; break;
    }
    return position_;
  }

  int64_t Size() override { return std::max(fileSize_, end_); }

  void SetSize(int64_t newSize) override {
    front_ = false;
    Flush();
    Gate();
    file_->SetSize(newSize);
    fileSize_ = newSize;
  }

  // Writes what is gathered, in the order it was written; raises EWriteError when the file refuses it.
  void Flush() {
    if (pieces_.empty()) return;
    Gate();
    const std::vector<TPiece> pieces = std::move(pieces_);
    pieces_.clear();
    used_ = 0;
    end_ = 0;
    for (const TPiece& piece : pieces) {
      int64_t done = 0;
      if (file_->Seek(piece.At, rtl::soFromBeginning) == piece.At) done = file_->Write(buffer_ + piece.From, piece.Count);
      fileSize_ = std::max(fileSize_, piece.At + std::max<int64_t>(done, 0));
      if (done != piece.Count) throw rtl::EWriteError();
    }
  }

  // From now on nothing gathered reaches the file before the hooks let bytes
  // held back with mark go (mark: the hooks' GuardMark after the last write).
  void Guard(TChangeHooks& hooks, uint64_t mark) {
    guard_ = &hooks;
    mark_ = mark;
  }
  bool Guarded() const { return guard_ != nullptr; }
  uint64_t Mark() const { return mark_; }
  int64_t Gathered() const { return used_; }
  // Keeps what is gathered in memory of its own, so the run's buffer can serve the next target.
  void Detach() {
    own_.assign(buffer_, buffer_ + used_);
    buffer_ = own_.data();
  }

  // The file's state when every byte of it was written here, front to back
  // with no gap, and nothing is left of what it held before; nullptr otherwise.
  const TFileState* Written() {
    if (!front_ || frontEnd_ != Size()) return nullptr;
    written_.Present = true;
    written_.Size = frontEnd_;
    written_.Digest = digester_.Digest();
    return &written_;
  }

  // The file itself, with everything gathered written to it.
  rtl::TFileStream& File() {
    Flush();
    return *file_;
  }
  const std::string& FileName() const { return file_->FileName(); }

 private:
  struct TPiece {
    int64_t At;     // file position
    int64_t From;   // offset in the buffer
    int64_t Count;
  };

  void Gate() {
    if (guard_) guard_->BeforeGuardedWrite(mark_);
  }

  // Bytes about to be written at the records' position: digested while every
  // write so far continued the last one from the file's start.
  void Digest(const void* buffer, int64_t count) {
    if (!front_) return;
    if (position_ != frontEnd_) {
      front_ = false;
      return;
    }
    digester_.Update(buffer, static_cast<size_t>(count));
    frontEnd_ += count;
  }

  std::unique_ptr<rtl::TFileStream> file_;
  unsigned char* buffer_;
  std::vector<unsigned char> own_;
  std::vector<TPiece> pieces_;
  int64_t used_ = 0;      // bytes of the buffer in use
  int64_t end_ = 0;       // end of the furthest gathered piece
  int64_t position_ = 0;  // the records' position in the file
  int64_t fileSize_;      // the file's own size
  TChangeHooks* guard_ = nullptr;
  uint64_t mark_ = 0;
  bool front_ = true;      // every byte written so far continued the last, from the start
  int64_t frontEnd_ = 0;   // where they end
  rtl::TDigester digester_;
  TFileState written_;
};

// The backup file as copy records read it: many short copies from all over the
// old file must not cost a read each. At its first copy the backup is read
// whole, in one piece, into a buffer the run lends to every backup in turn
// (fresh memory for each would cost a page fault per page); one of MapFrom
// bytes or more is mapped into memory instead where the host can, so it is
// not copied at all, and one larger than WholeLimit that cannot be mapped
// goes through a cache of its blocks that keeps the last block read at each
// slot. Nothing else writes the backup while the run holds it (no sharing),
// so neither the view nor the cache goes stale.
class TCachedSource : public rtl::TStream {
 public:
  static constexpr int64_t WholeLimit = 48 << 20;
  // Smaller backups are read: a view costs more to make and end than their copy.
  static constexpr int64_t MapFrom = 256 << 10;
  static constexpr int64_t Block = 16 << 10;
  static constexpr int64_t Slots = 512;  // 8 MB

  // A buffer that grows to the largest backup read whole and is kept for the next.
  struct TWholeBuffer {
    std::unique_ptr<unsigned char[]> Bytes;
    int64_t Capacity = 0;
  };

  // size is the backup's length, as the run found it when it made the backup.
  TCachedSource(rtl::TFileStream& file, int64_t size, TWholeBuffer& whole)
      : file_(file), size_(size), whole_(whole) {}
  ~TCachedSource() override { host::UnmapFile(view_, size_); }
  TCachedSource(const TCachedSource&) = delete;
  TCachedSource& operator=(const TCachedSource&) = delete;

  int64_t Read(void* buffer, int64_t count) override {
    auto* out = static_cast<unsigned char*>(buffer);
    if (!loaded_) Load();
    if (wholeLength_ >= 0) {
      const int64_t n = std::max<int64_t>(0, std::min(count, wholeLength_ - position_));
      if (n > 0) std::memcpy(out, wholeBytes_ + position_, static_cast<size_t>(n));
      position_ += n;
      return n;
    }
    int64_t total = 0;
    while (count > 0) {
      const int64_t block = position_ / Block;
      const TSlot& slot = Fetch(block);
      const int64_t at = position_ - block * Block;
      if (at >= slot.Length) break;  // past the end of the file
      const int64_t n = std::min(count, slot.Length - at);
      std::memcpy(out + total, slot.Bytes.get() + at, static_cast<size_t>(n));
      total += n;
      count -= n;
      position_ += n;
    }
    return total;
  }
  // The next bytes, up to count, where the backup lies whole in memory, read
  // as Read would read them but not copied: data points at them, valid while
  // this source lives. Returns how many (fewer at the end), or -1 when the
  // backup goes through the block cache (Read serves then).
  int64_t Take(int64_t count, const unsigned char*& data) {
    if (!loaded_) Load();
    if (wholeLength_ < 0) return -1;
    const int64_t n = std::max<int64_t>(0, std::min(count, wholeLength_ - position_));
    data = wholeBytes_ + std::min(position_, wholeLength_);
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
    switch (origin) {
      case rtl::soFromBeginning: position_ = offset; break;
      case rtl::soFromCurrent: position_ += offset; break;
      case rtl::soFromEnd: position_ = size_ + offset; break;
    }
    return position_;
  }
  int64_t Size() override { return size_; }
  void SetSize(int64_t) override { throw rtl::EWriteError(); }

 private:
  struct TSlot {
    int64_t Index = -1;
    int64_t Length = 0;
    std::unique_ptr<unsigned char[]> Bytes;
  };

  // A backup mapped, or small enough to be read whole in one piece: copies then jump around it for free.
  void Load() {
    loaded_ = true;
    if (size_ >= MapFrom && host::MapFile(file_.Handle(), size_, view_) == 0) {
      wholeBytes_ = static_cast<const unsigned char*>(view_);
      wholeLength_ = size_;
      return;
    }
    view_ = nullptr;
    if (size_ < 0 || size_ > WholeLimit) return;
    if (whole_.Capacity < std::max<int64_t>(size_, 1)) {
      whole_.Bytes.reset();
      whole_.Capacity = 0;
      whole_.Bytes.reset(new unsigned char[static_cast<size_t>(std::max<int64_t>(size_, 1))]);
      whole_.Capacity = std::max<int64_t>(size_, 1);
    }
    file_.Seek(0, rtl::soFromBeginning);
    wholeLength_ = std::max<int64_t>(file_.Read(whole_.Bytes.get(), size_), 0);
    wholeBytes_ = whole_.Bytes.get();
  }

  const TSlot& Fetch(int64_t block) {
    TSlot& slot = slots_[static_cast<size_t>(block % Slots)];
    if (slot.Index == block) return slot;
    if (!slot.Bytes) slot.Bytes.reset(new unsigned char[static_cast<size_t>(Block)]);
    slot.Index = -1;
    slot.Length = 0;
    if (file_.Seek(block * Block, rtl::soFromBeginning) == block * Block)
      slot.Length = std::max<int64_t>(file_.Read(slot.Bytes.get(), Block), 0);
    slot.Index = block;
    return slot;
  }

  rtl::TFileStream& file_;
  int64_t size_;
  TWholeBuffer& whole_;
  bool loaded_ = false;
  const void* view_ = nullptr;          // the mapped backup, or nullptr
  const unsigned char* wholeBytes_ = nullptr;  // the backup whole, mapped or read
  int64_t wholeLength_ = -1;  // the bytes read whole; -1 while the backup goes through the block cache
  TSlot slots_[Slots];
  int64_t position_ = 0;
};

// One run of a script: the state the records share, named as the script's fields are.
class TPatchRun {
 public:
  TPatchRun(rtl::TStream& entryStream, const std::string& gameLocation, TPatchProgress& progress,
            const TRunOptions& options)
      : EntryStream(entryStream), GameLocation(gameLocation), Progress(progress), Options(options),
        Hooks(options.Hooks) {}

  void Run() {
    // The stream may be decoded as it is read: its size is asked once, and the
    // position is counted here instead of asking the stream after every record.
    ScriptPosition = EntryStream.Position();
    ScriptSize = EntryStream.Size();
    CopyTotal = ReadInt32();
    ProgressTotal = static_cast<int32_t>(static_cast<uint32_t>(CopyTotal) + static_cast<uint32_t>(ScriptSize));
    if (ProgressTotal <= 0) Corrupt();
    CopiedBytes = 0;
    BackupOpen = false;
    TargetPath.clear();
    do {
      const int16_t kind = ReadInt16();
      if (kind > 0)
        FileRecord(kind);
      else if (kind == WriteRecordKind)
        WriteRecord();
      else if (kind == AppendRecordKind)
        AppendRecord();
      else if (kind == CopyRecordKind)
        CopyRecord();
      ShowProgress();
    } while (ScriptPosition < ScriptSize);
    CloseTarget();
    ReleaseHeld();
    if (BackupOpen) CloseBackup();
  }

 private:
  // The script's fields must be there in full; a stale value is never used.
  void ReadField(void* buffer, int64_t count) {
    if (EntryStream.Read(buffer, count) != count) Corrupt();
    ScriptPosition += count;
  }
  int16_t ReadInt16() {
    unsigned char b[2];
    ReadField(b, 2);
    return static_cast<int16_t>(rtl::LoadLE16(b));
  }
  int32_t ReadInt32() {
    unsigned char b[4];
    ReadField(b, 4);
    return static_cast<int32_t>(rtl::LoadLE32(b));
  }
  int32_t ReadCount() {
    const int32_t value = ReadInt32();
    if (value < 0) Corrupt();
    return value;
  }

  void CloseBackup() {
    BackupSource.reset();
    BackupStream.reset();
    BackupOpen = false;
    if (!Hooks || Hooks->DeleteBackupNow(BackupFile.Name())) rtl::Erase(BackupFile, TIoCheck::On);
  }

  // The target of write, append and copy records: the file record's own
  // handle, or where that could not stay open, the file opened as the records
  // open it (write access, no sharing; reading too for the journal, which reads
  // what a write replaces). It stays open until the next file record.
  rtl::TStream& OpenTarget() {
    if (Target) return *Target;
    auto file = std::make_unique<rtl::TFileStream>(TargetPath, Hooks ? rtl::fmOpenReadWrite : rtl::fmOpenWrite);
    const int64_t size = file->Size();
    Target = std::make_unique<TGatheredTarget>(std::move(file), size, GatherBuffer());
    return *Target;
  }
  unsigned char* GatherBuffer() {
    if (!Gathered) Gathered.reset(new unsigned char[static_cast<size_t>(TGatheredTarget::Capacity)]);
    return Gathered.get();
  }
  void RecordDone() {
    if (!Options.KeepTargetOpen) CloseTarget();
  }
  // A guarded target whose writes wait for the journal is held open with them,
  // so that the journal reaches the disk once for many files instead of once
  // for each; the others are closed at once. Held targets go as soon as the
  // journal lets them, so the run waits for it only at the limits, and then
  // for the oldest only. backedUp: the name the file record about to run
  // renames to its backup.
  void CloseTarget(const std::string* backedUp = nullptr) {
    if (!Held.empty()) ReleaseReady(backedUp);
    if (!Target) return;
    if (!BackedUp(*Target, backedUp) && Target->Guarded() && Target->Gathered() > 0 &&
        Target->Gathered() <= HeldPieceLimit) {
      Target->Detach();
      HeldBytes += Target->Gathered();
      HeldNames.insert(Target->FileName());
      Held.push_back(std::move(Target));
      // Past a limit the oldest go: theirs is the flush most nearly done.
      while (static_cast<int64_t>(Held.size()) >= HeldFilesLimit || HeldBytes >= HeldBytesLimit)
        ReleaseOldest(backedUp);
      return;
    }
    Finish(std::move(Target), backedUp);
  }
  // A target about to become its own backup is closed without the hooks'
  // look: what it holds now is the backup's, which the run only reads and the
  // commit deletes, so neither its check nor its flush to the disk serves
  // (the flush would even hold the file, and so the rename, until it is done).
  static bool BackedUp(const TGatheredTarget& target, const std::string* backedUp) {
    return backedUp && target.FileName() == *backedUp;
  }
  void Finish(std::unique_ptr<TGatheredTarget> target, const std::string* backedUp = nullptr) {
    rtl::TFileStream& file = target->File();
    if (Hooks && !BackedUp(*target, backedUp)) Hooks->BeforeCloseTarget(file, target->Written());
  }
  // Writes out and closes every held target, in the order they were held.
  void ReleaseHeld(const std::string* backedUp = nullptr) {
    std::deque<std::unique_ptr<TGatheredTarget>> held = std::move(Held);
    Held.clear();
    HeldNames.clear();
    HeldBytes = 0;
    for (auto& target : held) Finish(std::move(target), backedUp);
  }
  // Writes out and closes the held targets, oldest first, that may go without waiting.
  void ReleaseReady(const std::string* backedUp) {
    while (!Held.empty() && Hooks->GuardedWritesMayGo(Held.front()->Mark())) ReleaseOldest(backedUp);
  }
  // Writes out and closes the oldest held target, waiting for the journal if it must.
  void ReleaseOldest(const std::string* backedUp) {
    std::unique_ptr<TGatheredTarget> target = std::move(Held.front());
    Held.pop_front();
    HeldNames.erase(HeldNames.find(target->FileName()));
    HeldBytes -= target->Gathered();
    Finish(std::move(target), backedUp);
  }

  // Opens the file record's target for reading and writing, without sharing
  // when it can so that the records after it use the same handle (exclusive
  // then tells so), with the sharing the file routines use otherwise.
  uint32_t OpenRecordTarget(host::TDisposition disposition, bool& exclusive, host::FileHandle& handle) {
    uint32_t err = 0;
    if (exclusive) {
      err = host::OpenFile(TargetPath, host::TAccess::ReadWrite, host::TShare::None, disposition, handle);
      // A held target of the same file lets go first.
      if (err == host::ErrorSharingViolation && !Held.empty()) {
        ReleaseHeld();
        err = host::OpenFile(TargetPath, host::TAccess::ReadWrite, host::TShare::None, disposition, handle);
      }
      if (err != host::ErrorSharingViolation) return err;
      exclusive = false;
    }
    return host::OpenFile(TargetPath, host::TAccess::ReadWrite, host::TShare::ReadWrite, disposition, handle);
  }

  void FileRecord(int16_t nameLength) {
    std::string targetName(static_cast<size_t>(nameLength), '\0');
    ReadField(targetName.data(), nameLength);
    const int32_t size = ReadCount();
    unsigned char makeBackup;
    ReadField(&makeBackup, 1);
    const std::string path = GameLocation + targetName;
    CloseTarget(makeBackup == MakeBackupFlag ? &path : nullptr);
    if (!SafeTargetName(targetName)) Corrupt();

    TargetPath = path;
    Progress.TargetChanged(TargetPath);
    const host::TPathInfo found = RefuseUnsafePath(GameLocation, targetName, VerifiedDirectories);
    int32_t targetSize = size;
    if (makeBackup == MakeBackupFlag) {
      if (found.Kind == host::TPathKind::Directory)
        Refuse(host::ErrorAccessDenied, "Slo\x9Eku nelze z\xE1lohovat jako soubor: ", TargetPath);
      if (BackupOpen) CloseBackup();
      // Held writes of the file reach it before it is renamed.
      if (HeldNames.count(TargetPath)) ReleaseHeld(&TargetPath);
      const std::string backupName = TargetPath + BackupSuffix;
      if (Hooks) Hooks->BeforeBackup(TargetPath, backupName);
      // Renamed and opened for reading without sharing, as one step where the host can.
      host::FileHandle backup = host::InvalidFile;
      bool moved = false;
      uint32_t err = host::MoveAndOpenFile(TargetPath, backupName, backup, moved);
      // A held target of the file lets go of it first.
      if (!moved && err == host::ErrorSharingViolation && !Held.empty()) {
        ReleaseHeld();
        err = host::MoveAndOpenFile(TargetPath, backupName, backup, moved);
      }
      if (!moved) throw rtl::EInOutError(static_cast<int32_t>(err));
      rtl::AssignFile(BackupFile, backupName);
      if (err != 0) throw rtl::EFOpenError(backupName);
      BackupStream = std::make_unique<rtl::TFileStream>(rtl::TFileStream::TTakeHandle{}, backupName, backup);
      BackupSource = std::make_unique<TCachedSource>(*BackupStream, BackupStream->Size(), WholeBackup);
      targetSize = 0;
      BackupOpen = true;
    }
    MakeDirectories(DirectoryPart(TargetPath));

    // Open existing; a missing file is created (with I/O check); a file that
    // cannot be opened for another reason stays closed, and the Seek of the
    // length step reports it as the file routines do.
    bool exclusive = true;
    host::FileHandle handle = host::InvalidFile;
    bool created = false;
    // A target this record found missing, or has just renamed to its backup,
    // would only fail to open: in a directory known to be there it is created at once.
    const bool missing = (found.Kind == host::TPathKind::Missing || makeBackup == MakeBackupFlag) &&
                         DirectoryThere(DirectoryPart(TargetPath));
    uint32_t err =
        missing ? host::ErrorFileNotFound : OpenRecordTarget(host::TDisposition::OpenExisting, exclusive, handle);
    if (err == host::ErrorFileNotFound) {
      if (Hooks) Hooks->BeforeCreateFile(TargetPath);
      if ((err = OpenRecordTarget(host::TDisposition::CreateAlways, exclusive, handle)) != 0)
        throw rtl::EInOutError(static_cast<int32_t>(err));
      created = true;
    } else if (err != 0) {
      throw rtl::EInOutError(rtl::ErrorFileNotOpen);
    }
    auto file = std::make_unique<rtl::TFileStream>(rtl::TFileStream::TTakeHandle{}, TargetPath, handle);
    int64_t length = 0;
    if (!created && (err = host::FileSize(handle, length)) != 0) throw rtl::EInOutError(static_cast<int32_t>(err));
    if (!created && Hooks) Hooks->BeforeSetLength(*file, TargetPath, length, targetSize);
    // The length the file has already needs no change.
    if (length != targetSize) {
      int64_t position = 0;
      if ((err = host::SeekFile(handle, targetSize, host::TOrigin::Begin, position)) != 0 ||
          (err = host::SetEndOfFile(handle)) != 0)
        throw rtl::EInOutError(static_cast<int32_t>(err));
    }
    if (exclusive && Options.KeepTargetOpen)
      Target = std::make_unique<TGatheredTarget>(std::move(file), targetSize, GatherBuffer());
  }

  // Whether this run has made the directory or found it to be one (a separator may end it).
  bool DirectoryThere(const std::string& directory) const {
    const std::string bare =
        directory.size() > 1 && directory.back() == '\\' ? directory.substr(0, directory.size() - 1) : directory;
    return DirectoriesMade.count(directory) || DirectoriesMade.count(bare) || VerifiedDirectories.count(directory) ||
           VerifiedDirectories.count(bare);
  }

  // MakeDirectoryTree's attempts, less those that this run has seen succeed or
  // find the level there already: a thousand files in one folder would
  // otherwise try every level of the path a thousand times.
  // Levels below the game found to be directories need no attempt either.
  void MakeDirectories(const std::string& path) {
    for (const std::string& level : DirectoryLevels(path)) {
      if (DirectoriesThere.count(level)) continue;
      if (level.size() > GameLocation.size() && level.back() == '\\' &&
          VerifiedDirectories.count(level.substr(0, level.size() - 1)))
        continue;
      if (VerifiedDirectories.count(level)) continue;
      if (Hooks) Hooks->BeforeCreateDirectory(level);
      rtl::MkDir(level, TIoCheck::Off);
      const int32_t result = rtl::IOResult();
      if (result == 0 || result == static_cast<int32_t>(host::ErrorAlreadyExists)) DirectoriesThere.insert(level);
      // A name already there may be a file: only a level made here is known to be a directory.
      if (result == 0) DirectoriesMade.insert(level);
    }
  }

  // Moves length bytes in pieces of at most CopyChunkSize, as the platform's
  // bulk copy does (a piece read short raises EReadError after the whole pieces
  // before it were written), telling progress between the pieces of a long record.
  void CopyPieces(rtl::TStream& target, rtl::TStream& source, int32_t length, bool fromScript) {
    if (length <= 0) return;  // the bulk copy would take 0 as the whole source
    if (!Buffer) Buffer.reset(new unsigned char[static_cast<size_t>(rtl::CopyChunkSize)]);
    int64_t left = length;
    while (left > 0) {
      const int64_t n = std::min(left, rtl::CopyChunkSize);
      // A backup in memory is written from where it lies, without a copy.
      const unsigned char* bytes = nullptr;
      const int64_t taken = fromScript ? -1 : BackupSource->Take(n, bytes);
      if (taken < 0) {
        source.ReadBuffer(Buffer.get(), n);
        bytes = Buffer.get();
      } else if (taken != n) {
        throw rtl::EReadError();
      }
      target.WriteBuffer(bytes, n);
      left -= n;
      if (fromScript) ScriptPosition += n;
      else CopiedBytes = static_cast<int32_t>(static_cast<uint32_t>(CopiedBytes) + static_cast<uint32_t>(n));
      if (left > 0) Progress.Working(CurrentPercentage());
    }
  }

  void WriteRecord() {
    const int32_t offset = ReadCount();
    const int32_t length = ReadCount();
    rtl::TStream& target = OpenTarget();
    if (Hooks && length > 0 && Hooks->BeforeWrite(target, offset, length)) Target->Guard(*Hooks, Hooks->GuardMark());
    target.Seek(offset, rtl::soFromBeginning);
    CopyPieces(target, EntryStream, length, true);
    RecordDone();
  }

  void AppendRecord() {
    const int32_t length = ReadCount();
    rtl::TStream& target = OpenTarget();
    if (Hooks && length > 0) Hooks->BeforeAppend(length);
    target.Seek(0, rtl::soFromEnd);
    CopyPieces(target, EntryStream, length, true);
    RecordDone();
  }

  void CopyRecord() {
    const int32_t offset = ReadCount();
    const int32_t length = ReadCount();
    if (!BackupOpen) Corrupt();
    rtl::TStream& target = OpenTarget();
    if (Hooks && length > 0) Hooks->BeforeAppend(length);
    target.Seek(0, rtl::soFromEnd);
    BackupSource->Seek(offset, rtl::soFromBeginning);
    CopyPieces(target, *BackupSource, length, false);
    RecordDone();
  }

  int32_t CurrentPercentage() const {
    const uint32_t done = static_cast<uint32_t>(ScriptPosition) + static_cast<uint32_t>(CopiedBytes);
    return ProgressPercentage(static_cast<int32_t>(done), ProgressTotal);
  }
  void ShowProgress() { Progress.PercentChanged(CurrentPercentage()); }

  rtl::TStream& EntryStream;
  int64_t ScriptPosition = 0;
  int64_t ScriptSize = 0;
  const std::string& GameLocation;
  TPatchProgress& Progress;
  const TRunOptions& Options;
  TChangeHooks* Hooks;
  int32_t CopyTotal = 0;
  int32_t ProgressTotal = 0;
  int32_t CopiedBytes = 0;
  bool BackupOpen = false;
  std::unique_ptr<rtl::TFileStream> BackupStream;
  TCachedSource::TWholeBuffer WholeBackup;       // lent to each BackupSource, declared before it
  std::unique_ptr<TCachedSource> BackupSource;  // reads BackupStream
  rtl::TFile BackupFile;  // bound to the backup name while BackupOpen
  std::string TargetPath;
  std::set<std::string> VerifiedDirectories;  // levels below the game found to be no links
  std::set<std::string> DirectoriesThere;     // levels made or found by this run
  std::set<std::string> DirectoriesMade;      // levels made by this run
  std::unique_ptr<unsigned char[]> Gathered;  // the targets' write buffer, declared before them
  std::unique_ptr<TGatheredTarget> Target;    // declared after the backup: closed first
  std::deque<std::unique_ptr<TGatheredTarget>> Held;  // closed targets whose writes wait for the journal
  std::multiset<std::string> HeldNames;
  int64_t HeldBytes = 0;
  static constexpr int64_t HeldFilesLimit = 64;
  static constexpr int64_t HeldBytesLimit = 8 << 20;
  static constexpr int64_t HeldPieceLimit = 1 << 20;
  std::unique_ptr<unsigned char[]> Buffer;
};

}  // namespace

void RunScript(rtl::TStream& entryStream, const std::string& gameLocation, TPatchProgress& progress,
               const TRunOptions& options) {
  TPatchRun(entryStream, gameLocation, progress, options).Run();
}

void RunPatchScript(rtl::TStream& entryStream, const std::string& gameLocation, TPatchProgress& progress) {
  RunScript(entryStream, gameLocation, progress, TRunOptions{});
}

bool IsSafeTargetName(const std::string& name) { return SafeTargetName(name); }

int32_t ProgressPercentage(int32_t done, int32_t total) {
  // Where done * 100 / total is no whole number, the extended quotient lies
  // within 2^-60 of the exact one while the next whole number is at least
  // 1/total away, so both truncate alike: integers give it at once. Only a
  // whole number (53 of 100) needs the extended arithmetic, which may land
  // just below it.
  if (done >= 0 && total > 0) {
    const int64_t scaled = int64_t{done} * 100;
    if (scaled % total != 0) return static_cast<int32_t>(std::min<int64_t>(scaled / total, INT32_MAX));
  }
  TExtendedPrecision precision;
  // The volatile operands and result keep the arithmetic inside the precision guard.
  volatile long double numerator = done;
  volatile long double denominator = total;
  const long double quotient = numerator / denominator;
  volatile long double percent = quotient * 100.0L;
  const long double truncated = std::trunc(static_cast<long double>(percent));
  if (truncated >= 2147483647.0L) return INT32_MAX;
  if (truncated <= -2147483648.0L) return INT32_MIN;
  return static_cast<int32_t>(truncated);
}

std::vector<std::string> DirectoryLevels(const std::string& path) {
  std::vector<std::string> levels{path};
  std::string level = path;
  const char* separators = host::PathSeparators();
  for (size_t at = level.find_last_of(separators); at != std::string::npos; at = level.find_last_of(separators)) {
    level.resize(at);
    levels.push_back(level);
  }
  return {levels.rbegin(), levels.rend()};
}

void MakeDirectoryTree(const std::string& path) {
  for (const std::string& level : DirectoryLevels(path)) {
    rtl::MkDir(level, TIoCheck::Off);
    rtl::IOResult();
  }
}

}  // namespace patch
