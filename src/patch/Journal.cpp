/*
 * Turns the undo journal's entries into bytes and back, and carries them to the disk.
 * EncodeJournalEntry and ReadJournal mirror each other field by field, so a change to one layout
 * must be made in both. The writer gathers encoded entries in pending_ under lock_; WritePending
 * takes them all at once, writes them and flushes the file with the lock released, called by the
 * writer's thread or by a caller in Flush or FlushTo. The byte counters added_, written_, durable_
 * and settled_ tell waiters how far that has come, and done_ wakes them to look again.
 */
#include "patch/Journal.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "container/CorruptFile.h"
#include "patch/PatchEngine.h"
#include "rtl/Digest.h"
#include "rtl/Exception.h"
#include "rtl/LittleEndian.h"

namespace patch {
namespace {

constexpr char Magic[8] = {'z', 'a', 'p', 'l', 'a', 't', 'a', 'J'};
constexpr uint32_t Version = 1;
constexpr size_t HeaderSize = 16;
constexpr uint32_t MaxName = 65535;
// With n held to this bound, the 4 + n + 8 computed for an entry cannot overflow even a 32-bit
// size_t.
constexpr uint32_t MaxBody = 0x7FFFFFFF;

[[noreturn]] void Corrupt() { throw container::ECorruptFile("File is corrupt."); }

void PutU32(std::string& out, uint32_t v) {
  unsigned char b[4];
  rtl::StoreLE32(b, v);
  out.append(reinterpret_cast<const char*>(b), 4);
}
void PutI64(std::string& out, int64_t v) {
  PutU32(out, static_cast<uint32_t>(static_cast<uint64_t>(v)));
  PutU32(out, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
}
void PutName(std::string& out, const std::string& name) {
  PutU32(out, static_cast<uint32_t>(name.size()));
  out += name;
}

// The index is hashed but not stored: the reader counts entries itself, so an entry that is intact
// but stands at another place in the sequence fails its checksum.
uint64_t Checksum(uint32_t index, const char* lengthKindBody, size_t size) {
  rtl::TDigester digester;
  unsigned char b[4];
  rtl::StoreLE32(b, index);
  digester.Update(b, 4);
  digester.Update(lengthKindBody, size);
  return digester.Digest().Low;
}

// Reads the fields of one entry's body, refusing anything out of bounds.
class TBodyReader {
 public:
  TBodyReader(const unsigned char* p, size_t size) : p_(p), left_(size) {}
  uint32_t U32() {
    Need(4);
    const uint32_t v = rtl::LoadLE32(p_);
    Skip(4);
    return v;
  }
  int64_t NonNegative64() {
    // The halves are read in two statements because the operands of one expression could be
    // evaluated in either order.
    const uint64_t low = U32();
    const uint64_t high = U32();
    const uint64_t v = low | (high << 32);
    if (v > uint64_t{INT64_MAX}) Corrupt();
    return static_cast<int64_t>(v);
  }
  uint8_t U8() {
    Need(1);
    const uint8_t v = *p_;
    Skip(1);
    return v;
  }
  std::string Name() {
    const uint32_t n = U32();
    if (n == 0 || n > MaxName) Corrupt();
    Need(n);
    std::string name(reinterpret_cast<const char*>(p_), n);
    Skip(n);
    // The undo joins this name to the game directory and deletes or overwrites what it finds
    // there, so an unsafe one refuses the whole journal.
    if (!IsSafeTargetName(name)) Corrupt();
    return name;
  }
  std::string Rest() {
    std::string rest(reinterpret_cast<const char*>(p_), left_);
    Skip(left_);
    return rest;
  }
  size_t Left() const { return left_; }

 private:
  void Need(size_t n) const {
    if (n > left_) Corrupt();
  }
  void Skip(size_t n) {
    p_ += n;
    left_ -= n;
  }
  const unsigned char* p_;
  size_t left_;
};

// The checksum has matched before this runs, so a bad field here is corruption, not a torn write.
// Each case takes its fields in the order EncodeJournalEntry puts them.
TJournalEntry DecodeBody(TJournalKind kind, const unsigned char* body, size_t size) {
  TBodyReader r(body, size);
  TJournalEntry e;
  e.Kind = kind;
  auto backupFree = [&] {
    const uint8_t flag = r.U8();
    if (flag > 1) Corrupt();
    return flag == 1;
  };
  switch (kind) {
    case TJournalKind::CreatedDirectory: e.Name = r.Name(); break;
    case TJournalKind::CreatedFile:
      e.Name = r.Name();
      // EncodeJournalEntry leaves the byte out when BackupFree is false, so an exhausted body
      // means false.
      if (r.Left() != 0) e.BackupFree = backupFree();
      break;
    case TJournalKind::OriginalFile:
      e.Name = r.Name();
      e.Length = r.NonNegative64();
      e.BackupFree = backupFree();
      break;
    case TJournalKind::SavedBytes:
      e.Name = r.Name();
      e.Offset = r.NonNegative64();
      e.Bytes = r.Rest();
      // The end of the range must fit an int64, and the subtraction tests that without
      // overflowing: at offset INT64_MAX - 4, four bytes pass and five are refused.
      if (e.Bytes.empty() || e.Offset > INT64_MAX - static_cast<int64_t>(e.Bytes.size())) Corrupt();
      break;
    case TJournalKind::Commit: {
      const uint32_t count = r.U32();
      // Every name takes at least five bytes, so a count the body cannot hold is refused before it is trusted.
      if (count > r.Left() / 5) Corrupt();
      for (uint32_t i = 0; i < count; ++i) e.Names.push_back(r.Name());
      break;
    }
    // The kind is cast from a raw byte, so values outside the enumeration do arrive here.
    default: Corrupt();
  }
  if (r.Left() != 0) Corrupt();
  return e;
}

}  // namespace

std::string JournalHeader() {
  std::string h(Magic, sizeof Magic);
  PutU32(h, Version);
  PutU32(h, 0);
  return h;
}

// The index must be the entry's place in the file, counted from 0. For CreatedDirectory "\a" the
// body is 1 + 4 + 2 = 7 bytes and the whole entry 4 + 7 + 8 = 19.
std::string EncodeJournalEntry(const TJournalEntry& e, uint32_t index) {
  std::string body;
  body += static_cast<char>(e.Kind);
  switch (e.Kind) {
    case TJournalKind::CreatedDirectory: PutName(body, e.Name); break;
    case TJournalKind::CreatedFile:
      PutName(body, e.Name);
      if (e.BackupFree) body += static_cast<char>(1);
      break;
    case TJournalKind::OriginalFile:
      PutName(body, e.Name);
      PutI64(body, e.Length);
      body += static_cast<char>(e.BackupFree ? 1 : 0);
      break;
    case TJournalKind::SavedBytes:
      PutName(body, e.Name);
      PutI64(body, e.Offset);
      body += e.Bytes;
      break;
    case TJournalKind::Commit:
      PutU32(body, static_cast<uint32_t>(e.Names.size()));
      for (const auto& n : e.Names) PutName(body, n);
      break;
  }
  std::string out;
  PutU32(out, static_cast<uint32_t>(body.size()));
  out += body;
  // At this point out holds the length and the body, so a damaged length fails the checksum as
  // well.
  const uint64_t sum = Checksum(index, out.data(), out.size());
  PutU32(out, static_cast<uint32_t>(sum));
  PutU32(out, static_cast<uint32_t>(sum >> 32));
  return out;
}

std::vector<TJournalEntry> ReadJournal(rtl::TStream& stream) {
  const int64_t left = stream.Size() - stream.Position();
  if (left < 0 || static_cast<uint64_t>(left) > SIZE_MAX / 2) Corrupt();
  std::string bytes(static_cast<size_t>(left), '\0');
  if (left > 0) stream.ReadBuffer(bytes.data(), left);
  // A header cut short: the crash came while the journal was made, before any change.
  if (bytes.size() < HeaderSize) {
    if (bytes.compare(0, bytes.size(), JournalHeader(), 0, bytes.size()) != 0) Corrupt();
    return {};
  }
  // All 16 bytes are compared, so another version or a nonzero last field is refused like a
  // foreign file.
  if (bytes.compare(0, HeaderSize, JournalHeader()) != 0) Corrupt();
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::vector<TJournalEntry> entries;
  size_t at = HeaderSize;
  uint32_t index = 0;
  while (at < bytes.size()) {
    const size_t rest = bytes.size() - at;
    if (rest < 4 + 1 + 8) break;  // torn: too short for any entry
    const uint32_t n = rtl::LoadLE32(data + at);
    if (n == 0 || n > MaxBody) {
      // A file extended by a write that never reached the disk reads as zeros.
      if (bytes.find_first_not_of('\0', at) == std::string::npos) break;
      Corrupt();
    }
    if (4 + size_t{n} + 8 > rest) break;  // runs past the end: torn
    const uint64_t stored = rtl::LoadLE32(data + at + 4 + n) | (uint64_t{rtl::LoadLE32(data + at + 4 + n + 4)} << 32);
    const bool last = 4 + size_t{n} + 8 == rest;
    if (stored != Checksum(index, bytes.data() + at, 4 + size_t{n})) {
      // With n = 10 an entry takes 22 bytes; if exactly 22 remain, or only zeros follow it, the
      // mismatch is an unfinished write. Other bytes after it mean that a later write got through,
      // so dropping the entry would lose a change the undo needs.
      if (last || bytes.find_first_not_of('\0', at + 4 + size_t{n} + 8) == std::string::npos) break;  // torn
      Corrupt();
    }
    entries.push_back(DecodeBody(static_cast<TJournalKind>(data[at + 4]), data + at + 5, n - 1));
    at += 4 + size_t{n} + 8;
    ++index;
  }
  return entries;
}

TJournalWriter::TJournalWriter(const std::string& fileName) {
  if (const uint32_t err = host::OpenFile(fileName, host::TAccess::Write, host::TShare::None,
                                          host::TDisposition::CreateNew, handle_);
      err != 0)
    throw rtl::EInOutError(static_cast<int32_t>(err == 80 ? host::ErrorAlreadyExists : err));
  // The header is only queued and goes out with the first entries. As it is counted in added_, a
  // mark from AddedBytes is also an offset in the file.
  pending_ = JournalHeader();
  added_ = pending_.size();
}

TJournalWriter::~TJournalWriter() { Close(); }

void TJournalWriter::Append(const TJournalEntry& entry) {
  // The index is read before the lock is taken, here and in AppendSaved, so entries must be added
  // by one thread at a time.
  const std::string bytes = EncodeJournalEntry(entry, next_);
  std::lock_guard<std::mutex> hold(lock_);
  pending_ += bytes;
  added_ += bytes.size();
  ++next_;
}

void TJournalWriter::AppendSaved(const std::string& name, int64_t offset, rtl::TStream& file, int64_t count) {
  // The entry is laid out as EncodeJournalEntry lays it, its bytes read in place.
  std::string head;
  head += static_cast<char>(TJournalKind::SavedBytes);
  PutName(head, name);
  PutI64(head, offset);
  const size_t bodySize = head.size() + static_cast<size_t>(count);
  if (count <= 0 || bodySize > MaxBody) throw rtl::EInOutError(static_cast<int32_t>(host::ErrorNotEnoughMemory));
  std::string entry;
  entry.reserve(4 + bodySize + 8);
  PutU32(entry, static_cast<uint32_t>(bodySize));
  entry += head;
  const size_t at = entry.size();
  entry.resize(at + static_cast<size_t>(count));
  // This moves the file's position and does not put it back. The members change only after the
  // read, so a read that raises leaves the journal as it was.
  file.Seek(offset, rtl::soFromBeginning);
  file.ReadBuffer(entry.data() + at, count);
  const uint64_t sum = Checksum(next_, entry.data(), entry.size());
  PutU32(entry, static_cast<uint32_t>(sum));
  PutU32(entry, static_cast<uint32_t>(sum >> 32));
  std::lock_guard<std::mutex> hold(lock_);
  pending_ += entry;
  added_ += entry.size();
  ++next_;
}

uint32_t TJournalWriter::WriteOut(const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    uint32_t done = 0;
    const uint32_t ask = static_cast<uint32_t>(std::min<size_t>(bytes.size() - at, 1u << 30));
    const uint32_t err = host::WriteFile(handle_, bytes.data() + at, ask, done);
    at += done;
    // A write that takes nothing yet reports no error counts as a full disk; otherwise the loop
    // would never end.
    if (err != 0 || done == 0) return err != 0 ? err : host::ErrorDiskFull;
  }
  return 0;
}

void TJournalWriter::Work() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [this] { return stop_ || requested_; });
    if (!requested_) return;
    requested_ = false;
    // A request made while this loop runs sets requested_ again, so the next wait returns at once.
    // After stop_ nothing more is taken and the thread ends.
    while (!pending_.empty() && failure_ == 0 && !stop_) {
      if (writing_) {
        done_.wait(hold);  // the caller writes; what it leaves is taken then
        continue;
      }
      WritePending(hold);
    }
    done_.notify_all();
  }
}

void TJournalWriter::WritePending(std::unique_lock<std::mutex>& hold) {
  // Taking the whole buffer lets entries be added while these bytes are written. A moved-from
  // string has no promised content, hence the clear.
  const std::string bytes = std::move(pending_);
  pending_.clear();
  // Both callers check this flag first, so two writes never share the file pointer and the entries
  // keep their order.
  writing_ = true;
  hold.unlock();
  uint32_t err = WriteOut(bytes);
  hold.lock();
  writing_ = false;
  if (err != 0) {
    failure_ = err;
    done_.notify_all();
    return;
  }
  written_ += bytes.size();
  // Everything written so far, the bytes of a write before this one included,
  // is on the disk once this flush is done.
  const uint64_t covered = written_;
  ++flushing_;
  flushes_.push_back({covered, false});
  // An element is removed only once Ended is set, so the pointer also outlives the unlocked flush.
  TFlushUnderWay* mine = &flushes_.back();  // deque elements stay put while others come and go at the ends
  done_.notify_all();
  hold.unlock();
  err = host::FlushFile(handle_);
  hold.lock();
  --flushing_;
  mine->Ended = true;
  if (err != 0) failure_ = err;
  else durable_ = std::max(durable_, covered);
  // A flush counts once those begun before it have ended too: one of them may yet fail.
  while (!flushes_.empty() && flushes_.front().Ended && failure_ == 0) {
    settled_ = std::max(settled_, flushes_.front().Covered);
    flushes_.pop_front();
  }
  done_.notify_all();
}

void TJournalWriter::BeginFlush() {
  std::lock_guard<std::mutex> hold(lock_);
  if (pending_.empty() || failure_ != 0 || handle_ == host::InvalidFile) return;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { Work(); });
    } catch (const std::system_error&) {
      return;  // Flush writes it then
    }
  }
  requested_ = true;
  wake_.notify_one();
}

void TJournalWriter::Flush() {
  std::unique_lock<std::mutex> hold(lock_);
  // Taken once, so entries added during the wait do not prolong it.
  const uint64_t wanted = added_;
  for (;;) {
    if (failure_ != 0) throw rtl::EInOutError(static_cast<int32_t>(failure_));
    // A flush still under way may yet report a failure for bytes a finished one covers.
    if (durable_ >= wanted && flushing_ == 0) return;
    // The caller writes what is pending at once instead of waiting for the
    // thread's flush under way; the two flushes then go on side by side.
    if (!pending_.empty() && !writing_) {
      WritePending(hold);
      continue;
    }
    done_.wait(hold);
  }
}

uint64_t TJournalWriter::AddedBytes() {
  std::lock_guard<std::mutex> hold(lock_);
  return added_;
}

// Unlike Flush, this does not wait for flushes begun after the one that covers the mark. The mark
// must come from AddedBytes; a higher one might never be reached.
void TJournalWriter::FlushTo(uint64_t mark) {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    if (failure_ != 0) throw rtl::EInOutError(static_cast<int32_t>(failure_));
    if (settled_ >= mark) return;
    // Bytes below the mark that no write has taken yet are written here at once.
    if (written_ < mark && !writing_ && !pending_.empty()) {
      WritePending(hold);
      continue;
    }
    done_.wait(hold);
  }
}

bool TJournalWriter::Settled(uint64_t mark) {
  std::lock_guard<std::mutex> hold(lock_);
  return failure_ == 0 && settled_ >= mark;
}

size_t TJournalWriter::PendingBytes() {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<size_t>(added_ - durable_);
}

void TJournalWriter::Close() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Set under the lock, so the thread cannot miss it between testing its condition and going
      // to sleep. The join comes before the handle is closed because the thread may still be using
      // it. A second Close finds neither and does nothing.
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  if (handle_ != host::InvalidFile) host::CloseFile(handle_);
  handle_ = host::InvalidFile;
}

}  // namespace patch
