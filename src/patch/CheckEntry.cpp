#include "patch/CheckEntry.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "container/CorruptFile.h"
#include "patch/PatchEngine.h"
#include "rtl/AnsiText.h"
#include "rtl/LittleEndian.h"

namespace patch {
namespace {

constexpr char Magic[4] = {'Z', 'C', 'H', 'K'};
constexpr uint16_t FlagDeleteRemoved = 1;
constexpr size_t HeaderSize = 32;
constexpr size_t DigestSize = 16;
// The fewest bytes a record of each kind can take, so that the counts can be
// weighed against the bytes left before anything is allocated for them.
constexpr size_t MinName = 2 + 1;
constexpr size_t MinPresent = 1 + 8 + DigestSize;
constexpr size_t MinEntry = MinName + 8 + DigestSize;
constexpr size_t MinFile = MinName + 1 + MinPresent;
constexpr size_t MinUnchanged = MinName + MinPresent;
constexpr size_t MinRemoved = MinName + MinPresent;
// A file record's name length is a positive 16-bit signed number.
constexpr size_t MaxFileName = 32767;
// Versions 2 and 3: a name and its zero byte, a size (and a digest, counted apart).
constexpr size_t MinName2 = 1 + 1;
constexpr size_t MinFile2 = MinName2 + 1 + 1;
constexpr size_t MinOther2 = MinName2 + 1;
constexpr size_t MaxVarint = 10;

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
  const unsigned char* Take(size_t count) {
    if (Left() < count) Corrupt();
    const unsigned char* at = p_;
    p_ += count;
    return at;
  }
  uint8_t U8() { return *Take(1); }
  uint16_t U16() { return rtl::LoadLE16(Take(2)); }
  uint32_t U32() { return rtl::LoadLE32(Take(4)); }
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
  // A name ended by a zero byte, at most limit bytes before it.
  std::string CName(size_t limit) {
    const size_t most = std::min(Left(), limit + 1);
    const auto* zero = static_cast<const unsigned char*>(std::memchr(p_, 0, most));
    if (zero == nullptr || zero == p_) Corrupt();
    std::string name(reinterpret_cast<const char*>(p_), static_cast<size_t>(zero - p_));
    p_ = zero + 1;
    return name;
  }
  // Only the shortest spelling of each value, so that a value has one.
  uint64_t Varint() {
    uint64_t value = 0;
    for (size_t k = 0;; ++k) {
      const uint8_t b = U8();
      if (k == MaxVarint - 1 && b > 1) Corrupt();
      value |= uint64_t{b & 0x7Fu} << (7 * k);
      if ((b & 0x80) == 0) {
        if (b == 0 && k > 0) Corrupt();
        return value;
      }
    }
  }
  int64_t Size() {
    const uint64_t value = Varint();
    if (value > static_cast<uint64_t>(INT64_MAX)) Corrupt();
    return static_cast<int64_t>(value);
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
  void CName(const std::string& name) {
    bytes_.insert(bytes_.end(), name.begin(), name.end());
    bytes_.push_back(0);
  }
  void Varint(uint64_t value) {
    for (; value >= 0x80; value >>= 7) U8(static_cast<uint8_t>(value | 0x80));
    U8(static_cast<uint8_t>(value));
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

namespace {

uint64_t Zigzag(int64_t d) { return (static_cast<uint64_t>(d) << 1) ^ static_cast<uint64_t>(d >> 63); }
int64_t Unzigzag(uint64_t z) { return static_cast<int64_t>((z >> 1) ^ (~(z & 1) + 1)); }

void ReadEntries(TReader& in, uint32_t entries, TCheckEntry& check) {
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
}

void ReadRecords1(TReader& in, uint32_t files, uint32_t unchanged, uint32_t removed, TCheckEntry& check) {
  TNameSet fileNames;
  check.Files.reserve(files);
  for (uint32_t i = 0; i < files; ++i) {
    TCheckedFile file;
    file.Name = FileName(in, fileNames);
    file.Before = in.State();
    file.After = in.PresentState();
    check.Files.push_back(std::move(file));
  }
  check.Unchanged.reserve(unchanged);
  for (uint32_t i = 0; i < unchanged; ++i) {
    TCheckedFile file;
    file.Name = FileName(in, fileNames);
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
}

// The file digests in the order the columns hold them: the checked files'
// old ones (where there is one), their new ones, the unchanged and the removed files'.
std::vector<rtl::TDigest*> DigestSlots(TCheckEntry& check) {
  std::vector<rtl::TDigest*> slots;
  for (TCheckedFile& file : check.Files)
    if (file.Before.Present) slots.push_back(&file.Before.Digest);
  for (TCheckedFile& file : check.Files) slots.push_back(&file.After.Digest);
  for (TCheckedFile& file : check.Unchanged) slots.push_back(&file.Before.Digest);
  for (TRemovedFile& file : check.Removed) slots.push_back(&file.Before.Digest);
  return slots;
}

using TLastSlots = std::map<std::pair<uint64_t, uint64_t>, size_t>;  // a digest's latest slot
std::pair<uint64_t, uint64_t> Key(const rtl::TDigest& d) { return {d.Low, d.High}; }

void ReadRecords2(TReader& in, uint32_t files, uint32_t unchanged, uint32_t removed, bool references,
                  TCheckEntry& check) {
  TNameSet seen;
  auto name = [&] {
    std::string n = in.CName(MaxFileName);
    if (!IsSafeTargetName(n)) Corrupt();
    seen.Add(n);
    return n;
  };
  check.Files.resize(files);
  check.Unchanged.resize(unchanged);
  check.Removed.resize(removed);
  for (TCheckedFile& file : check.Files) file.Name = name();
  for (TCheckedFile& file : check.Unchanged) file.Name = name();
  for (TRemovedFile& file : check.Removed) file.Name = name();
  for (TCheckedFile& file : check.Files) {
    const uint8_t present = in.U8();
    if (present > 1) Corrupt();
    file.After.Present = true;
    if (present == 0) {
      file.After.Size = in.Size();
      continue;
    }
    file.Before.Present = true;
    file.Before.Size = in.Size();
    const int64_t change = Unzigzag(in.Varint());
    if (change > 0 ? change > INT64_MAX - file.Before.Size : file.Before.Size + change < 0) Corrupt();
    file.After.Size = file.Before.Size + change;
  }
  for (TCheckedFile& file : check.Unchanged) file.Before = {true, in.Size(), {}};
  for (TRemovedFile& file : check.Removed) file.Before = {true, in.Size(), {}};
  std::vector<rtl::TDigest*> slots = DigestSlots(check);
  if (!references) {
    for (rtl::TDigest* slot : slots) *slot = in.Digest();
  } else {
    std::vector<uint64_t> back(slots.size());
    for (size_t i = 0; i < slots.size(); ++i)
      if ((back[i] = in.Varint()) > i) Corrupt();
    // Only the spelling the writer gives: a digest seen before is always the
    // nearest earlier one named, never written again.
    TLastSlots last;
    for (size_t i = 0; i < slots.size(); ++i) {
      if (back[i] == 0) {
        *slots[i] = in.Digest();
        if (last.count(Key(*slots[i]))) Corrupt();
      } else {
        const size_t from = i - static_cast<size_t>(back[i]);
        *slots[i] = *slots[from];
        if (last[Key(*slots[i])] != from) Corrupt();
      }
      last[Key(*slots[i])] = i;
    }
  }
  for (TCheckedFile& file : check.Unchanged) file.After = file.Before;
}

void WriteRecords1(const TCheckEntry& check, TWriter& out) {
  for (const TCheckedFile& file : check.Files) {
    out.Name(file.Name);
    out.State(file.Before);
    out.State(file.After);
  }
  for (const TCheckedFile& file : check.Unchanged) {
    out.Name(file.Name);
    out.State(file.After);
  }
  for (const TRemovedFile& file : check.Removed) {
    out.Name(file.Name);
    out.State(file.Before);
  }
}

void WriteRecords2(const TCheckEntry& check, bool references, TWriter& out) {
  for (const TCheckedFile& file : check.Files) out.CName(file.Name);
  for (const TCheckedFile& file : check.Unchanged) out.CName(file.Name);
  for (const TRemovedFile& file : check.Removed) out.CName(file.Name);
  for (const TCheckedFile& file : check.Files) {
    out.U8(file.Before.Present ? 1 : 0);
    if (!file.Before.Present) {
      out.Varint(static_cast<uint64_t>(file.After.Size));
      continue;
    }
    out.Varint(static_cast<uint64_t>(file.Before.Size));
    out.Varint(Zigzag(file.After.Size - file.Before.Size));
  }
  for (const TCheckedFile& file : check.Unchanged) out.Varint(static_cast<uint64_t>(file.After.Size));
  for (const TRemovedFile& file : check.Removed) out.Varint(static_cast<uint64_t>(file.Before.Size));
  TCheckEntry slotsOf = check;  // the slots of a copy: the writer changes nothing of its input
  const std::vector<rtl::TDigest*> slots = DigestSlots(slotsOf);
  if (!references) {
    for (const rtl::TDigest* slot : slots) out.Digest(*slot);
    return;
  }
  TLastSlots last;
  std::vector<size_t> written;
  for (size_t i = 0; i < slots.size(); ++i) {
    const auto [at, fresh] = last.try_emplace(Key(*slots[i]), i);
    out.Varint(fresh ? 0 : i - at->second);
    if (fresh) written.push_back(i);
    at->second = i;
  }
  for (const size_t i : written) out.Digest(*slots[i]);
}

}  // namespace

TCheckEntry ReadCheckEntry(rtl::TStream& stream) {
  const int64_t position = stream.Position();
  const int64_t size = stream.Size() - position;
  if (size < static_cast<int64_t>(HeaderSize + DigestSize)) Corrupt();
  std::vector<unsigned char> bytes(static_cast<size_t>(size));
  if (stream.Read(bytes.data(), size) != size) Corrupt();
  // The closing digest first: a changed byte anywhere is a damaged entry, even
  // one that would still parse (a size, a flag, another digest).
  const size_t body = bytes.size() - DigestSize;
  const rtl::TDigest sealed{LoadLE64(bytes.data() + body), LoadLE64(bytes.data() + body + 8)};
  if (rtl::DigestOf(bytes.data(), body) != sealed) Corrupt();
  bytes.resize(body);

  TReader in(bytes);
  if (std::memcmp(in.Take(4), Magic, 4) != 0) Corrupt();
  const uint16_t version = in.U16();
  if (version < OldestCheckEntryVersion || version > CheckEntryVersion) Corrupt();
  const uint16_t flags = in.U16();
  if ((flags & ~FlagDeleteRemoved) != 0) Corrupt();
  TCheckEntry check;
  check.Version = version;
  check.DeleteRemoved = (flags & FlagDeleteRemoved) != 0;
  check.SpaceNeeded = in.Count64();
  const uint32_t entries = in.U32(), files = in.U32(), unchanged = in.U32(), removed = in.U32();
  // Every count against the bytes left, and all together, before anything is reserved.
  const size_t digest = version >= 3 ? 1 : DigestSize;  // a reference takes a byte
  const uint64_t least =
      version == 1 ? uint64_t{entries} * MinEntry + uint64_t{files} * MinFile + uint64_t{unchanged} * MinUnchanged +
                         uint64_t{removed} * MinRemoved
                   : uint64_t{entries} * MinEntry + uint64_t{files} * (MinFile2 + digest) +
                         (uint64_t{unchanged} + removed) * (MinOther2 + digest);
  if (least > in.Left()) Corrupt();

  ReadEntries(in, entries, check);
  if (version == 1) ReadRecords1(in, files, unchanged, removed, check);
  else ReadRecords2(in, files, unchanged, removed, version >= 3, check);
  if (in.Left() != 0) Corrupt();
  return check;
}

void WriteCheckEntry(const TCheckEntry& check, rtl::TStream& stream) {
  const uint16_t version = check.Version;
  if (version < OldestCheckEntryVersion || version > CheckEntryVersion) throw std::invalid_argument("check entry version");
  TWriter out;
  out.Raw(Magic, 4);
  out.U16(version);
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
  if (version == 1) WriteRecords1(check, out);
  else WriteRecords2(check, version >= 3, out);
  out.Digest(rtl::DigestOf(out.Bytes().data(), out.Bytes().size()));
  const std::vector<unsigned char>& bytes = out.Bytes();
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

}  // namespace patch
