#include "pack/ContainerWriter.h"

#include <algorithm>
#include <cstdint>

#include "container/StreamCollection.h"
#include "pack/Encrypt.h"
#include "pack/Lh5Encoder.h"
#include "rtl/AnsiText.h"
#include "rtl/CountedString.h"
#include "rtl/Exception.h"
#include "rtl/LittleEndian.h"

namespace pack {
namespace {

void CheckEntries(const std::vector<TContainerEntry>& entries) {
  if (entries.size() > INT32_MAX) throw rtl::Exception("too many entries");
  std::vector<const std::string*> names;
  for (const auto& e : entries) {
    if (e.Name.size() > UINT16_MAX) throw rtl::Exception("entry name longer than 65535 bytes: " + e.Name.substr(0, 40));
    if (e.Data.size() > static_cast<size_t>(INT32_MAX)) throw rtl::Exception("entry " + e.Name + " is 2 GiB or larger");
    names.push_back(&e.Name);
  }
  auto less = [](const std::string* a, const std::string* b) { return rtl::AnsiCompareText(*a, *b) < 0; };
  std::sort(names.begin(), names.end(), less);
  for (size_t i = 1; i < names.size(); ++i)
    if (rtl::AnsiCompareText(*names[i - 1], *names[i]) == 0)
      throw rtl::Exception("entry names differ only in letter case: " + *names[i - 1] + ", " + *names[i]);
}

void WriteU32(rtl::TStream& out, uint32_t value) {
  unsigned char field[4];
  rtl::StoreLE32(field, value);
  out.WriteBuffer(field, 4);
}

}  // namespace

void WritePlainCollection(rtl::TStream& out, const std::vector<TContainerEntry>& entries) {
  CheckEntries(entries);
  out.WriteBuffer(container::CollectionSignature, sizeof container::CollectionSignature);
  WriteU32(out, static_cast<uint32_t>(entries.size()));
  for (const auto& e : entries) {
    const std::string name = rtl::CountedString(e.Name);
    out.WriteBuffer(name.data(), static_cast<int64_t>(name.size()));
    WriteU32(out, static_cast<uint32_t>(e.Data.size()));
    out.WriteBuffer(e.Data.data(), static_cast<int64_t>(e.Data.size()));
  }
}

void WriteContainer(rtl::TStream& out, const std::vector<TContainerEntry>& entries, const TContainerOptions& options) {
  rtl::TMemoryStream body;
  int64_t size = 8 + 4;
  for (const auto& e : entries) size += 2 + static_cast<int64_t>(e.Name.size()) + 4 + static_cast<int64_t>(e.Data.size());
  body.SetCapacity(size + 8);
  WritePlainCollection(body, entries);
  if (options.Compress) {
    rtl::TMemoryStream compressed;
    body.SetPosition(0);
    CompressStream(body, compressed);
    body.Clear();
    body.SetCapacity(compressed.Size() + 8);
    body.WriteBuffer(compressed.Memory(), compressed.Size());
  }
  // Enciphering comes last: the reader deciphers first, then decompresses.
  if (options.Encrypt) EncryptStream(body, options.Key);
  const unsigned char marks[2] = {options.Compress ? container::CompressionMark : static_cast<unsigned char>(' '),
                                  options.Encrypt ? container::EncryptionMark : static_cast<unsigned char>(' ')};
  out.WriteBuffer(marks, 2);
  out.WriteBuffer(body.Memory(), body.Size());
}

}  // namespace pack
