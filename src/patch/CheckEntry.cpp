/*
 * Reads and writes the check entry: a 32-byte header, four lists of names with sizes and digests,
 * and a closing digest over all that precedes it. ReadCheckEntry verifies that digest first, then
 * parses through TReader, which raises ECorruptFile when a field is cut short or out of range.
 * WriteCheckEntry collects the same fields in the same order in TWriter and seals them at the end.
 * The two must change together, along with the minimum record sizes that the reader weighs the
 * counts against.
 */
#include "patch/CheckEntry.h"

#include <cstring>
#include <set>
#include <vector>

#include "container/CorruptFile.h"
#include "patch/PatchEngine.h"
#include "rtl/AnsiText.h"
#include "rtl/LittleEndian.h"

namespace patch {
namespace {

constexpr char Magic[4] = {'Z', 'C', 'H', 'K'};
constexpr uint16_t FlagDeleteRemoved = 1;
// Magic 4, version 2, flags 2, space needed 8 and four counts of 4 each: 32.
constexpr size_t HeaderSize = 32;
constexpr size_t DigestSize = 16;
// The fewest bytes a record of each kind can take, so that the counts can be
// weighed against the bytes left before anything is allocated for them.
constexpr size_t MinName = 2 + 1;
// Presence byte, size and digest: 25 bytes.
constexpr size_t MinPresent = 1 + 8 + DigestSize;
constexpr size_t MinEntry = MinName + 8 + DigestSize;
// The state before may be a lone presence byte, while the state after is always whole: 3 + 1 + 25
// = 29.
constexpr size_t MinFile = MinName + 1 + MinPresent;
constexpr size_t MinUnchanged = MinName + MinPresent;
constexpr size_t MinRemoved = MinName + MinPresent;
// A file record's name length is a positive 16-bit signed number.
constexpr size_t MaxFileName = 32767;

[[noreturn]] void Corrupt() { throw container::ECorruptFile(container::CorruptFileMessage); }

uint64_t LoadLE64(const unsigned char* p) { return rtl::LoadLE32(p) | (uint64_t{rtl::LoadLE32(p + 4)} << 32); }

void StoreLE64(unsigned char* p, uint64_t value) {
  rtl::StoreLE32(p, static_cast<uint32_t>(value));
  rtl::StoreLE32(p + 4, static_cast<uint32_t>(value >> 32));
}

// Reads the bytes of one entry front to back; every field must be there whole.
class TReader {
 public:
  // Keeps pointers into the vector, which must outlive the reader and not be resized meanwhile.
  explicit TReader(const std::vector<unsigned char>& bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  size_t Left() const { return static_cast<size_t>(end_ - p_); }
  // Compares the count with what is left before moving, so the pointer never passes the end. The
  // result points into the entry's own bytes.
  const unsigned char* Take(size_t count) {
    if (Left() < count) Corrupt();
    const unsigned char* at = p_;
    p_ += count;
    return at;
  }
  uint8_t U8() { return *Take(1); }
  uint16_t U16() { return rtl::LoadLE16(Take(2)); }
  uint32_t U32() { return rtl::LoadLE32(Take(4)); }
  // Sizes are signed in memory, so a value with the top bit set is refused here instead of turning
  // up as a negative size.
  int64_t Count64() {
    const auto value = static_cast<int64_t>(LoadLE64(Take(8)));
    if (value < 0) Corrupt();
    return value;
  }
  rtl::TDigest Digest() {
    const unsigned char* at = Take(DigestSize);
    return rtl::TDigest{LoadLE64(at), LoadLE64(at + 8)};
  }
  std::string Name() {
    const uint16_t length = U16();
    if (length == 0) Corrupt();
    const unsigned char* at = Take(length);
    return std::string(reinterpret_cast<const char*>(at), length);
  }
  // An absent file takes one byte and leaves the size and digest at their defaults. A presence
  // byte other than 0 or 1 is refused.
  TFileState State() {
    TFileState state;
    const uint8_t present = U8();
    if (present > 1) Corrupt();
    if (present == 0) return state;
    state.Present = true;
    state.Size = Count64();
    state.Digest = Digest();
    return state;
  }
  TFileState PresentState() {
    TFileState state = State();
    if (!state.Present) Corrupt();
    return state;
  }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
};

std::string Folded(const std::string& name) {
  std::string out(name);
  for (char& c : out) c = static_cast<char>(rtl::AnsiUpperByte(static_cast<unsigned char>(c)));
  return out;
}

// Collects names once each, ignoring letter case; a repeat is a damaged entry.
class TNameSet {
 public:
  // The folded form is what is stored, so "Setup.EXE" after "setup.exe" counts as a repeat.
  void Add(const std::string& name) {
    if (!names_.insert(Folded(name)).second) Corrupt();
  }

 private:
  std::set<std::string> names_;
};

// The length field could carry up to 65,535, so the tighter limit for file names is tested here.
// The caller chooses the set, and with it the lists among which a name must be unique.
std::string FileName(TReader& in, TNameSet& seen) {
  std::string name = in.Name();
  if (name.size() > MaxFileName || !IsSafeTargetName(name)) Corrupt();
  seen.Add(name);
  return name;
}

// Refuses control characters and the check entry's own name in any letter case. The cast matters
// where char is signed: bytes from 0x80 up would otherwise be negative and fall below 0x20.
bool SafeEntryName(const std::string& name) {
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return Folded(name) != Folded(CheckEntryName);
}

// Builds the bytes of one entry in memory, then writes them in one piece.
class TWriter {
 public:
  void U8(uint8_t value) { bytes_.push_back(value); }
  void U16(uint16_t value) { Put(2, [&](unsigned char* p) { rtl::StoreLE16(p, value); }); }
  void U32(uint32_t value) { Put(4, [&](unsigned char* p) { rtl::StoreLE32(p, value); }); }
  void I64(int64_t value) { Put(8, [&](unsigned char* p) { StoreLE64(p, static_cast<uint64_t>(value)); }); }
  void Digest(const rtl::TDigest& digest) {
    I64(static_cast<int64_t>(digest.Low));
    I64(static_cast<int64_t>(digest.High));
  }
  void Name(const std::string& name) {
    U16(static_cast<uint16_t>(name.size()));
    bytes_.insert(bytes_.end(), name.begin(), name.end());
  }
  void State(const TFileState& state) {
    U8(state.Present ? 1 : 0);
    if (!state.Present) return;
    I64(state.Size);
    Digest(state.Digest);
  }
  void Raw(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  const std::vector<unsigned char>& Bytes() const { return bytes_; }

 private:
  // Grows the buffer first and lets store fill the new tail. The pointer it gets holds only during
  // that call, as later growth may move the buffer.
  template <typename F>
  void Put(size_t width, F store) {
    bytes_.resize(bytes_.size() + width);
    store(bytes_.data() + bytes_.size() - width);
  }
  std::vector<unsigned char> bytes_;
};

}  // namespace

// Takes everything from the stream's current position to its end as the entry.
TCheckEntry ReadCheckEntry(rtl::TStream& stream) {
  const int64_t position = stream.Position();
  const int64_t size = stream.Size() - position;
  // Even with four empty lists an entry has 32 + 16 = 48 bytes.
  if (size < static_cast<int64_t>(HeaderSize + DigestSize)) Corrupt();
  std::vector<unsigned char> bytes(static_cast<size_t>(size));
  if (stream.Read(bytes.data(), size) != size) Corrupt();
  // The closing digest first: a changed byte anywhere is a damaged entry, even
  // one that would still parse (a size, a flag, another digest).
  const size_t body = bytes.size() - DigestSize;
  const rtl::TDigest sealed{LoadLE64(bytes.data() + body), LoadLE64(bytes.data() + body + 8)};
  if (rtl::DigestOf(bytes.data(), body) != sealed) Corrupt();
  // Cuts the digest off before the reader is made, so that Left() counts fields alone and must
  // reach 0 at the end.
  bytes.resize(body);

  TReader in(bytes);
  if (std::memcmp(in.Take(4), Magic, 4) != 0) Corrupt();
  if (in.U16() != CheckEntryVersion) Corrupt();
  const uint16_t flags = in.U16();
  // Any bit other than the known one is refused: flags of 3 leave 2 and fail.
  if ((flags & ~FlagDeleteRemoved) != 0) Corrupt();
  TCheckEntry check;
  check.DeleteRemoved = (flags & FlagDeleteRemoved) != 0;
  check.SpaceNeeded = in.Count64();
  const uint32_t entries = in.U32(), files = in.U32(), unchanged = in.U32(), removed = in.U32();
  // Every count against the bytes left, and all together, before anything is reserved.
  const uint64_t least = uint64_t{entries} * MinEntry + uint64_t{files} * MinFile +
                         uint64_t{unchanged} * MinUnchanged + uint64_t{removed} * MinRemoved;
  // Two entries and one file need at least 2 * 27 + 29 = 83 bytes. The sum is taken in 64 bits,
  // where four 32-bit counts times these small sizes cannot wrap, so the reserves below stay in
  // proportion to the entry's real length.
  if (least > in.Left()) Corrupt();

  TNameSet entryNames;
  check.Entries.reserve(entries);
  for (uint32_t i = 0; i < entries; ++i) {
    TEntryDigest entry;
    entry.Name = in.Name();
    if (!SafeEntryName(entry.Name)) Corrupt();
    entryNames.Add(entry.Name);
    entry.Size = in.Count64();
    entry.Digest = in.Digest();
    check.Entries.push_back(std::move(entry));
  }
  // Shared by the three lists that follow, so one file cannot be, say, both changed and removed.
  TNameSet fileNames;
  check.Files.reserve(files);
  for (uint32_t i = 0; i < files; ++i) {
    TCheckedFile file;
    file.Name = FileName(in, fileNames);
    // The state before may be absent, but a file in this list must exist afterwards.
    file.Before = in.State();
    file.After = in.PresentState();
    check.Files.push_back(std::move(file));
  }
  check.Unchanged.reserve(unchanged);
  for (uint32_t i = 0; i < unchanged; ++i) {
    TCheckedFile file;
    file.Name = FileName(in, fileNames);
    // One stored state fills both fields, since the file stays as it is.
    file.Before = file.After = in.PresentState();
    check.Unchanged.push_back(std::move(file));
  }
  check.Removed.reserve(removed);
  for (uint32_t i = 0; i < removed; ++i) {
    TRemovedFile file;
    file.Name = FileName(in, fileNames);
    file.Before = in.PresentState();
    check.Removed.push_back(std::move(file));
  }
  // Bytes left over mean that the counts and the content disagree.
  if (in.Left() != 0) Corrupt();
  return check;
}

void WriteCheckEntry(const TCheckEntry& check, rtl::TStream& stream) {
  TWriter out;
  out.Raw(Magic, 4);
  out.U16(CheckEntryVersion);
  out.U16(check.DeleteRemoved ? FlagDeleteRemoved : 0);
  out.I64(check.SpaceNeeded);
  out.U32(static_cast<uint32_t>(check.Entries.size()));
  out.U32(static_cast<uint32_t>(check.Files.size()));
  out.U32(static_cast<uint32_t>(check.Unchanged.size()));
  out.U32(static_cast<uint32_t>(check.Removed.size()));
  for (const TEntryDigest& entry : check.Entries) {
    out.Name(entry.Name);
    out.I64(entry.Size);
    out.Digest(entry.Digest);
  }
  for (const TCheckedFile& file : check.Files) {
    out.Name(file.Name);
    out.State(file.Before);
    out.State(file.After);
  }
  for (const TCheckedFile& file : check.Unchanged) {
    out.Name(file.Name);
    // Only After is written for an unchanged file; on reading, it comes back as Before too.
    out.State(file.After);
  }
  for (const TRemovedFile& file : check.Removed) {
    out.Name(file.Name);
    out.State(file.Before);
  }
  // The argument is computed before Digest appends anything, so the digest covers all the bytes
  // before it and not itself.
  out.Digest(rtl::DigestOf(out.Bytes().data(), out.Bytes().size()));
  const std::vector<unsigned char>& bytes = out.Bytes();
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

}  // namespace patch
