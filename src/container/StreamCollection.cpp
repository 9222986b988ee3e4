#include "container/StreamCollection.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <thread>
#include <utility>

#include "container/Decompress.h"
#include "container/Decrypt.h"
#include "container/EntryReader.h"
#include "container/PieceDecompression.h"
#include "container/ReadAhead.h"
#include "container/RestartIndex.h"
#include "rtl/AnsiText.h"
#include "rtl/CountedString.h"
#include "rtl/Exception.h"
#include "rtl/LittleEndian.h"

namespace container {

namespace {

// Runs step (which returns false for a body it refuses) and tells whether it
// found the payload damaged: any failure of the step counts, except memory
// running out, which says nothing about the payload and passes unchanged.
template <class TStep>
bool FailsAsDamage(TStep&& step) {
  try {
    return !step();
  } catch (const rtl::EOutOfMemory&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return true;
  }
}

// Unpacks a compressed body into plain, or returns false as soon as its first
// bytes show it holds no collection: a damaged size field must not cost a
// huge block of memory, or the time to fill it, before that shows. Room is
// reserved ahead only as far as the body can plausibly fill it. Raises what
// the decoder and plain raise.
bool UnpackCollection(rtl::TMemoryStream& body, rtl::TMemoryStream& plain) {
  TDecompressionStream unpacked(body);
  unsigned char head[sizeof CollectionSignature];
  if (unpacked.Read(head, sizeof head) != static_cast<int64_t>(sizeof head) ||
      std::memcmp(head, CollectionSignature, sizeof head) != 0)
    return false;
  plain.SetCapacity(ReservableUnpackedSize(unpacked.Size(), body.Size()));
  plain.WriteBuffer(head, sizeof head);
  unpacked.CopyTo(plain, unpacked.Size() - unpacked.Position());
  return true;
}

}  // namespace

TLumoStreams::TLumoStreams() = default;

TLumoStreams::~TLumoStreams() { ClearEntries(); }

void TLumoStreams::ClearEntries() { entries_.clear(); }

void TLumoStreams::TakeOver(TLumoStreams& other) {
  entries_ = std::move(other.entries_);
  other.entries_.clear();
  fileBody_ = std::move(other.fileBody_);
  other.fileBody_ = {};
  Compressed = other.Compressed;
  Encrypted = other.Encrypted;
  Key = other.Key;
}

void TLumoStreams::SignalCorrupt() {
  if (OnCorrupt) OnCorrupt(*this);
  throw ECorruptFile(CorruptFileMessage);
}

bool TLumoStreams::VerifySignature(rtl::TMemoryStream& stream) {
  unsigned char head[sizeof CollectionSignature];
  stream.SetPosition(0);
  const int64_t got = stream.Read(head, sizeof head);
  if (got != static_cast<int64_t>(sizeof head) || std::memcmp(head, CollectionSignature, sizeof head) != 0)
    SignalCorrupt();
  return true;
}

void TLumoStreams::ReadField(rtl::TMemoryStream& stream, void* buffer, int64_t count) {
  if (stream.Read(buffer, count) != count) SignalCorrupt();
}

void TLumoStreams::LoadCollection(rtl::TStream& source) {
  std::string key = Key;
  auto body = std::make_unique<rtl::TMemoryStream>();
  auto plain = std::make_unique<rtl::TMemoryStream>();

  unsigned char compressionMark = 0, encryptionMark = 0;
  // The marks are fixed fields: a source that cannot deliver them is damaged.
  if (source.Read(&compressionMark, 1) != 1 || source.Read(&encryptionMark, 1) != 1) SignalCorrupt();
  const int64_t rest = source.Size() - source.Position();
  if (rest > 0) {
    body->SetCapacity(rest);
    body->CopyFrom(source, rest);
  }
  body->SetPosition(0);

  const bool compressed = compressionMark == CompressionMark;
  const bool encrypted = encryptionMark == EncryptionMark;
  if (encrypted) {
    if (OnAskForKey) key = OnAskForKey(*this);
    if (FailsAsDamage([&] {
          DecryptStream(*body, key);
          return true;
        }))
      SignalCorrupt();
  }
  if (!compressed) VerifySignature(*body);
  body->SetPosition(0);
  if (compressed) {
    if (FailsAsDamage([&] { return UnpackCollection(*body, *plain); })) SignalCorrupt();
  } else {
    // The body already is the plain collection; taking it over saves a copy of the whole payload.
    plain = std::move(body);
  }
  body.reset();
  ParseEntries(*plain);

  Key = std::move(key);
  Compressed = compressed;
  Encrypted = encrypted;
}

void TLumoStreams::ParseEntries(rtl::TMemoryStream& stream) {
  VerifySignature(stream);
  ClearEntries();
  stream.SetPosition(sizeof CollectionSignature);
  unsigned char field[4];
  ReadField(stream, field, 4);
  const int32_t count = static_cast<int32_t>(rtl::LoadLE32(field));
  for (int32_t i = 0; i < count; ++i) {
    auto data = std::make_unique<rtl::TMemoryStream>();
    std::string name;
    ReadEntryName(stream, name);
    ReadField(stream, field, 4);
    const int32_t size = static_cast<int32_t>(rtl::LoadLE32(field));
    if (size < 0) SignalCorrupt();
    rtl::TDigest digest = rtl::DigestOf(nullptr, 0);
    if (size != 0) {
      const int64_t position = stream.Position();
      if (stream.Size() - position < size) throw rtl::EReadError();
      data->WriteBuffer(stream.Memory() + position, size);
      digest = rtl::DigestOf(stream.Memory() + position, static_cast<size_t>(size));
      stream.SetPosition(position + size);
    }
    AddEntry(std::move(name), std::move(data), size, digest);
  }
}

void TLumoStreams::ReadEntryName(rtl::TMemoryStream& stream, std::string& name) {
  auto counted = rtl::ReadCountedString(stream);
  if (!counted) SignalCorrupt();
  name = std::move(*counted);
}

size_t TLumoStreams::LowerBound(const std::vector<TEntry>& entries, const std::string& name) {
  size_t low = 0, high = entries.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (rtl::AnsiCompareText(entries[middle].Name, name) < 0)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

size_t TLumoStreams::LowerBound(const std::string& name) const { return LowerBound(entries_, name); }

void TLumoStreams::AddEntry(std::vector<TEntry>& entries, TEntry entry) {
  const size_t index = LowerBound(entries, entry.Name);
  if (index < entries.size() && rtl::AnsiCompareText(entries[index].Name, entry.Name) == 0) {
    // A later entry of the same name (in any case) supplies the data; the name stays as first read.
    entry.Name = std::move(entries[index].Name);
    entries[index] = std::move(entry);
    return;
  }
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(index), std::move(entry));
}

void TLumoStreams::AddEntry(std::string name, std::unique_ptr<rtl::TMemoryStream> data, int64_t size,
                            const rtl::TDigest& digest) {
  AddEntry(entries_, TEntry{std::move(name), std::move(data), size, digest});
}

bool TLumoStreams::HasEntry(const std::string& name) const {
  const size_t index = LowerBound(name);
  return index < entries_.size() && rtl::AnsiCompareText(entries_[index].Name, name) == 0;
}

void TLumoStreams::ExtractEntry(const std::string& name, rtl::TStream& target) {
  if (name.empty()) return;
  const size_t index = LowerBound(name);
  if (index < entries_.size() && rtl::AnsiCompareText(entries_[index].Name, name) == 0) {
    if (rtl::TMemoryStream* data = entries_[index].Data.get()) {
      target.WriteBuffer(data->Memory(), data->Size());
    } else if (entries_[index].Size != 0) {
      target.CopyFrom(*OpenEntry(name), entries_[index].Size);
    }
  }
  target.SetPosition(0);
}

rtl::TMemoryStream& TLumoStreams::EntryData(size_t index) {
  if (!entries_[index].Data)
    throw rtl::Exception("the entry " + entries_[index].Name + " is not held in memory");
  return *entries_[index].Data;
}

// --- Loading from a file, decoded as it is read ---------------------------

namespace {

// The piece in which entries left in the file are digested, and trailing bytes skipped.
constexpr int64_t ScanPiece = 64 * 1024;

// Threads that decode the pieces of a body with a restart index, beside the
// thread that parses them (which decodes a piece too while it would wait):
// two, leaving a core to the program's start, which loads its libraries
// meanwhile; with fewer than four cores, one.
unsigned PieceThreads() { return std::clamp(std::thread::hardware_concurrency(), 3u, 4u) - 2; }

}  // namespace

bool TLumoStreams::LeavesInFile(const std::string& name) const {
  for (const std::string& left : LeftInFile)
    if (rtl::AnsiCompareText(left, name) == 0) return true;
  return false;
}

void TLumoStreams::ReadPlain(rtl::TStream& plain, void* buffer, int64_t count) {
  bool damaged = false;
  try {
    int64_t done = 0;
    while (done < count) {
      const int64_t n = plain.Read(static_cast<unsigned char*>(buffer) + done, count - done);
      if (n <= 0) break;
      done += n;
    }
    damaged = done != count;
  } catch (const ECorruptFile&) {
    damaged = true;
  }
  if (damaged) SignalCorrupt();
}

std::vector<TLumoStreams::TEntry> TLumoStreams::ParseEntriesFrom(rtl::TStream& plain, int64_t plainOffset) {
  unsigned char field[sizeof CollectionSignature];
  ReadPlain(plain, field, sizeof field);
  if (std::memcmp(field, CollectionSignature, sizeof field) != 0) SignalCorrupt();
  ReadPlain(plain, field, 4);
  const int32_t count = static_cast<int32_t>(rtl::LoadLE32(field));
  std::vector<TEntry> entries;
  std::unique_ptr<unsigned char[]> piece;
  for (int32_t i = 0; i < count; ++i) {
    TEntry entry;
    ReadPlain(plain, field, 2);
    entry.Name.assign(rtl::LoadLE16(field), '\0');
    if (!entry.Name.empty()) ReadPlain(plain, entry.Name.data(), static_cast<int64_t>(entry.Name.size()));
    ReadPlain(plain, field, 4);
    const int32_t size = static_cast<int32_t>(rtl::LoadLE32(field));
    if (size < 0) SignalCorrupt();
    entry.Size = size;
    const int64_t position = plain.Position();
    if (plain.Size() - position < size) throw rtl::EReadError();
    if (LeavesInFile(entry.Name)) {
      entry.Offset = position - plainOffset;
      if (!piece) piece.reset(new unsigned char[ScanPiece]);
      rtl::TDigester digester;
      for (int64_t left = size; left > 0;) {
        const int64_t n = std::min(left, ScanPiece);
        ReadPlain(plain, piece.get(), n);
        digester.Update(piece.get(), static_cast<size_t>(n));
        left -= n;
      }
      entry.Digest = digester.Digest();
    } else {
      entry.Data = std::make_unique<rtl::TMemoryStream>();
      entry.Data->SetSize(size);
      if (size != 0) ReadPlain(plain, entry.Data->Memory(), size);
      entry.Digest = rtl::DigestOf(entry.Data->Memory(), static_cast<size_t>(size));
    }
    AddEntry(entries, std::move(entry));
  }
  return entries;
}

void TLumoStreams::LoadCollectionFile(rtl::TFileStream& source) {
  const int64_t start = source.Position();
  unsigned char compressionMark = 0, encryptionMark = 0;
  if (source.Read(&compressionMark, 1) != 1 || source.Read(&encryptionMark, 1) != 1) SignalCorrupt();
  const bool compressed = compressionMark == CompressionMark;
  const bool encrypted = encryptionMark == EncryptionMark;
  if (encrypted) {
    // Deciphering works on the whole body at once: such a payload is held in memory.
    source.SetPosition(start);
    LoadCollection(source);
    fileBody_ = {};
    return;
  }
  const int64_t bodyOffset = start + 2;
  std::vector<TEntry> entries;
  TRestartIndex index;
  bool indexed = false, damaged = false;
  if (compressed) {
    try {
      indexed = ReadRestartIndex(source, bodyOffset, source.Size(), index);
    } catch (const ECorruptFile&) {
      damaged = true;
    }
    if (damaged) SignalCorrupt();
    source.SetPosition(bodyOffset);
  }
  if (indexed) {
    // The pieces are decoded side by side while this thread parses and digests them in order.
    TPieceDecompressionStream plain(source.FileName(), bodyOffset, source.Size(), std::move(index), PieceThreads());
    if (OnReading) OnReading(*this);
    entries = ParseEntriesFrom(plain, 0);
    // Bytes after the last entry are decoded all the same: damage there is damage.
    try {
      plain.Seek(0, rtl::soFromEnd);
    } catch (const ECorruptFile&) {
      damaged = true;
    }
    if (damaged) SignalCorrupt();
  } else if (compressed) {
    // The file is read on a thread of its own, and decoded where that put it.
    TReadAheadStream file(source);
    std::unique_ptr<TDecompressionStream> plain;
    try {
      plain = std::make_unique<TDecompressionStream>(file);
    } catch (const ECorruptFile&) {
      damaged = true;
    }
    if (damaged) SignalCorrupt();
    // The payload is decoded on a thread of its own while this one parses and digests it.
    TReadAheadStream ahead(*plain);
    if (OnReading) OnReading(*this);
    entries = ParseEntriesFrom(ahead, 0);
    // Bytes after the last entry are decoded all the same: damage there is damage.
    std::unique_ptr<unsigned char[]> piece(new unsigned char[ScanPiece]);
    while (ahead.Position() < ahead.Size()) ReadPlain(ahead, piece.get(), std::min(ScanPiece, ahead.Size() - ahead.Position()));
  } else {
    TReadAheadStream ahead(source);
    if (OnReading) OnReading(*this);
    entries = ParseEntriesFrom(ahead, bodyOffset);
  }
  source.Seek(0, rtl::soFromEnd);

  entries_ = std::move(entries);
  fileBody_ = {source.FileName(), bodyOffset, compressed};
  Compressed = compressed;
  Encrypted = false;
}

std::unique_ptr<rtl::TStream> TLumoStreams::OpenEntry(const std::string& name) {
  const size_t index = LowerBound(name);
  if (name.empty() || index >= entries_.size() || rtl::AnsiCompareText(entries_[index].Name, name) != 0) return nullptr;
  const TEntry& entry = entries_[index];
  if (entry.Data) return std::make_unique<TMemoryView>(entry.Data->Memory(), entry.Data->Size());

  std::vector<std::unique_ptr<rtl::TStream>> owned;
  auto file = std::make_unique<rtl::TFileStream>(fileBody_.FileName, rtl::fmOpenRead | rtl::fmShareDenyNone);
  rtl::TFileStream& fileRef = *file;
  owned.push_back(std::move(file));
  if (!fileBody_.Compressed) {
    fileRef.SetPosition(fileBody_.BodyOffset + entry.Offset);
    return std::make_unique<TEntryReader>(std::move(owned), fileRef, entry.Size, entry.Digest);
  }
  fileRef.SetPosition(fileBody_.BodyOffset);
  auto decoder = std::make_unique<TDecompressionStream>(fileRef);
  decoder->Seek(entry.Offset, rtl::soFromBeginning);
  rtl::TStream& decoderRef = *decoder;
  owned.push_back(std::move(decoder));
  return std::make_unique<TEntryReader>(std::move(owned), decoderRef, entry.Size, entry.Digest);
}

}  // namespace container
