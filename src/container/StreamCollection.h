// The stream collection: reads a container (two mark bytes, then a body that may
// be enciphered and compressed), checks the collection signature and keeps every
// entry in a memory stream of its own, found by name without regard to case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "container/CorruptFile.h"
#include "rtl/Digest.h"
#include "rtl/Streams.h"

namespace container {

// First byte of a container whose body is compressed.
inline constexpr unsigned char CompressionMark = 0x26;
// Second byte of a container whose body is enciphered.
inline constexpr unsigned char EncryptionMark = 0x2A;
// The first eight bytes of every plain collection.
inline constexpr unsigned char CollectionSignature[8] = {1, 2, 3, 4, 5, 6, 7, 8};

class TLumoStreams;

// Asked for the key of an enciphered body; returns it (Windows-1250 bytes).
using TOnAskForKey = std::function<std::string(TLumoStreams& sender)>;
// Told that something happened to sender.
using TNotifyEvent = std::function<void(TLumoStreams& sender)>;

class TLumoStreams {
 public:
  TLumoStreams();
  // Frees every entry.
  ~TLumoStreams();
  TLumoStreams(const TLumoStreams&) = delete;
  TLumoStreams& operator=(const TLumoStreams&) = delete;

  // After a successful load: whether the compression mark was 0x26. Never consulted by the reader.
  bool Compressed = true;
  // After a successful load: whether the encryption mark was 0x2A. Never consulted by the reader.
  bool Encrypted = false;
  // The key for an enciphered body when OnAskForKey is unassigned; after a
  // successful load, the key that load used.
  std::string Key;
  // Asked for the key when an enciphered body is loaded.
  TOnAskForKey OnAskForKey;
  // Fired when the container is found damaged, just before ECorruptFile is raised.
  TNotifyEvent OnCorrupt;

  // Reads the container from source's position to its end, deciphering and
  // unpacking as its marks say, and replaces the entries once the new plain
  // collection has passed the signature test. Raises ECorruptFile "File is
  // corrupt." for a damaged container (a field cut short included), EReadError
  // when source or an entry's data runs short, EStreamError when memory runs
  // out, and whatever OnAskForKey or OnCorrupt raise.
  void LoadCollection(rtl::TStream& source);
  // Copies the named entry (any letter case) to target at its position, then
  // sets target to position 0; an unknown name copies nothing but still
  // rewinds, an empty name does nothing at all. Raises EWriteError when target
  // refuses the bytes.
  void ExtractEntry(const std::string& name, rtl::TStream& target);
  // Frees every entry.
  void ClearEntries();

  // Whether an entry of that name (any letter case) is there.
  bool HasEntry(const std::string& name) const;
  // The entries in their sorted order, for listing.
  size_t EntryCount() const { return entries_.size(); }
  const std::string& EntryName(size_t index) const { return entries_[index].Name; }
  rtl::TMemoryStream& EntryData(size_t index) { return *entries_[index].Data; }
  // The size and digest of an entry's bytes, taken as the collection was read.
  int64_t EntrySize(size_t index) const { return entries_[index].Size; }
  const rtl::TDigest& EntryDigest(size_t index) const { return entries_[index].Digest; }

 private:
  struct TEntry {
    std::string Name;
    std::unique_ptr<rtl::TMemoryStream> Data;
    int64_t Size = 0;
    rtl::TDigest Digest;
  };

  bool VerifySignature(rtl::TMemoryStream& stream);
  [[noreturn]] void SignalCorrupt();
  void ParseEntries(rtl::TMemoryStream& stream);
  void ReadEntryName(rtl::TMemoryStream& stream, std::string& name);
  // Reads exactly count bytes for a fixed field, or signals the container corrupt.
  void ReadField(rtl::TMemoryStream& stream, void* buffer, int64_t count);
  // The index of the first entry not sorting before name.
  size_t LowerBound(const std::string& name) const;
  void AddEntry(std::string name, std::unique_ptr<rtl::TMemoryStream> data, int64_t size, const rtl::TDigest& digest);

  std::vector<TEntry> entries_;
};

}  // namespace container
