/*
 * Carries out file operations on a TFile through the host layer and hands the resulting codes to
 * Outcome, which raises or stores them. AssignFile sets the name that Reset, Rewrite, Rename and
 * Erase work on; Seek, Truncate and CloseFile need the handle that Reset or Rewrite opened. With
 * checks off, a caller learns of a failure through IOResult.
 */
#include "rtl/FileRoutines.h"

#include "rtl/Exception.h"

namespace rtl {
namespace {

// The platform keeps one pending I/O result per thread until IOResult reads it.
thread_local int32_t pendingResult = 0;

// Reports a routine's outcome: raises for a checked failure, keeps it otherwise.
void Outcome(uint32_t code, TIoCheck check) {
  // Success does not clear an earlier unread failure; only IOResult does that.
  if (code == 0) return;
  const auto result = static_cast<int32_t>(code);
  if (check == TIoCheck::On) throw EInOutError(result);
  pendingResult = result;
}

uint32_t Open(const std::string& name, host::TDisposition disposition, host::FileHandle& handle) {
  return host::OpenFile(name, host::TAccess::ReadWrite, host::TShare::ReadWrite, disposition, handle);
}

}  // namespace

TFile::~TFile() {
  if (IsOpen()) host::CloseFile(handle_);
}

void AssignFile(TFile& f, const std::string& name) {
  if (f.IsOpen()) host::CloseFile(f.handle_);
  f.handle_ = host::InvalidFile;
  f.name_ = name;
}

void Reset(TFile& f, int32_t recordSize, TIoCheck check) {
  if (f.IsOpen()) {
    host::CloseFile(f.handle_);
    f.handle_ = host::InvalidFile;
  }
  f.recordSize_ = recordSize;
  Outcome(Open(f.name_, host::TDisposition::OpenExisting, f.handle_), check);
}

void Rewrite(TFile& f, int32_t recordSize, TIoCheck check) {
  if (f.IsOpen()) {
    host::CloseFile(f.handle_);
    f.handle_ = host::InvalidFile;
  }
  f.recordSize_ = recordSize;
  Outcome(Open(f.name_, host::TDisposition::CreateAlways, f.handle_), check);
}

void Seek(TFile& f, int32_t n, TIoCheck check) {
  if (!f.IsOpen()) return Outcome(ErrorFileNotOpen, check);
  int64_t position = 0;
  // Widened before multiplying: record 3000000 of 1024 bytes starts at 3072000000, more than a
  // signed 32-bit value holds.
  Outcome(host::SeekFile(f.handle_, int64_t{n} * f.recordSize_, host::TOrigin::Begin, position), check);
}

void Truncate(TFile& f, TIoCheck check) {
  if (!f.IsOpen()) return Outcome(ErrorFileNotOpen, check);
  Outcome(host::SetEndOfFile(f.handle_), check);
}

void CloseFile(TFile& f, TIoCheck check) {
  if (!f.IsOpen()) return Outcome(ErrorFileNotOpen, check);
  const uint32_t code = host::CloseFile(f.handle_);
  // Cleared before Outcome can raise, so the destructor does not close the handle a second time.
  f.handle_ = host::InvalidFile;
  Outcome(code, check);
}

void Rename(TFile& f, const std::string& newName, TIoCheck check) {
  const uint32_t code = host::MoveFile(f.name_, newName);
  // The name changes only after a successful move, so a later Reset or Erase uses the name the
  // file really has.
  if (code == 0) f.name_ = newName;
  Outcome(code, check);
}

void Erase(TFile& f, TIoCheck check) { Outcome(host::DeleteFile(f.name_), check); }

void MkDir(const std::string& name, TIoCheck check) { Outcome(host::CreateDirectory(name), check); }

int32_t IOResult() {
  const int32_t result = pendingResult;
  pendingResult = 0;
  return result;
}

}  // namespace rtl
