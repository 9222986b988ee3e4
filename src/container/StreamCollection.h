// The stream collection: reads a container (two mark bytes, then a body that may
// be enciphered and compressed), checks the collection signature and keeps every
// entry in a memory stream of its own, found by name without regard to case.
// Loaded from a file, it may instead leave big entries where they lie and read
// them again from the file when they are opened.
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
  // Fired by LoadCollectionFile, for a body that is not enciphered, once the
  // threads that read and decode it ahead run, before its bytes are parsed.
  TNotifyEvent OnReading;
  // Names (any letter case) of the entries a load from a file leaves in the
  // file rather than in memory; OpenEntry reads them from the file again.
  std::vector<std::string> LeftInFile;

  // Reads the container from source's position to its end, deciphering and
  // unpacking as its marks say, and replaces the entries once the new plain
  // collection has passed the signature test. Raises ECorruptFile "File is
  // corrupt." for a damaged container (a field cut short included), EReadError
  // when source or an entry's data runs short, EOutOfMemory (or std::bad_alloc)
  // when memory runs out, and whatever OnAskForKey or OnCorrupt raise.
  void LoadCollection(rtl::TStream& source);
  // Reads the container from source's position to its end, as LoadCollection
  // does, but decodes it as it goes instead of holding the body and the plain
  // collection: memory holds only the kept entries. An entry named in
  // LeftInFile is not kept; its size and digest are taken and where it lies is
  // remembered, and OpenEntry reads it from the file again. An enciphered body
  // is loaded by LoadCollection, every entry kept. The entries are replaced only
  // when the whole load succeeds. Raises as LoadCollection does; EOutOfMemory
  // and std::bad_alloc pass unchanged, never reported as damage.
  void LoadCollectionFile(rtl::TFileStream& source);
  // Copies the named entry (any letter case) to target at its position, then
  // sets target to position 0; an unknown name copies nothing but still
  // rewinds, an empty name does nothing at all. Raises EWriteError when target
  // refuses the bytes, and for an entry left in the file what OpenEntry and
  // its reads raise.
  void ExtractEntry(const std::string& name, rtl::TStream& target);
  // Frees every entry.
  void ClearEntries();
  // Takes other's entries and what its last load set (Compressed, Encrypted,
  // Key, and where the entries left in the file lie) in place of its own;
  // other is left without entries. The events and LeftInFile stay.
  void TakeOver(TLumoStreams& other);

  // A stream of the named entry's bytes (any letter case) at position 0, read
  // front to back; nullptr when there is no such entry. A kept entry is viewed
  // where it lies, not copied. An entry left in the file is read from the file
  // anew (decoded again when the body is compressed) as the stream is read, and
  // its Read raises ECorruptFile "File is corrupt." when the bytes differ from
  // those of the load or the decoder finds damage. Raises EFOpenError when the
  // file cannot be opened again.
  std::unique_ptr<rtl::TStream> OpenEntry(const std::string& name);

  // Whether an entry of that name (any letter case) is there.
  bool HasEntry(const std::string& name) const;
  // The entries in their sorted order, for listing.
  size_t EntryCount() const { return entries_.size(); }
  const std::string& EntryName(size_t index) const { return entries_[index].Name; }
  // Whether the entry's bytes are in memory (false: left in the file).
  bool EntryKept(size_t index) const { return entries_[index].Data != nullptr; }
  // The bytes of a kept entry. Raises rtl::Exception for an entry left in the file.
  rtl::TMemoryStream& EntryData(size_t index);
  // The size and digest of an entry's bytes, taken as the collection was read.
  int64_t EntrySize(size_t index) const { return entries_[index].Size; }
  const rtl::TDigest& EntryDigest(size_t index) const { return entries_[index].Digest; }

 private:
  struct TEntry {
    std::string Name;
    std::unique_ptr<rtl::TMemoryStream> Data;  // nullptr: left in the file
    int64_t Size = 0;
    rtl::TDigest Digest;
    int64_t Offset = 0;  // left in the file: where its bytes begin in the plain collection
  };
  // Where the entries left in the file lie: the file, the first byte of the
  // body, and whether the body is compressed.
  struct TFileBody {
    std::string FileName;
    int64_t BodyOffset = 0;
    bool Compressed = false;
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
  static void AddEntry(std::vector<TEntry>& entries, TEntry entry);
  static size_t LowerBound(const std::vector<TEntry>& entries, const std::string& name);
  // The entries of a plain collection read front to back from plain, whose
  // first byte lies at plainOffset in it.
  std::vector<TEntry> ParseEntriesFrom(rtl::TStream& plain, int64_t plainOffset);
  // Reads exactly count bytes of plain, or signals the container corrupt; a
  // decoder's own ECorruptFile is signalled the same way.
  void ReadPlain(rtl::TStream& plain, void* buffer, int64_t count);
  bool LeavesInFile(const std::string& name) const;

  std::vector<TEntry> entries_;
  TFileBody fileBody_;
};

}  // namespace container
