// The Win32 host: wide-character calls, names converted from Windows-1250 so
// that Czech names work on any system locale, long paths through \\?\.
#include "host/FileSystem.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <system_error>
#include <string>
#include <unordered_map>
#include <vector>

// <windows.h> maps these names onto their A or W forms; here they name the host's own functions.
#undef CreateDirectory
#undef DeleteFile
#undef MoveFile
#undef ReplaceFile
#undef RemoveDirectory
#undef SetCurrentDirectory

#include "host/FlushQueue.h"
#include "host/win32/Profile.h"
#include "host/win32/WideText.h"

namespace host {
namespace {

// A path past the classic limit goes through the \\?\ form, which takes the
// full path with no further parsing, so it is normalised first.
std::wstring SystemName(const std::string& name) {
  std::wstring w = Wide(name);
  if (w.size() < MAX_PATH - 12 || w.rfind(L"\\\\?\\", 0) == 0) return w;
  const DWORD need = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (need == 0) return w;
  std::wstring full(need, L'\0');
  const DWORD got = ::GetFullPathNameW(w.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return w;
  full.resize(got);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

HANDLE H(FileHandle h) { return reinterpret_cast<HANDLE>(h); }

// The handles whose flush is queued or under way. A flush works on the
// caller's own handle rather than a duplicate, which would cost a round trip
// to Wine's server to make and another to close: the caller's close of such a
// handle is left to the flush thread.
struct TFlushing {
  int Pending = 0;
  bool OwnerClosed = false;
  std::string Name;  // as OpenFile opened it: a call on that name waits for this flush alone
};
std::mutex FlushingLock;
std::unordered_map<HANDLE, TFlushing>& Flushing() {
  static auto* const handles = new std::unordered_map<HANDLE, TFlushing>;
  return *handles;
}
// The name each handle OpenFile made was opened with, until it is closed.
std::unordered_map<HANDLE, std::string>& OpenNames() {
  static auto* const names = new std::unordered_map<HANDLE, std::string>;
  return *names;
}
void Opened(HANDLE handle, const std::string& name) {
  const std::lock_guard<std::mutex> lock(FlushingLock);
  OpenNames()[handle] = name;
}
// Closes a handle no flush holds.
void CloseUnflushed(HANDLE handle) {
  {
    const std::lock_guard<std::mutex> lock(FlushingLock);
    OpenNames().erase(handle);
  }
  ::CloseHandle(handle);
}

uint32_t FlushAndRelease(FileHandle handle) {
  HOST_PROFILE(FlushThread);
  const uint32_t err = ::FlushFileBuffers(H(handle)) ? 0 : ::GetLastError();
  bool close = false;
  {
    const std::lock_guard<std::mutex> lock(FlushingLock);
    const auto found = Flushing().find(H(handle));
    if (--found->second.Pending == 0) {
      close = found->second.OwnerClosed;
      Flushing().erase(found);
      if (close) OpenNames().erase(H(handle));
    }
  }
  if (close) ::CloseHandle(H(handle));
  return err;
}

TFlushQueue& Flushes() {
  // Under Wine each wake of a worker is a request to Wine's server made by the run's own thread.
  static TFlushQueue* const queue = new TFlushQueue(FlushAndRelease, 8, TFlushQueue::TWake::WhenNeeded);
  return *queue;
}

// Waits until no flush of a handle opened as name is queued or under way,
// flushing any still queued on this thread; false when there was none.
bool ExpediteFlushesOf(const std::string& name) {
  HOST_PROFILE(FlushOwn);
  std::vector<HANDLE> handles;
  {
    const std::lock_guard<std::mutex> lock(FlushingLock);
    for (const auto& [handle, flushing] : Flushing())
      if (flushing.Name == name) handles.push_back(handle);
  }
  for (const HANDLE handle : handles) Flushes().Expedite(reinterpret_cast<FileHandle>(handle));
  return !handles.empty();
}

// A file whose flush is under way is still open with its writer's sharing:
// a call it refuses is tried again once that file's flush is done (the
// flushes queued after it need not be), or, where no flush of that name is
// known (another spelling of it), once all are. Whether a flush was under way
// is asked before the call, as it may end before the refusal is seen.
template <class TCall>
uint32_t AfterFlushes(const std::string& name, TCall call) {
  const bool flushing = Flushes().Busy();
  uint32_t err = call();
  if (err != ERROR_SHARING_VIOLATION || !flushing) return err;
  HOST_PROFILE(FlushWait);
  if (ExpediteFlushesOf(name) && (err = call()) != ERROR_SHARING_VIOLATION) return err;
  Flushes().Drain();
  return call();
}

// Handles kept for a later open of the same file: the look before a run has
// each file it will rewrite open already, and under Wine an open and a
// handle's first use each wait for Wine's server. Bounded, as each holds
// descriptors in this process and in the server.
struct TParked {
  HANDLE Handle;
  TAccess Access;
  TShare Share;
};
constexpr size_t MostParked = 4096;
std::mutex ParkedLock;
std::unordered_map<std::string, TParked>& Parked() {
  static auto* const parked = new std::unordered_map<std::string, TParked>;
  return *parked;
}
bool AnyParked() {
  const std::lock_guard<std::mutex> lock(ParkedLock);
  return !Parked().empty();
}

// The parked handle of name when it was opened with this access and share
// (and want is set); any other parked handle of name is closed.
HANDLE Unpark(const std::string& name, bool want, TAccess access, TShare share) {
  TParked found;
  {
    const std::lock_guard<std::mutex> lock(ParkedLock);
    const auto at = Parked().find(name);
    if (at == Parked().end()) return INVALID_HANDLE_VALUE;
    found = at->second;
    Parked().erase(at);
  }
  if (want && found.Access == access && found.Share == share) return found.Handle;
  CloseUnflushed(found.Handle);
  return INVALID_HANDLE_VALUE;
}
void ReleaseParked(const std::string& name) { Unpark(name, false, TAccess::Read, TShare::None); }

// A parked handle may hold a file under another spelling of its name: a call
// the sharing refuses lets go of every parked handle and is tried again.
template <class TCall>
uint32_t AfterParked(TCall call) {
  const uint32_t err = call();
  if (err != ERROR_SHARING_VIOLATION || !AnyParked()) return err;
  CloseParkedFiles();
  return call();
}

}  // namespace

void ParkFile(const std::string& name, TAccess access, TShare share, FileHandle handle) {
  if (handle == InvalidFile) return;
  {
    const std::lock_guard<std::mutex> lock(ParkedLock);
    if (Parked().size() < MostParked && Parked().emplace(name, TParked{H(handle), access, share}).second) return;
  }
  CloseUnflushed(H(handle));
}

void CloseParkedFiles() {
  std::unordered_map<std::string, TParked> parked;
  {
    const std::lock_guard<std::mutex> lock(ParkedLock);
    parked.swap(Parked());
  }
  for (const auto& [name, file] : parked) CloseUnflushed(file.Handle);
}

uint32_t OpenFile(const std::string& name, TAccess access, TShare share, TDisposition disposition,
                  FileHandle& handle) {
  HOST_PROFILE(OpenFile);
  handle = InvalidFile;
  const DWORD acc = access == TAccess::Read ? GENERIC_READ
                    : access == TAccess::Write ? GENERIC_WRITE
                                               : GENERIC_READ | GENERIC_WRITE;
  const DWORD shr = share == TShare::None ? 0
                    : share == TShare::Read ? FILE_SHARE_READ
                    : share == TShare::Write ? FILE_SHARE_WRITE
                                             : FILE_SHARE_READ | FILE_SHARE_WRITE;
  const DWORD disp = disposition == TDisposition::OpenExisting ? OPEN_EXISTING
                     : disposition == TDisposition::CreateAlways ? CREATE_ALWAYS
                                                                 : CREATE_NEW;
  if (name.empty()) return ERROR_FILE_NOT_FOUND;
#ifdef ZAPLATA_HOST_PROFILE
  if (disposition == TDisposition::CreateNew && name.ends_with("zaplata.journal")) HOST_PROFILE_PHASE(InRun);
#endif
  if (const HANDLE parked = Unpark(name, disposition == TDisposition::OpenExisting, access, share);
      parked != INVALID_HANDLE_VALUE) {
    LARGE_INTEGER start{};
    ::SetFilePointerEx(parked, start, nullptr, FILE_BEGIN);
    handle = reinterpret_cast<FileHandle>(parked);
    Opened(parked, name);
    return 0;
  }
  const std::wstring systemName = SystemName(name);
  HANDLE h = INVALID_HANDLE_VALUE;
  const uint32_t err = AfterParked([&] {
    return AfterFlushes(name, [&]() -> uint32_t {
      h = ::CreateFileW(systemName.c_str(), acc, shr, nullptr, disp, FILE_ATTRIBUTE_NORMAL, nullptr);
      return h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    });
  });
  if (err != 0) return err;
  handle = reinterpret_cast<FileHandle>(h);
  Opened(h, name);
  return 0;
}

uint32_t ReadFile(FileHandle handle, void* buffer, uint32_t count, uint32_t& done) {
  HOST_PROFILE(ReadFile);
  DWORD got = 0;
  done = 0;
  if (!::ReadFile(H(handle), buffer, count, &got, nullptr)) return ::GetLastError();
  done = got;
  return 0;
}

uint32_t WriteFile(FileHandle handle, const void* buffer, uint32_t count, uint32_t& done) {
  HOST_PROFILE(WriteFile);
  DWORD put = 0;
  done = 0;
  if (!::WriteFile(H(handle), buffer, count, &put, nullptr)) return ::GetLastError();
  done = put;
  return put == count ? 0 : ERROR_DISK_FULL;
}

uint32_t SeekFile(FileHandle handle, int64_t offset, TOrigin origin, int64_t& position) {
  HOST_PROFILE(SeekFile);
  LARGE_INTEGER dist, now;
  dist.QuadPart = offset;
  const DWORD method = origin == TOrigin::Begin ? FILE_BEGIN : origin == TOrigin::Current ? FILE_CURRENT : FILE_END;
  if (!::SetFilePointerEx(H(handle), dist, &now, method)) return ::GetLastError();
  position = now.QuadPart;
  return 0;
}

uint32_t SetEndOfFile(FileHandle handle) {
  HOST_PROFILE(SetEndOfFile);
  return ::SetEndOfFile(H(handle)) ? 0 : ::GetLastError();
}

uint32_t FileSize(FileHandle handle, int64_t& size) {
  HOST_PROFILE(FileSize);
  LARGE_INTEGER s;
  if (!::GetFileSizeEx(H(handle), &s)) return ::GetLastError();
  size = s.QuadPart;
  return 0;
}

uint32_t CloseFile(FileHandle handle) {
  HOST_PROFILE(CloseFile);
  if (handle == InvalidFile) return ERROR_INVALID_HANDLE;
  {
    const std::lock_guard<std::mutex> lock(FlushingLock);
    const auto found = Flushing().find(H(handle));
    if (found != Flushing().end()) {
      found->second.OwnerClosed = true;
      return 0;
    }
    OpenNames().erase(H(handle));
  }
  return ::CloseHandle(H(handle)) ? 0 : ::GetLastError();
}

uint32_t MoveFile(const std::string& from, const std::string& to) {
  HOST_PROFILE(MoveFile);
  ReleaseParked(from);
  ReleaseParked(to);
  const std::wstring src = SystemName(from), dst = SystemName(to);
  return AfterParked([&] {
    return AfterFlushes(from, [&]() -> uint32_t { return ::MoveFileW(src.c_str(), dst.c_str()) ? 0 : ::GetLastError(); });
  });
}

namespace {

// Renames the file open as file (with delete access) to name, never over an
// existing file; ErrorNotSupported when the system offers no such call.
uint32_t RenameOpenFile(HANDLE file, const std::string& name) {
  using TSetInformation = LONG(WINAPI*)(HANDLE, void*, void*, ULONG, int);
  using TStatusToError = ULONG(WINAPI*)(LONG);
  static const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  static const auto setInformation =
      ntdll ? reinterpret_cast<TSetInformation>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtSetInformationFile")))
            : nullptr;
  static const auto statusToError =
      ntdll ? reinterpret_cast<TStatusToError>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlNtStatusToDosError")))
            : nullptr;
  if (!setInformation || !statusToError) return ErrorNotSupported;
  // The system's own form of the full name: \??\ before the drive or UNC\ before the server.
  std::wstring target = SystemName(name);
  if (target.rfind(L"\\\\?\\", 0) == 0) {
    target = L"\\??\\" + target.substr(4);
  } else {
    const DWORD need = ::GetFullPathNameW(target.c_str(), 0, nullptr, nullptr);
    if (need == 0) return ::GetLastError();
    std::wstring full(need, L'\0');
    const DWORD got = ::GetFullPathNameW(target.c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need) return ERROR_INVALID_NAME;
    full.resize(got);
    target = full.rfind(L"\\\\", 0) == 0 ? L"\\??\\UNC\\" + full.substr(2) : L"\\??\\" + full;
  }
  // FILE_RENAME_INFORMATION: whether to replace, a root (none), the name's length in bytes, the name.
  struct TRenameHead {
    BOOLEAN ReplaceIfExists;
    HANDLE RootDirectory;
    ULONG FileNameLength;
  };
  const size_t nameBytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> info(offsetof(TRenameHead, FileNameLength) + sizeof(ULONG) + nameBytes + sizeof(wchar_t));
  TRenameHead head{FALSE, nullptr, static_cast<ULONG>(nameBytes)};
  std::memcpy(info.data(), &head, sizeof head < info.size() ? sizeof head : info.size());
  std::memcpy(info.data() + offsetof(TRenameHead, FileNameLength) + sizeof(ULONG), target.data(), nameBytes);
  struct {
    void* Status;
    ULONG_PTR Information;
  } io{};
  constexpr int FileRenameInformation = 10;
  const LONG status = setInformation(file, &io, info.data(), static_cast<ULONG>(info.size()), FileRenameInformation);
  return status == 0 ? 0 : statusToError(status);
}

}  // namespace

uint32_t MoveAndOpenFile(const std::string& from, const std::string& to, FileHandle& handle, bool& moved) {
  HOST_PROFILE(MoveAndOpen);
  handle = InvalidFile;
  moved = false;
  ReleaseParked(from);
  ReleaseParked(to);
  // One open with delete access renames the file by its handle and then reads
  // it: Wine asks its server once where a rename and a second open take four.
  const std::wstring source = SystemName(from);
  HANDLE h = INVALID_HANDLE_VALUE;
  AfterParked([&] {
    return AfterFlushes(from, [&]() -> uint32_t {
      h = ::CreateFileW(source.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
      return h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    });
  });
  if (h != INVALID_HANDLE_VALUE) {
    const uint32_t err = RenameOpenFile(h, to);
    if (err == 0) {
      moved = true;
      handle = reinterpret_cast<FileHandle>(h);
      return 0;
    }
    ::CloseHandle(h);
    if (err == ERROR_ALREADY_EXISTS) return err;
  }
  // Whatever refused the single open (another program sharing the file with
  // deleters, a system without the call) is left to the rename as MoveFile does it.
  if (const uint32_t err = MoveFile(from, to)) return err;
  moved = true;
  return OpenFile(to, TAccess::Read, TShare::None, TDisposition::OpenExisting, handle);
}

uint32_t ReplaceFile(const std::string& from, const std::string& to) {
  HOST_PROFILE(ReplaceFile);
  ReleaseParked(from);
  ReleaseParked(to);
  const std::wstring src = SystemName(from), dst = SystemName(to);
  return AfterParked([&] {
    return AfterFlushes(from, [&]() -> uint32_t {
      return ::MoveFileExW(src.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : ::GetLastError();
    });
  });
}

uint32_t DeleteFile(const std::string& name) {
  HOST_PROFILE(DeleteFile);
  ReleaseParked(name);
  const std::wstring path = SystemName(name);
  return AfterParked(
      [&] { return AfterFlushes(name, [&]() -> uint32_t { return ::DeleteFileW(path.c_str()) ? 0 : ::GetLastError(); }); });
}

uint32_t ClearReadOnly(const std::string& name) {
  const std::wstring path = SystemName(name);
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = ::GetLastError();
    return err == ERROR_FILE_NOT_FOUND ? 0 : err;
  }
  if (!(attributes & FILE_ATTRIBUTE_READONLY) || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return 0;
  return ::SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) ? 0 : ::GetLastError();
}

uint32_t CreateDirectory(const std::string& name) {
  HOST_PROFILE(CreateDirectory);
  if (name.empty()) return ERROR_PATH_NOT_FOUND;
  return ::CreateDirectoryW(SystemName(name).c_str(), nullptr) ? 0 : ::GetLastError();
}

uint32_t PathKind(const std::string& name, TPathKind& kind) {
  HOST_PROFILE(PathKind);
  kind = TPathKind::Missing;
  const DWORD attributes = ::GetFileAttributesW(SystemName(name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = ::GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? 0 : err;
  }
  // A reparse point is looked through as the engine's opens would be; what the
  // engine refuses to traverse is its own business.
  kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? TPathKind::Directory
         : (attributes & FILE_ATTRIBUTE_DEVICE)  ? TPathKind::Other
                                                 : TPathKind::File;
  return 0;
}

uint32_t QueryPath(const std::string& name, TPathInfo& info) {
  HOST_PROFILE(QueryPath);
  info = TPathInfo{};
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(SystemName(name).c_str(), GetFileExInfoStandard, &data)) {
    const DWORD err = ::GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? 0 : err;
  }
  const DWORD attributes = data.dwFileAttributes;
  info.Link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  info.Kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? TPathKind::Directory
              : (attributes & FILE_ATTRIBUTE_DEVICE)  ? TPathKind::Other
                                                      : TPathKind::File;
  if (info.Kind == TPathKind::File)
    info.Length = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return 0;
}

namespace {

// The entries of directory whose names match the system's wildcard mask
// (a '*' before suffix), that also end with suffix: the mask is matched in
// the system's own letter case rules and against short names too.
uint32_t ListDirectory(const std::string& directory, const std::string& suffix, std::vector<std::string>& names) {
  names.clear();
  std::string mask = directory.empty() ? std::string(".") : directory;
  if (mask.back() != '\\') mask += '\\';
  mask += '*';
  mask += suffix;
  WIN32_FIND_DATAW data;
  // The basic level leaves out the short name, and the large fetch asks for
  // many entries per call: under Wine each call is a round trip to its server.
  const HANDLE find = ::FindFirstFileExW(SystemName(mask).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    return err == ERROR_FILE_NOT_FOUND ? 0 : err;  // nothing matched, or a root without entries
  }
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    std::string narrow = Narrow(name);
    if (suffix.empty() || EndsWithIgnoringCase(narrow, suffix)) names.push_back(std::move(narrow));
  } while (::FindNextFileW(find, &data));
  const DWORD err = ::GetLastError();
  ::FindClose(find);
  return err == ERROR_NO_MORE_FILES ? 0 : err;
}

}  // namespace

uint32_t DirectoryNames(const std::string& directory, std::vector<std::string>& names) {
  HOST_PROFILE(DirectoryNames);
  return ListDirectory(directory, "", names);
}

uint32_t DirectoryNamesEndingWith(const std::string& directory, const std::string& suffix,
                                  std::vector<std::string>& names) {
  HOST_PROFILE(NamesEndingWith);
  return ListDirectory(directory, suffix, names);
}

uint32_t FreeSpace(const std::string& directory, int64_t& bytes) {
  HOST_PROFILE(FreeSpace);
  bytes = 0;
  // The root form of a long name must end in a backslash to name a directory.
  std::wstring dir = SystemName(directory.empty() ? std::string(".") : directory);
  if (dir.back() != L'\\') dir += L'\\';
  ULARGE_INTEGER available;
  if (!::GetDiskFreeSpaceExW(dir.c_str(), &available, nullptr, nullptr)) return ::GetLastError();
  bytes = static_cast<int64_t>(available.QuadPart > uint64_t{INT64_MAX} ? uint64_t{INT64_MAX} : available.QuadPart);
  return 0;
}

uint32_t FlushFile(FileHandle handle) {
  HOST_PROFILE(FlushFile);
  return ::FlushFileBuffers(H(handle)) ? 0 : ::GetLastError();
}

uint32_t BeginFlush(FileHandle handle) {
  HOST_PROFILE(BeginFlush);
  {
    const std::lock_guard<std::mutex> lock(FlushingLock);
    TFlushing& flushing = Flushing()[H(handle)];
    ++flushing.Pending;
    if (const auto name = OpenNames().find(H(handle)); name != OpenNames().end()) flushing.Name = name->second;
  }
  Flushes().Push(handle);
  return 0;
}

uint32_t FinishFlushes() {
  HOST_PROFILE(FinishFlushes);
  return Flushes().Finish();
}

void FailFlushesForTests(uint32_t code) { Flushes().FailWith(code); }

// A duplicate would hold the file open against the run's own exclusive opens.
uint32_t DuplicateForReading(FileHandle, FileHandle& copy) {
  copy = InvalidFile;
  return ErrorNotSupported;
}

uint32_t FlushFiles(const std::vector<std::string>& names) {
  HOST_PROFILE(FlushFiles);
  for (const std::string& name : names) {
    ReleaseParked(name);
    const std::wstring path = SystemName(name);
    HANDLE h = INVALID_HANDLE_VALUE;
    const uint32_t open = AfterParked([&] {
      return AfterFlushes(name, [&]() -> uint32_t {
        h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
        return h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
      });
    });
    if (open != 0) return open;
    const bool ok = ::FlushFileBuffers(h);
    const DWORD err = ::GetLastError();
    ::CloseHandle(h);
    if (!ok) return err;
  }
  return 0;
}

uint32_t RemoveDirectory(const std::string& name) {
  HOST_PROFILE(RemoveDirectory);
  return ::RemoveDirectoryW(SystemName(name).c_str()) ? 0 : ::GetLastError();
}

// Under Wine each deletion is an open, a mark and a close, each waiting for
// Wine's server: a few deletions under way at once wait together.
extern const size_t ConcurrentDeletions = 4;

// Wine maps a view straight from the file's pages, so copy records take a
// backup's bytes without reading it into a buffer first. The 32-bit address
// space is shared with the payload: a backup past this size is read in blocks.
constexpr int64_t MostMapped = int64_t{256} << 20;

uint32_t MapFile(FileHandle handle, int64_t length, const void*& view) {
  HOST_PROFILE(MapFile);
  view = nullptr;
  if (length <= 0 || length > MostMapped) return ErrorNotSupported;
  const HANDLE mapping = ::CreateFileMappingW(H(handle), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!mapping) return ::GetLastError();
  view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(length));
  const DWORD err = view ? 0 : ::GetLastError();
  // The view keeps the mapping alive on its own.
  ::CloseHandle(mapping);
  return err;
}

void UnmapFile(const void* view, int64_t) {
  if (view) ::UnmapViewOfFile(view);
}

uint32_t FileLength(const std::string& name, int64_t& length) {
  HOST_PROFILE(FileLength);
  length = 0;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(SystemName(name).c_str(), GetFileExInfoStandard, &data)) return ::GetLastError();
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return ERROR_ACCESS_DENIED;
  length = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return 0;
}

uint32_t IsLink(const std::string& name, bool& link) {
  HOST_PROFILE(IsLink);
  link = false;
  const DWORD attributes = ::GetFileAttributesW(SystemName(name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = ::GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? 0 : err;
  }
  link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return 0;
}

bool NameWithinLimits(const std::string& name) {
  // The long form takes 32,767 characters with its \\?\ and terminator; a part, 255.
  const std::wstring w = Wide(name);
  if (w.size() > 32767 - 8) return false;
  size_t begin = 0;
  for (;;) {
    const size_t end = std::min(w.find(L'\\', begin), w.size());
    if (end - begin > 255) return false;
    if (end == w.size()) return true;
    begin = end + 1;
  }
}

std::string ModuleFileName() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return Narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

std::string CurrentDirectory() {
  const DWORD need = ::GetCurrentDirectoryW(0, nullptr);
  if (need == 0) return {};
  std::wstring buf(need, L'\0');
  const DWORD got = ::GetCurrentDirectoryW(need, buf.data());
  buf.resize(got);
  return Narrow(buf);
}

uint32_t SetCurrentDirectory(const std::string& name) {
  return ::SetCurrentDirectoryW(Wide(name).c_str()) ? 0 : ::GetLastError();
}

const char* PathSeparators() { return "\\"; }

}  // namespace host
