// The operating system's files, directories and module name, as the run-time
// layer needs them. Names are Windows-1250 text with backslashes; every call
// returns 0 or the Win32 error code that describes its failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

using FileHandle = intptr_t;
inline constexpr FileHandle InvalidFile = -1;

// Win32 error codes the engine reports (the posix host maps errno onto these).
inline constexpr uint32_t ErrorFileNotFound = 2;
inline constexpr uint32_t ErrorPathNotFound = 3;
inline constexpr uint32_t ErrorTooManyOpenFiles = 4;
inline constexpr uint32_t ErrorAccessDenied = 5;
inline constexpr uint32_t ErrorInvalidHandle = 6;
inline constexpr uint32_t ErrorNotEnoughMemory = 8;
inline constexpr uint32_t ErrorGenFailure = 31;
inline constexpr uint32_t ErrorSharingViolation = 32;
inline constexpr uint32_t ErrorNotSupported = 50;
inline constexpr uint32_t ErrorFileExists = 80;
inline constexpr uint32_t ErrorDiskFull = 112;
inline constexpr uint32_t ErrorInvalidName = 123;
inline constexpr uint32_t ErrorNegativeSeek = 131;
inline constexpr uint32_t ErrorAlreadyExists = 183;
inline constexpr uint32_t ErrorFilenameExcedRange = 206;

// The characters that separate the levels of a name on this system: the
// backslash, and on the posix host the slash too, so that the tool takes the
// host's own paths. Never raises.
const char* PathSeparators();

enum class TAccess { Read, Write, ReadWrite };
enum class TShare { None, Read, Write, ReadWrite };
enum class TDisposition { OpenExisting, CreateAlways, CreateNew };
enum class TOrigin { Begin, Current, End };

// Opens or creates a file with exactly these access, sharing and disposition rules.
uint32_t OpenFile(const std::string& name, TAccess access, TShare share, TDisposition disposition,
                  FileHandle& handle);
// Reads up to count bytes; done receives how many arrived (0 at the end).
uint32_t ReadFile(FileHandle handle, void* buffer, uint32_t count, uint32_t& done);
// Writes count bytes; done receives how many were written.
uint32_t WriteFile(FileHandle handle, const void* buffer, uint32_t count, uint32_t& done);
// Moves the file pointer; a position past the end is allowed.
uint32_t SeekFile(FileHandle handle, int64_t offset, TOrigin origin, int64_t& position);
// Moves the end of the file to the file pointer, cutting or extending with zero bytes.
uint32_t SetEndOfFile(FileHandle handle);
// The file's current size in bytes.
uint32_t FileSize(FileHandle handle, int64_t& size);
// Maps the first length bytes (1 or more) of an open file into memory for
// reading, so a large read costs no copy; view receives their address, valid
// until UnmapFile. Only for a file nobody else may change while it is mapped.
// A host that cannot map returns ErrorNotSupported, and the caller reads instead.
uint32_t MapFile(FileHandle handle, int64_t length, const void*& view);
// Ends a view MapFile made (the same length).
void UnmapFile(const void* view, int64_t length);
uint32_t CloseFile(FileHandle handle);

// Keeps handle, opened for name with access and share, for the next OpenFile
// of the same name with the same access and share and OpenExisting, which
// then takes it, its position at the start, instead of opening the file again
// (under Wine an open and a handle's first use each wait for Wine's server).
// Until then the file stays open with that sharing, but to this process's own
// calls it is as if closed: any other open, rename or delete of it lets go of
// the handle first. A host that keeps nothing closes the handle at once.
void ParkFile(const std::string& name, TAccess access, TShare share, FileHandle handle);
// Closes every handle ParkFile kept that no open has taken.
void CloseParkedFiles();
// Calls CloseParkedFiles when it goes out of scope, however that is left.
struct TParkedFilesCloser {
  ~TParkedFilesCloser() { CloseParkedFiles(); }
};

// Renames a file; never replaces an existing file (183 then).
uint32_t MoveFile(const std::string& from, const std::string& to);
// Renames a file over an existing one in one step, so a reader sees either the
// old file or the new one, never neither (the tool's outputs use it).
uint32_t ReplaceFile(const std::string& from, const std::string& to);
uint32_t DeleteFile(const std::string& name);
// Renames a file as MoveFile does and returns it open for reading, with no
// sharing, under its new name, opening it once for both where the host can.
// moved tells whether the rename happened: when it did not, the code is
// MoveFile's and nothing is open; when only the open failed, OpenFile's.
uint32_t MoveAndOpenFile(const std::string& from, const std::string& to, FileHandle& handle, bool& moved);
// Deletes each named file as DeleteFile does, several at once where the host
// can (a file system may take a while over each); returns the first failure
// in the order of names (0 when none), and sets codes, when given, to each
// name's own code.
uint32_t DeleteFiles(const std::vector<std::string>& names, std::vector<uint32_t>* codes = nullptr);
// Takes the read-only mark off a file (not a link or a directory), which
// deleting it would otherwise refuse; 0 when it had none or it is gone now.
uint32_t ClearReadOnly(const std::string& name);
// How many deletions DeleteFiles keeps under way at once on this host.
extern const size_t ConcurrentDeletions;
// Creates one directory level (183 when it exists).
uint32_t CreateDirectory(const std::string& name);

// What a name refers to, for looking at a game directory without opening anything.
enum class TPathKind { Missing, File, Directory, Other };
// Sets kind for name (a link is looked through); a name that does not exist,
// or whose directory does not, is Missing and returns 0.
uint32_t PathKind(const std::string& name, TPathKind& kind);
// What one look at a name tells: its kind, whether the name itself is a
// symbolic link, junction or other reparse point (its kind is then what it
// leads to, where the system says), and a file's length. A name that does
// not exist, or whose directory does not, is Missing and returns 0.
struct TPathInfo {
  TPathKind Kind = TPathKind::Missing;
  bool Link = false;
  int64_t Length = 0;
};
uint32_t QueryPath(const std::string& name, TPathInfo& info);
// The names of the entries of a directory ("." and ".." left out), in no
// particular order, Windows-1250 ('?' for a character it lacks).
uint32_t DirectoryNames(const std::string& directory, std::vector<std::string>& names);
// The names DirectoryNames would list that end with suffix, its ASCII letters
// in either case. The system sorts them out as it lists where it can, so a
// directory of many other names costs about what an empty one does. A missing
// directory returns 2 or 3.
uint32_t DirectoryNamesEndingWith(const std::string& directory, const std::string& suffix,
                                  std::vector<std::string>& names);
// Whether name ends with suffix, ASCII letters in either case. Never raises.
bool EndsWithIgnoringCase(const std::string& name, const std::string& suffix);
// The bytes the calling user may still write on the volume holding directory.
uint32_t FreeSpace(const std::string& directory, int64_t& bytes);

// --- what the undo journal needs -------------------------------------------
// Writes what the system still holds for the file through to the disk
// (FlushFileBuffers, fsync), so it survives a power cut.
uint32_t FlushFile(FileHandle handle);
// Begins writing what the system holds for an open file through to the disk
// and returns at once: the host flushes a duplicate of the handle on a thread
// of its own, so the caller may close its handle and go on. FinishFlushes
// waits for it. Until then the file counts as open with the handle's sharing;
// an open, rename or delete of it that this refuses waits for the flushes
// first. Returns the system's code when the flush cannot be begun.
uint32_t BeginFlush(FileHandle handle);
// Waits until every flush BeginFlush began is done; returns the first failure
// among them since the last call (0 when none). A host may make the volumes
// of those files durable as a whole here (one journal commit and one flush of
// the disk's cache in place of one per file); a failure it then reports may
// come from another program's file there.
uint32_t FinishFlushes();
// A second handle to an open file, for reading it on another thread after
// the caller has closed its own; close it with CloseFile. It starts at the
// handle's file pointer; where the host can (the posix host does), it moves a
// pointer of its own, so that its reads and seeks never move the handle's. It
// counts for none of this process's sharing rules, so it must only read. A
// host that cannot returns ErrorNotSupported.
uint32_t DuplicateForReading(FileHandle handle, FileHandle& copy);
// For tests: every flush begun from now on reports code as its failure (0 ends this).
void FailFlushesForTests(uint32_t code);
// Writes the named files through to the disk, one after another.
uint32_t FlushFiles(const std::vector<std::string>& names);
// Removes an empty directory (145 when it is not empty, 2 or 3 when missing).
uint32_t RemoveDirectory(const std::string& name);
// The length of the named file, a link not looked through (2 or 3 when missing).
uint32_t FileLength(const std::string& name, int64_t& length);

// --- what the engine refuses to go through ----------------------------------
// Sets link when name itself (not what it leads to) is a symbolic link, a
// junction or another reparse point; a missing name is no link.
uint32_t IsLink(const std::string& name, bool& link);
// Whether the system can hold a file of this name at all (its whole length
// and each part's), judged before any directory of it is made.
bool NameWithinLimits(const std::string& name);

// Full path of the running executable, Windows-1250.
std::string ModuleFileName();
// The process's working directory, without a trailing separator except at a root.
std::string CurrentDirectory();
uint32_t SetCurrentDirectory(const std::string& name);

}  // namespace host
