#include "container/StreamCollection.h"

#include <cstring>
#include <exception>
#include <utility>

#include "container/Decompress.h"
#include "container/Decrypt.h"
#include "rtl/AnsiText.h"
#include "rtl/CountedString.h"
#include "rtl/Exception.h"
#include "rtl/LittleEndian.h"

namespace container {

namespace {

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
    bool failed = false;
    try {
      DecryptStream(*body, key);
    } catch (const std::exception&) {
      failed = true;
    }
    if (failed) SignalCorrupt();
  }
  if (!compressed) VerifySignature(*body);
  body->SetPosition(0);
  if (compressed) {
    bool failed = false;
    try {
      failed = !UnpackCollection(*body, *plain);
    } catch (const std::exception&) {
      failed = true;
    }
    if (failed) SignalCorrupt();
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

size_t TLumoStreams::LowerBound(const std::string& name) const {
  size_t low = 0, high = entries_.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (rtl::AnsiCompareText(entries_[middle].Name, name) < 0)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

void TLumoStreams::AddEntry(std::string name, std::unique_ptr<rtl::TMemoryStream> data, int64_t size,
                            const rtl::TDigest& digest) {
  const size_t index = LowerBound(name);
  if (index < entries_.size() && rtl::AnsiCompareText(entries_[index].Name, name) == 0) {
    // A later entry of the same name (in any case) supplies the data; the name stays as first read.
    entries_[index].Data = std::move(data);
    entries_[index].Size = size;
    entries_[index].Digest = digest;
    return;
  }
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(index),
                  TEntry{std::move(name), std::move(data), size, digest});
}

bool TLumoStreams::HasEntry(const std::string& name) const {
  const size_t index = LowerBound(name);
  return index < entries_.size() && rtl::AnsiCompareText(entries_[index].Name, name) == 0;
}

void TLumoStreams::ExtractEntry(const std::string& name, rtl::TStream& target) {
  if (name.empty()) return;
  const size_t index = LowerBound(name);
  if (index < entries_.size() && rtl::AnsiCompareText(entries_[index].Name, name) == 0) {
    rtl::TMemoryStream& data = *entries_[index].Data;
    target.WriteBuffer(data.Memory(), data.Size());
  }
  target.SetPosition(0);
}

}  // namespace container
