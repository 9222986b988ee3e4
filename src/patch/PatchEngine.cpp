#include "patch/PatchEngine.h"

#include <cmath>
#include <memory>
#include <vector>

#include "container/CorruptFile.h"
#include "rtl/FileRoutines.h"
#include "rtl/LittleEndian.h"

namespace patch {
namespace {

using rtl::TIoCheck;

[[noreturn]] void Corrupt() { throw container::ECorruptFile("File is corrupt."); }

// A name that could leave the game directory, address a data stream or carry
// a separator of another system is a damaged script, not a file of the game.
bool SafeTargetName(const std::string& name) {
  if (name.empty() || name[0] != '\\') return false;
  size_t begin = 1;
  for (;;) {
    const size_t end = std::min(name.find('\\', begin), name.size());
    const std::string_view part(name.data() + begin, end - begin);
    // "." and ".." climb, and Windows drops trailing dots and spaces, so any
    // part of nothing else would climb too.
    if (part.find_first_not_of(". ") == std::string_view::npos) return false;
    for (const char c : part) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7F || c == ':' || c == '/') return false;
    }
    if (end == name.size()) return true;
    begin = end + 1;
  }
}

// Everything up to and including the last backslash or colon.
std::string DirectoryPart(const std::string& path) {
  const size_t at = path.find_last_of("\\:");
  return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

#if defined(__i386__) || defined(__x86_64__)
// Holds the x87 precision control at a 64-bit significand: a start-up code may
// leave it at 53 bits, which would round 53/100 * 100 up to 53.
class TExtendedPrecision {
 public:
  TExtendedPrecision() {
    asm volatile("fnstcw %0" : "=m"(saved_)::"memory");
    const uint16_t extended = saved_ | 0x0300;
    asm volatile("fldcw %0" ::"m"(extended) : "memory");
  }
  ~TExtendedPrecision() { asm volatile("fldcw %0" ::"m"(saved_) : "memory"); }
  TExtendedPrecision(const TExtendedPrecision&) = delete;
  TExtendedPrecision& operator=(const TExtendedPrecision&) = delete;

 private:
  uint16_t saved_ = 0;
};
#else
struct TExtendedPrecision {};
#endif

// One run of a script: the state the records share, named as the script's fields are.
class TPatchRun {
 public:
  TPatchRun(rtl::TStream& entryStream, const std::string& gameLocation, TPatchProgress& progress)
      : EntryStream(entryStream), GameLocation(gameLocation), Progress(progress) {}

  void Run() {
    // The stream may be decoded as it is read: its size is asked once, and the
    // position is counted here instead of asking the stream after every record.
    ScriptPosition = EntryStream.Position();
    ScriptSize = EntryStream.Size();
    CopyTotal = ReadInt32();
    ProgressTotal = static_cast<int32_t>(static_cast<uint32_t>(CopyTotal) + static_cast<uint32_t>(ScriptSize));
    if (ProgressTotal <= 0) Corrupt();
    CopiedBytes = 0;
    BackupOpen = false;
    TargetPath.clear();
    do {
      const int16_t kind = ReadInt16();
      if (kind > 0)
        FileRecord(kind);
      else if (kind == 0)
        WriteRecord();
      else if (kind == -1)
        AppendRecord();
      else if (kind == -2)
        CopyRecord();
      ShowProgress();
    } while (ScriptPosition < ScriptSize);
    if (BackupOpen) CloseBackup();
  }

 private:
  // The script's fields must be there in full; a stale value is never used.
  void ReadField(void* buffer, int64_t count) {
    if (EntryStream.Read(buffer, count) != count) Corrupt();
    ScriptPosition += count;
  }
  int16_t ReadInt16() {
    unsigned char b[2];
    ReadField(b, 2);
    return static_cast<int16_t>(rtl::LoadLE16(b));
  }
  int32_t ReadInt32() {
    unsigned char b[4];
    ReadField(b, 4);
    return static_cast<int32_t>(rtl::LoadLE32(b));
  }
  int32_t ReadCount() {
    const int32_t value = ReadInt32();
    if (value < 0) Corrupt();
    return value;
  }

  void CloseBackup() {
    BackupStream.reset();
    rtl::Erase(BackupFile, TIoCheck::On);
    BackupOpen = false;
  }

  void FileRecord(int16_t nameLength) {
    std::string targetName(static_cast<size_t>(nameLength), '\0');
    ReadField(targetName.data(), nameLength);
    const int32_t size = ReadCount();
    unsigned char makeBackup;
    ReadField(&makeBackup, 1);
    if (!SafeTargetName(targetName)) Corrupt();

    TargetPath = GameLocation + targetName;
    Progress.TargetChanged(TargetPath);
    int32_t targetSize = size;
    if (makeBackup == 1) {
      if (BackupOpen) CloseBackup();
      const std::string backupName = TargetPath + BackupSuffix;
      rtl::TFile target;
      rtl::AssignFile(target, TargetPath);
      rtl::Rename(target, backupName, TIoCheck::On);
      rtl::AssignFile(BackupFile, backupName);
      BackupStream = std::make_unique<rtl::TFileStream>(backupName, rtl::fmOpenRead);
      targetSize = 0;
      BackupOpen = true;
    }
    MakeDirectoryTree(DirectoryPart(TargetPath));

    rtl::TFile f;
    rtl::AssignFile(f, TargetPath);
    rtl::Reset(f, 1, TIoCheck::Off);
    // A file that cannot be opened for another reason stays closed, and Seek reports it.
    if (rtl::IOResult() == host::ErrorFileNotFound) rtl::Rewrite(f, 1, TIoCheck::On);
    rtl::Seek(f, targetSize, TIoCheck::On);
    rtl::Truncate(f, TIoCheck::On);
    rtl::CloseFile(f, TIoCheck::On);
  }

  // A length of 0 copies nothing: the bulk copy would take it as the whole source.
  void CopyIn(rtl::TStream& target, rtl::TStream& source, int32_t length) {
    if (length > 0) target.CopyFrom(source, length);
  }
  void CopyInFromScript(rtl::TStream& target, int32_t length) {
    CopyIn(target, EntryStream, length);
    ScriptPosition += length;
  }

  void WriteRecord() {
    const int32_t offset = ReadCount();
    const int32_t length = ReadCount();
    rtl::TFileStream target(TargetPath, rtl::fmOpenWrite);
    target.Seek(offset, rtl::soFromBeginning);
    CopyInFromScript(target, length);
  }

  void AppendRecord() {
    const int32_t length = ReadCount();
    rtl::TFileStream target(TargetPath, rtl::fmOpenWrite);
    target.Seek(0, rtl::soFromEnd);
    CopyInFromScript(target, length);
  }

  void CopyRecord() {
    const int32_t offset = ReadCount();
    const int32_t length = ReadCount();
    if (!BackupOpen) Corrupt();
    rtl::TFileStream target(TargetPath, rtl::fmOpenWrite);
    target.Seek(0, rtl::soFromEnd);
    BackupStream->Seek(offset, rtl::soFromBeginning);
    CopyIn(target, *BackupStream, length);
    CopiedBytes = static_cast<int32_t>(static_cast<uint32_t>(CopiedBytes) + static_cast<uint32_t>(length));
  }

  void ShowProgress() {
    const uint32_t done = static_cast<uint32_t>(ScriptPosition) + static_cast<uint32_t>(CopiedBytes);
    Progress.PercentChanged(ProgressPercentage(static_cast<int32_t>(done), ProgressTotal));
  }

  rtl::TStream& EntryStream;
  int64_t ScriptPosition = 0;
  int64_t ScriptSize = 0;
  const std::string& GameLocation;
  TPatchProgress& Progress;
  int32_t CopyTotal = 0;
  int32_t ProgressTotal = 0;
  int32_t CopiedBytes = 0;
  bool BackupOpen = false;
  std::unique_ptr<rtl::TFileStream> BackupStream;
  rtl::TFile BackupFile;  // bound to the backup name while BackupOpen
  std::string TargetPath;
};

}  // namespace

void RunPatchScript(rtl::TStream& entryStream, const std::string& gameLocation, TPatchProgress& progress) {
  TPatchRun(entryStream, gameLocation, progress).Run();
}

bool IsSafeTargetName(const std::string& name) { return SafeTargetName(name); }

int32_t ProgressPercentage(int32_t done, int32_t total) {
  TExtendedPrecision precision;
  // The volatile operands and result keep the arithmetic inside the precision guard.
  volatile long double numerator = done;
  volatile long double denominator = total;
  const long double quotient = numerator / denominator;
  volatile long double percent = quotient * 100.0L;
  const long double truncated = std::trunc(static_cast<long double>(percent));
  if (truncated >= 2147483647.0L) return INT32_MAX;
  if (truncated <= -2147483648.0L) return INT32_MIN;
  return static_cast<int32_t>(truncated);
}

void MakeDirectoryTree(const std::string& path) {
  // Outermost first: each prefix that ends before a backslash, then the path itself.
  std::vector<std::string> levels{path};
  std::string level = path;
  for (size_t at = level.rfind('\\'); at != std::string::npos; at = level.rfind('\\')) {
    level.resize(at);
    levels.push_back(level);
  }
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    rtl::MkDir(*it, TIoCheck::Off);
    rtl::IOResult();
  }
}

}  // namespace patch
