// The run-time file routines over untyped file variables, as the platform
// offers them: each is called with I/O check (a failure raises EInOutError at
// once) or without (the failure code waits for IOResult to read and clear it).
#pragma once

#include <cstdint>
#include <string>

#include "host/FileSystem.h"

namespace rtl {

// I/O result of a routine used on a file that is not open.
inline constexpr int32_t ErrorFileNotOpen = 103;

// Whether a failing routine raises EInOutError at once or leaves its code to IOResult.
enum class TIoCheck { On, Off };

// An untyped file variable: the name it is bound to and, while open, its handle.
// Closes its file when it goes out of scope.
class TFile {
 public:
  TFile() = default;
  ~TFile();
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  const std::string& Name() const { return name_; }
  bool IsOpen() const { return handle_ != host::InvalidFile; }

 private:
  friend void AssignFile(TFile&, const std::string&);
  friend void Reset(TFile&, int32_t, TIoCheck);
  friend void Rewrite(TFile&, int32_t, TIoCheck);
  friend void Seek(TFile&, int32_t, TIoCheck);
  friend void Truncate(TFile&, TIoCheck);
  friend void CloseFile(TFile&, TIoCheck);
  friend void Rename(TFile&, const std::string&, TIoCheck);
  friend void Erase(TFile&, TIoCheck);

  std::string name_;
  host::FileHandle handle_ = host::InvalidFile;
  int32_t recordSize_ = 128;
};

// Binds the variable to a name (closing a file it still holds); touches no file.
void AssignFile(TFile& f, const std::string& name);
// Opens the existing file for reading and writing, sharing both with others;
// the variable stays closed on failure (2 missing, 3 missing directory, 5 denied, 32 held).
void Reset(TFile& f, int32_t recordSize, TIoCheck check);
// Creates the file for reading and writing, or empties an existing one.
void Rewrite(TFile& f, int32_t recordSize, TIoCheck check);
// Moves to record n from the beginning (also past the end); 103 when not open.
void Seek(TFile& f, int32_t n, TIoCheck check);
// Moves the file's end to the current position, cutting it or extending it with zero bytes.
void Truncate(TFile& f, TIoCheck check);
// Closes the file; 103 when it is not open.
void CloseFile(TFile& f, TIoCheck check);
// Renames the (closed) file, never replacing one: 183 when newName exists, 2
// when the file is missing; afterwards the variable is bound to newName.
void Rename(TFile& f, const std::string& newName, TIoCheck check);
// Deletes the (closed) file the variable is bound to.
void Erase(TFile& f, TIoCheck check);
// Creates one directory level (183 when it exists).
void MkDir(const std::string& name, TIoCheck check);

// Returns the I/O result left by the last unchecked routine that failed, and clears it.
int32_t IOResult();

}  // namespace rtl
