// Writes containers the stream collection reads: the two marks, then the plain
// collection (signature, entry count, entries), optionally compressed and then
// enciphered. The body goes out as it is produced; entries may be read from
// streams as they are needed, so a container never has to be held whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/Streams.h"

namespace pack {

// One named entry; the name is Windows-1250 text.
struct TContainerEntry {
  std::string Name;
  std::string Data;
};

// One named entry whose Size bytes are read from Data's position when the
// container is written.
struct TContainerSource {
  std::string Name;
  rtl::TStream* Data = nullptr;
  int64_t Size = 0;
};

// One named entry whose bytes are kept elsewhere; they must outlive the writing.
struct TContainerBytes {
  std::string Name;
  std::string_view Data;
};

struct TContainerOptions {
  bool Compress = false;
  bool Encrypt = false;
  std::string Key;  // Windows-1250 bytes; used when Encrypt is set
  // A compressed body's encoder begins afresh every so many bytes (rounded
  // up to its segments; 0: never), and the body ends with the index of those
  // points, by which the installer decodes the pieces between side by side.
  uint32_t RestartEvery = 2u << 20;
};

// Writes the plain collection of entries to out at its position. Raises
// rtl::Exception for what the reader could not take back: a name longer than
// 65535 bytes, data of 2 GiB or more, or two names equal when case is ignored.
void WritePlainCollection(rtl::TStream& out, const std::vector<TContainerEntry>& entries);

// Writes a whole container of entries to out at its position: the compression
// mark ('&' or a space), the encryption mark ('*' or a space), then the body.
// Raises as WritePlainCollection does, and as EncryptStream does for an unusable
// key, before anything is written; rtl::EStreamError when a compressed body
// would hold more than 2^31 - 1 bytes; then what out's writes raise.
void WriteContainer(rtl::TStream& out, const std::vector<TContainerEntry>& entries, const TContainerOptions& options);

// The same for entries read from streams, a piece at a time. Raises as the other
// form does, and rtl::EReadError when a source holds fewer bytes than its Size.
void WriteContainer(rtl::TStream& out, const std::vector<TContainerSource>& entries, const TContainerOptions& options);

// The same container for entries of which the last one comes from last(),
// called once: a compressed body's leading entries are compressed on other
// threads while last() runs, so a container can be compressed while its last
// entry is still being worked out. The compressed stream goes to out as it is
// made, ahead of the size field in front of it, which is filled in once last()
// has returned: out must be readable and seekable from its position on. Raises
// as the other forms do, and what last() raises; when last() raises, or its
// entry is refused, out is cut back to where it was.
void WriteContainer(rtl::TStream& out, const std::vector<TContainerBytes>& leading,
                    const std::function<TContainerEntry()>& last, const TContainerOptions& options);

}  // namespace pack
