#include "patch/PayloadCheck.h"

#include "container/CorruptFile.h"
#include "rtl/AnsiText.h"

namespace patch {

std::optional<TCheckEntry> VerifiedCheckEntry(container::TLumoStreams& fs) {
  size_t checkIndex = fs.EntryCount();
  for (size_t i = 0; i < fs.EntryCount(); ++i)
    if (rtl::AnsiCompareText(fs.EntryName(i), CheckEntryName) == 0) checkIndex = i;
  if (checkIndex == fs.EntryCount()) return std::nullopt;

  rtl::TMemoryStream& data = fs.EntryData(checkIndex);
  data.SetPosition(0);
  TCheckEntry check = ReadCheckEntry(data);
  data.SetPosition(0);

  // The check entry's names are distinct, as are the collection's, so equal
  // counts and every collection entry found mean the two lists are the same.
  if (check.Entries.size() != fs.EntryCount() - 1) throw container::ECorruptFile(container::CorruptFileMessage);
  for (size_t i = 0; i < fs.EntryCount(); ++i) {
    if (i == checkIndex) continue;
    bool found = false;
    for (const TEntryDigest& entry : check.Entries)
      if (rtl::AnsiCompareText(entry.Name, fs.EntryName(i)) == 0) {
        found = entry.Size == fs.EntrySize(i) && entry.Digest == fs.EntryDigest(i);
        break;
      }
    if (!found) throw container::ECorruptFile(container::CorruptFileMessage);
  }
  return check;
}

}  // namespace patch
