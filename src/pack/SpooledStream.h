// A stream kept in a temporary file while it is written, for output too large
// to hold beside the data it is made from (a patch script that carries a big
// file whole): written through a buffer, read back whole once it is done.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "rtl/Streams.h"

namespace pack {

class TSpooledStream : public rtl::TStream {
 public:
  // Creates a file of a fresh name in dir. Raises EBuildError when dir's name
  // has no Windows-1250 form or no file can be created there.
  explicit TSpooledStream(const std::filesystem::path& dir);
  // Closes and deletes the file; bytes not yet flushed are dropped.
  ~TSpooledStream() override;

  // Reads up to count bytes at the position, after the buffer is flushed.
  int64_t Read(void* buffer, int64_t count) override;
  // Takes all count bytes; raises EWriteError when the file refuses them.
  int64_t Write(const void* buffer, int64_t count) override;
  // Flushes the buffer first unless the position is only asked for.
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t newSize) override;

  // Writes what the buffer holds to the file; raises EWriteError when it cannot.
  void Flush();
  // Appends the whole stream to out, which grows once for it; raises
  // EReadError or EWriteError when the file cannot be read back.
  void ReadAll(rtl::TMemoryStream& out);

 private:
  std::string name_;
  std::unique_ptr<rtl::TFileStream> file_;
  std::vector<unsigned char> buffer_;
  size_t used_ = 0;
  int64_t at_ = 0;  // where in the file the buffer's bytes go
};

}  // namespace pack
