#include "pack/SpooledStream.h"

#include <cstring>
#include <random>

#include "host/FileSystem.h"
#include "pack/BuildError.h"
#include "pack/Win1250Text.h"

namespace pack {
namespace {

constexpr size_t BufferSize = 1 << 20;

std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

TSpooledStream::TSpooledStream(const std::filesystem::path& dir) : buffer_(BufferSize) {
  std::string why;
  const auto dirName = Win1250Form(Utf8(dir), &why);
  if (!dirName) throw EBuildError("the temporary directory " + Utf8(dir) + " has no Windows-1250 name; set TMPDIR elsewhere");
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = Utf8(dir / ("zaplata-spool-" + std::to_string(random())));
    const std::string converted = *Win1250Form(name);
    host::FileHandle handle = host::InvalidFile;
    if (host::OpenFile(converted, host::TAccess::ReadWrite, host::TShare::None, host::TDisposition::CreateNew, handle) ==
        0) {
      name_ = converted;
      file_ = std::make_unique<rtl::TFileStream>(rtl::TFileStream::TTakeHandle{}, name_, handle);
      return;
    }
  }
  throw EBuildError("cannot create a temporary file in " + Utf8(dir));
}

TSpooledStream::~TSpooledStream() {
  file_.reset();
  host::DeleteFile(name_);
}

void TSpooledStream::Flush() {
  if (used_ == 0) return;
  file_->SetPosition(at_);
  file_->WriteBuffer(buffer_.data(), static_cast<int64_t>(used_));
  at_ += static_cast<int64_t>(used_);
  used_ = 0;
}

int64_t TSpooledStream::Read(void* buffer, int64_t count) {
  Flush();
  file_->SetPosition(at_);
  const int64_t got = file_->Read(buffer, count);
  if (got > 0) at_ += got;
  return got;
}

int64_t TSpooledStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto size = static_cast<size_t>(count);
  if (used_ + size > buffer_.size()) Flush();
  if (size >= buffer_.size()) {
    file_->SetPosition(at_);
    file_->WriteBuffer(buffer, count);
    at_ += count;
  } else {
    std::memcpy(buffer_.data() + used_, buffer, size);
    used_ += size;
  }
  return count;
}

int64_t TSpooledStream::Seek(int64_t offset, rtl::TSeekOrigin origin) {
  if (origin == rtl::soFromCurrent && offset == 0) return at_ + static_cast<int64_t>(used_);
  const int64_t from = at_ + static_cast<int64_t>(used_);
  Flush();
  const int64_t to = origin == rtl::soFromBeginning ? offset
                     : origin == rtl::soFromCurrent ? from + offset
                                                    : file_->Size() + offset;
  if (to < 0) return -1;
  at_ = to;
  return at_;
}

int64_t TSpooledStream::Size() {
  Flush();
  return file_->Size();
}

void TSpooledStream::SetSize(int64_t newSize) {
  Flush();
  file_->SetSize(newSize);
}

void TSpooledStream::ReadAll(rtl::TMemoryStream& out) {
  Flush();
  const int64_t size = file_->Size();
  out.SetCapacity(out.Size() + size);
  file_->SetPosition(0);
  if (size > 0) out.CopyFrom(*file_, size);
  at_ = size;
}

}  // namespace pack
