// The posix host: serves the native tests and zaplata-pack. Windows-1250 names
// become UTF-8 with slashes, errno becomes the Win32 codes the engine reports,
// and the sharing rules of Windows hold between the handles of this process.
#include "host/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utility>

#include "host/FlushQueue.h"
#include "host/Win1250.h"

namespace host {
namespace {

std::string NativeName(const std::string& name) {
  std::string out = Win1250ToUtf8(name);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

bool ParentExists(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return true;
  struct stat st;
  return ::stat(path.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// errno as the Win32 code; path decides between "file" and "path" not found.
uint32_t Win32Error(int err, const std::string& path = {}) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return path.empty() || ParentExists(path) ? ErrorFileNotFound : ErrorPathNotFound;
    case ENOTDIR: return ErrorPathNotFound;
    case EMFILE:
    case ENFILE: return ErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ErrorAccessDenied;
    case EBADF: return ErrorInvalidHandle;
    case ENOMEM: return ErrorNotEnoughMemory;
    case EEXIST: return ErrorAlreadyExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ErrorDiskFull;
    case ENAMETOOLONG: return ErrorFilenameExcedRange;
    case ETXTBSY:
    case EBUSY: return ErrorSharingViolation;
    default: return ErrorGenFailure;
  }
}

// A file without any write permission bit stands for the read-only attribute,
// which refuses writers even to administrators (and so to root here).
bool ReadOnlyFile(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// Every open handle with the file it refers to and the access and sharing it
// was opened with, so that a conflicting open, rename or delete fails with 32
// as on Windows. Only this process's handles are known.
struct TOpenHandle {
  dev_t Device;
  ino_t Inode;
  TAccess Access;
  TShare Share;
};

std::mutex openHandlesLock;
std::map<int, TOpenHandle>& OpenHandles() {
  static std::map<int, TOpenHandle> handles;
  return handles;
}

bool Reads(TAccess a) { return a != TAccess::Write; }
bool Writes(TAccess a) { return a != TAccess::Read; }
bool SharesRead(TShare s) { return s == TShare::Read || s == TShare::ReadWrite; }
bool SharesWrite(TShare s) { return s == TShare::Write || s == TShare::ReadWrite; }

bool Compatible(const TOpenHandle& held, TAccess access, TShare share) {
  if (Reads(access) && !SharesRead(held.Share)) return false;
  if (Writes(access) && !SharesWrite(held.Share)) return false;
  if (Reads(held.Access) && !SharesRead(share)) return false;
  if (Writes(held.Access) && !SharesWrite(share)) return false;
  return true;
}

// True when an open handle refuses this access and sharing (caller holds the lock).
bool SharingConflict(const struct stat& st, TAccess access, TShare share) {
  for (const auto& [fd, held] : OpenHandles())
    if (held.Device == st.st_dev && held.Inode == st.st_ino && !Compatible(held, access, share)) return true;
  return false;
}

// The device of a handle opened here; false for any other.
bool KnownDevice(int fd, dev_t& device) {
  std::lock_guard<std::mutex> lock(openHandlesLock);
  const auto held = OpenHandles().find(fd);
  if (held == OpenHandles().end()) return false;
  device = held->second.Device;
  return true;
}

// True when the file is open at all: no handle here shares deletion.
bool HeldOpen(const struct stat& st) {
  std::lock_guard<std::mutex> lock(openHandlesLock);
  for (const auto& [fd, held] : OpenHandles())
    if (held.Device == st.st_dev && held.Inode == st.st_ino) return true;
  return false;
}

// The handles DuplicateForReading made, each with a file position of its
// own: they are read with pread, so a reader on another thread never moves the
// position the duplicate shares with the run's handle. The count lets every
// other handle's read and seek skip the lock.
std::mutex readCopiesLock;
std::atomic<int> readCopyCount{0};
std::map<int, int64_t>& ReadCopies() {
  static std::map<int, int64_t> copies;
  return copies;
}

// Whether fd is such a copy; position receives its own position then.
bool ReadCopyPosition(int fd, int64_t& position) {
  if (readCopyCount.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard<std::mutex> lock(readCopiesLock);
  const auto copy = ReadCopies().find(fd);
  if (copy == ReadCopies().end()) return false;
  position = copy->second;
  return true;
}

void SetReadCopyPosition(int fd, int64_t position) {
  std::lock_guard<std::mutex> lock(readCopiesLock);
  ReadCopies()[fd] = position;
}

}  // namespace

uint32_t OpenFile(const std::string& name, TAccess access, TShare share, TDisposition disposition,
                  FileHandle& handle) {
  handle = InvalidFile;
  const std::string path = NativeName(name);
  if (path.empty()) return ErrorFileNotFound;
  int flags = O_CLOEXEC;
  flags |= access == TAccess::Read ? O_RDONLY : access == TAccess::Write ? O_WRONLY : O_RDWR;
  if (disposition == TDisposition::CreateAlways) flags |= O_CREAT;
  if (disposition == TDisposition::CreateNew) flags |= O_CREAT | O_EXCL;

  struct stat st;
  // What refuses the open is judged before the file is touched. An existing
  // file is opened first and judged by its handle, which opening it does not
  // change; a creating open must look first, as it would make the file. The
  // handles are only locked for the judging, so that opens on other threads
  // (the look at thousands of files before a run) do not wait for each other;
  // a creating open holds them throughout, as its look and open are one step.
  const bool existing = disposition == TDisposition::OpenExisting;
  std::unique_lock<std::mutex> lock(openHandlesLock, std::defer_lock);
  if (!existing) lock.lock();
  const bool exists = !existing && ::stat(path.c_str(), &st) == 0;
  auto refused = [&]() -> uint32_t {
    if (S_ISDIR(st.st_mode)) return ErrorAccessDenied;
    if (access != TAccess::Read && ReadOnlyFile(st)) return ErrorAccessDenied;
    if (SharingConflict(st, access, share)) return ErrorSharingViolation;
    return 0;
  };
  if (exists)
    if (const uint32_t err = refused()) return err;
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return errno == EEXIST ? ErrorFileExists : Win32Error(errno, path);
  if ((disposition == TDisposition::CreateAlways && exists && ::ftruncate(fd, 0) != 0) || ::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Win32Error(err, path);
  }
  if (existing) {
    lock.lock();
    if (const uint32_t err = refused()) {
      lock.unlock();
      ::close(fd);
      return err;
    }
  }
  OpenHandles()[fd] = {st.st_dev, st.st_ino, access, share};
  handle = fd;
  return 0;
}

uint32_t ReadFile(FileHandle handle, void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  auto* p = static_cast<char*>(buffer);
  const int fd = static_cast<int>(handle);
  int64_t position = 0;
  if (ReadCopyPosition(fd, position)) {
    while (done < count) {
      const ssize_t n = ::pread(fd, p + done, count - done, static_cast<off_t>(position + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        SetReadCopyPosition(fd, position + done);
        return Win32Error(errno);
      }
      if (n == 0) break;
      done += static_cast<uint32_t>(n);
    }
    SetReadCopyPosition(fd, position + done);
    return 0;
  }
  while (done < count) {
    const ssize_t n = ::read(fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Win32Error(errno);
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return 0;
}

uint32_t WriteFile(FileHandle handle, const void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  const auto* p = static_cast<const char*>(buffer);
  while (done < count) {
    const ssize_t n = ::write(static_cast<int>(handle), p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Win32Error(errno);
    }
    done += static_cast<uint32_t>(n);
  }
  return 0;
}

uint32_t SeekFile(FileHandle handle, int64_t offset, TOrigin origin, int64_t& position) {
  int64_t own = 0;
  if (ReadCopyPosition(static_cast<int>(handle), own)) {
    int64_t from = origin == TOrigin::Begin ? 0 : own;
    if (origin == TOrigin::End) {
      struct stat st;
      if (::fstat(static_cast<int>(handle), &st) != 0) return Win32Error(errno);
      from = st.st_size;
    }
    if (offset < 0 && from + offset < 0) return ErrorNegativeSeek;
    position = from + offset;
    SetReadCopyPosition(static_cast<int>(handle), position);
    return 0;
  }
  const int whence = origin == TOrigin::Begin ? SEEK_SET : origin == TOrigin::Current ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(static_cast<int>(handle), static_cast<off_t>(offset), whence);
  if (r < 0) return errno == EINVAL ? ErrorNegativeSeek : Win32Error(errno);
  position = r;
  return 0;
}

uint32_t SetEndOfFile(FileHandle handle) {
  const off_t pos = ::lseek(static_cast<int>(handle), 0, SEEK_CUR);
  if (pos < 0) return Win32Error(errno);
  struct stat st;
  if (::fstat(static_cast<int>(handle), &st) != 0) return Win32Error(errno);
  if (pos > st.st_size) {
    // Reserve the blocks, so a full disk is reported now and not at a later write.
    const int err = ::posix_fallocate(static_cast<int>(handle), st.st_size, pos - st.st_size);
    if (err != 0 && err != EOPNOTSUPP && err != EINVAL) return Win32Error(err);
  }
  if (::ftruncate(static_cast<int>(handle), pos) != 0) return Win32Error(errno);
  return 0;
}

uint32_t FileSize(FileHandle handle, int64_t& size) {
  struct stat st;
  if (::fstat(static_cast<int>(handle), &st) != 0) return Win32Error(errno);
  size = st.st_size;
  return 0;
}

uint32_t MapFile(FileHandle handle, int64_t length, const void*& view) {
  view = nullptr;
  if (length <= 0) return ErrorNotSupported;
  void* p = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_PRIVATE, static_cast<int>(handle), 0);
  if (p == MAP_FAILED) return Win32Error(errno);
  view = p;
  return 0;
}

void UnmapFile(const void* view, int64_t length) {
  if (view) ::munmap(const_cast<void*>(view), static_cast<size_t>(length));
}

void ParkFile(const std::string&, TAccess, TShare, FileHandle handle) { CloseFile(handle); }

uint32_t MoveAndOpenFile(const std::string& from, const std::string& to, FileHandle& handle, bool& moved) {
  handle = InvalidFile;
  moved = false;
  if (const uint32_t err = MoveFile(from, to)) return err;
  moved = true;
  return OpenFile(to, TAccess::Read, TShare::None, TDisposition::OpenExisting, handle);
}

void CloseParkedFiles() {}

uint32_t CloseFile(FileHandle handle) {
  if (handle == InvalidFile) return ErrorInvalidHandle;
  {
    std::lock_guard<std::mutex> lock(openHandlesLock);
    OpenHandles().erase(static_cast<int>(handle));
  }
  if (readCopyCount.load(std::memory_order_acquire) != 0) {
    std::lock_guard<std::mutex> lock(readCopiesLock);
    if (ReadCopies().erase(static_cast<int>(handle)) != 0) readCopyCount.fetch_sub(1, std::memory_order_release);
  }
  return ::close(static_cast<int>(handle)) == 0 ? 0 : Win32Error(errno);
}

uint32_t MoveFile(const std::string& from, const std::string& to) {
  const std::string src = NativeName(from), dst = NativeName(to);
  struct stat st;
  if (::lstat(src.c_str(), &st) != 0) return Win32Error(errno, src);
  if (HeldOpen(st)) return ErrorSharingViolation;
  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return Win32Error(errno, dst);
  // File systems without the no-replace flag: a hard link refuses a taken name too.
  if (::link(src.c_str(), dst.c_str()) != 0) return Win32Error(errno, dst);
  return ::unlink(src.c_str()) == 0 ? 0 : Win32Error(errno, src);
}

uint32_t ReplaceFile(const std::string& from, const std::string& to) {
  const std::string src = NativeName(from), dst = NativeName(to);
  return ::rename(src.c_str(), dst.c_str()) == 0 ? 0 : Win32Error(errno, dst);
}

uint32_t DeleteFile(const std::string& name) {
  const std::string path = NativeName(name);
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    // Windows refuses to delete a directory, a read-only file and an open file.
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && ReadOnlyFile(st))) return ErrorAccessDenied;
    if (HeldOpen(st)) return ErrorSharingViolation;
  }
  return ::unlink(path.c_str()) == 0 ? 0 : Win32Error(errno, path);
}

uint32_t ClearReadOnly(const std::string& name) {
  const std::string path = NativeName(name);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : Win32Error(errno, path);
  if (!S_ISREG(st.st_mode) || !ReadOnlyFile(st)) return 0;
  return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0 ? 0 : Win32Error(errno, path);
}

// Freeing a file's blocks (and discarding them, where the volume asks for
// that) waits for the disk: a few deletions under way at once wait together.
extern const size_t ConcurrentDeletions = 16;

uint32_t CreateDirectory(const std::string& name) {
  const std::string path = NativeName(name);
  if (path.empty()) return ErrorPathNotFound;
  return ::mkdir(path.c_str(), 0777) == 0 ? 0 : Win32Error(errno, path);
}

uint32_t PathKind(const std::string& name, TPathKind& kind) {
  kind = TPathKind::Missing;
  const std::string path = NativeName(name);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : Win32Error(errno, path);
  kind = S_ISREG(st.st_mode) ? TPathKind::File : S_ISDIR(st.st_mode) ? TPathKind::Directory : TPathKind::Other;
  return 0;
}

uint32_t QueryPath(const std::string& name, TPathInfo& info) {
  info = TPathInfo{};
  const std::string path = NativeName(name);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : Win32Error(errno, path);
  if (S_ISLNK(st.st_mode)) {
    info.Link = true;
    // What the link leads to; a dangling one leads nowhere.
    if (::stat(path.c_str(), &st) != 0) {
      info.Kind = TPathKind::Other;
      return 0;
    }
  }
  info.Kind = S_ISREG(st.st_mode) ? TPathKind::File : S_ISDIR(st.st_mode) ? TPathKind::Directory : TPathKind::Other;
  info.Length = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
  return 0;
}

uint32_t DirectoryNames(const std::string& directory, std::vector<std::string>& names) {
  names.clear();
  const std::string path = NativeName(directory);
  DIR* dir = ::opendir(path.empty() ? "." : path.c_str());
  if (!dir) return Win32Error(errno, path);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string text;
    size_t bad = 0;
    if (!Utf8ToWin1250(name, text, bad)) {
      text.clear();
      for (const char c : name) text += static_cast<unsigned char>(c) < 0x80 ? c : '?';
    }
    names.push_back(std::move(text));
  }
  ::closedir(dir);
  return 0;
}

// readdir offers no filter: the whole listing, then the suffix compared.
uint32_t DirectoryNamesEndingWith(const std::string& directory, const std::string& suffix,
                                  std::vector<std::string>& names) {
  if (const uint32_t err = DirectoryNames(directory, names)) return err;
  names.erase(std::remove_if(names.begin(), names.end(),
                             [&](const std::string& name) { return !EndsWithIgnoringCase(name, suffix); }),
              names.end());
  return 0;
}

uint32_t FreeSpace(const std::string& directory, int64_t& bytes) {
  bytes = 0;
  const std::string path = NativeName(directory);
  struct statvfs vfs;
  if (::statvfs(path.empty() ? "." : path.c_str(), &vfs) != 0) return Win32Error(errno, path);
  bytes = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
  return 0;
}

namespace {

// The data and what is needed to read it back (a length, new blocks), not the
// times: an overwrite in place then costs no commit of the file system's journal.
int SyncData(int fd) {
  int result;
  do result = ::fdatasync(fd);
  while (result != 0 && errno == EINTR);
  return result;
}

uint32_t FlushAndClose(FileHandle handle) {
  const int fd = static_cast<int>(handle);
  const uint32_t err = SyncData(fd) == 0 ? 0 : Win32Error(errno);
  ::close(fd);
  return err;
}

// A flush of one file (the journal's, which the run waits for) lasts until
// the disk has taken everything written before it: while one is under way no
// new write-out or flush of a whole volume begins, so that it does not wait
// for those as well. They follow as soon as it is done; the wait at the end
// covers them all the same.
class TUrgentFlushes {
 public:
  void Begin() {
    std::lock_guard<std::mutex> hold(lock_);
    ++underWay_;
  }
  void End() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      --underWay_;
    }
    done_.notify_all();
  }
  void Yield() {
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [this] { return underWay_ == 0; });
  }

 private:
  std::mutex lock_;
  std::condition_variable done_;
  int underWay_ = 0;
};

TUrgentFlushes& Urgent() {
  static auto* const urgent = new TUrgentFlushes;
  return *urgent;
}

// A flush of each file on its own makes the file system commit its journal and
// the disk empty its cache once per file: thousands of times for a game. On a
// volume whose syncfs makes everything on it durable (a journal commit or log
// force, then one flush of the disk's cache) and reports every write-back
// failure since the handle it is given was opened (Linux 5.8 and later), a
// begun flush only writes the file's data out, and the wait that follows makes
// the whole volume durable at once. Elsewhere (FUSE, network file systems,
// FAT) each file is flushed on its own as before.
bool SyncfsReportsFailures() {
  static const bool reports = [] {
    struct utsname name;
    int major = 0, minor = 0;
    return ::uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2 &&
           (major > 5 || (major == 5 && minor >= 8));
  }();
  return reports;
}

bool SyncfsCoversAll(int fd) {
  if (!SyncfsReportsFailures()) return false;
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0xF2F52010:  // F2FS
      return true;
    default: return false;
  }
}

// The volumes the begun flushes have met since the last wait, each with a
// handle on it for syncfs: the first file's there, opened before anything this
// run wrote on it (-1 where each file is flushed on its own). While files are
// handed over, a thread of its own makes the volumes durable again and again,
// so that the file system's journal is committed in slices beside the run and
// the wait at the end finds little left; only a syncfs begun after the last
// write counts, so the wait always makes one more.
class TVolumes {
 public:
  // Files written out between two syncfs beside the run: a commit of the
  // journal costs a flush of the disk's cache, however little it holds.
  static constexpr uint64_t SliceFiles = 64;

  // Returns whether the file's volume is one syncfs covers.
  bool Meet(int fd, dev_t device, uint32_t& err) {
    std::lock_guard<std::mutex> lock(lock_);
    if (failWith_ != 0 && failure_ == 0) failure_ = failWith_;
    auto volume = volumes_.find(device);
    if (volume == volumes_.end()) {
      int keep = -1;
      if (SyncfsCoversAll(fd)) {
        keep = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (keep < 0) {
          err = Win32Error(errno);
          return false;
        }
      }
      volume = volumes_.emplace(device, keep).first;
    }
    err = 0;
    return volume->second >= 0;
  }

  // A file's data has been written out: its metadata may go with the next slice.
  void WrittenOut() {
    std::unique_lock<std::mutex> lock(lock_);
    ++written_;
    if (!started_) {
      try {
        std::thread([this] { Work(); }).detach();
        started_ = true;
      } catch (const std::system_error&) {
        return;  // no thread: the wait does it all
      }
    }
    // The thread sleeps until a slice is due: waking it for each file would only put it back to sleep.
    const bool due = written_ >= synced_ + SliceFiles;
    lock.unlock();
    if (due) wake_.notify_one();
  }

  // After every write-out is done: one syncfs of each volume, begun now,
  // beside a slice that may still be under way (waiting for that first would
  // make the wait two of them long); that slice is waited for afterwards, as
  // a failure it consumed from a volume is the wait's to report.
  uint32_t Finish() {
    std::vector<int> fds;
    {
      std::lock_guard<std::mutex> lock(lock_);
      synced_ = written_;  // no further slice is due: this syncfs covers them all
      for (const auto& [device, fd] : volumes_)
        if (fd >= 0) fds.push_back(fd);
    }
    uint32_t synced = 0;
    for (const int fd : fds)
      if (::syncfs(fd) != 0 && synced == 0) synced = Win32Error(errno);
    std::map<dev_t, int> volumes;
    uint32_t err;
    {
      std::unique_lock<std::mutex> lock(lock_);
      idle_.wait(lock, [this] { return !busy_; });
      volumes.swap(volumes_);
      written_ = synced_ = 0;
      err = std::exchange(failure_, 0);
      if (err == 0) err = syncError_;
      syncError_ = 0;
    }
    if (err == 0) err = synced;
    for (const auto& [device, fd] : volumes) {
      if (fd < 0) continue;
      // A volume met after the look above (by no caller here) is made durable too.
      if (std::find(fds.begin(), fds.end(), fd) == fds.end() && ::syncfs(fd) != 0 && err == 0)
        err = Win32Error(errno);
      ::close(fd);
    }
    return err;
  }

  void FailWith(uint32_t code) {
    std::lock_guard<std::mutex> lock(lock_);
    failWith_ = code;
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(lock_);
    std::vector<int> fds;
    for (;;) {
      wake_.wait(lock, [this] { return written_ >= synced_ + SliceFiles; });
      const uint64_t upTo = written_;
      fds.clear();
      for (const auto& [device, fd] : volumes_)
        if (fd >= 0) fds.push_back(fd);
      busy_ = true;
      lock.unlock();
      Urgent().Yield();
      uint32_t err = 0;
      for (const int fd : fds)
        if (::syncfs(fd) != 0 && err == 0) err = Win32Error(errno);
      lock.lock();
      busy_ = false;
      // A failure this consumed from the volume is the wait's to report.
      if (err != 0 && syncError_ == 0) syncError_ = err;
      synced_ = std::max(synced_, upTo);
      idle_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_, idle_;
  std::map<dev_t, int> volumes_;
  uint64_t written_ = 0, synced_ = 0;
  bool started_ = false, busy_ = false;
  uint32_t syncError_ = 0;
  uint32_t failWith_ = 0;  // tests only
  uint32_t failure_ = 0;   // the first test failure since the last wait
};

TVolumes& Volumes() {
  static auto* const volumes = new TVolumes;
  return *volumes;
}

uint32_t WriteOutAndClose(FileHandle handle) {
  const int fd = static_cast<int>(handle);
  Urgent().Yield();
  int result;
  do result = ::sync_file_range(fd, 0, 0,
                                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  while (result != 0 && errno == EINTR);
  const uint32_t err = result == 0 ? 0 : Win32Error(errno);
  ::close(fd);
  Volumes().WrittenOut();
  return err;
}

// Several at once: the disk takes writes that arrive together in one go.
TFlushQueue& Flushes() {
  static TFlushQueue* const queue = new TFlushQueue(FlushAndClose, 4);
  return *queue;
}
TFlushQueue& WriteOuts() {
  static TFlushQueue* const queue = new TFlushQueue(WriteOutAndClose, 4);
  return *queue;
}

}  // namespace

uint32_t FlushFile(FileHandle handle) {
  Urgent().Begin();
  const uint32_t err = SyncData(static_cast<int>(handle)) == 0 ? 0 : Win32Error(errno);
  Urgent().End();
  return err;
}

uint32_t BeginFlush(FileHandle handle) {
  const int original = static_cast<int>(handle);
  // The volume of a handle opened here is known from its open.
  dev_t device;
  if (!KnownDevice(original, device)) {
    struct stat st;
    if (::fstat(original, &st) != 0) return Win32Error(errno);
    device = st.st_dev;
  }
  uint32_t err = 0;
  const bool batched = Volumes().Meet(original, device, err);
  if (err != 0) return err;
  // The copy stays out of the open handles, so nothing here is refused for it
  // (on Windows such an open waits for the flush instead).
  const int fd = ::fcntl(original, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Win32Error(errno);
  (batched ? WriteOuts() : Flushes()).Push(fd);
  return 0;
}

uint32_t FinishFlushes() {
  uint32_t err = Flushes().Finish();
  if (const uint32_t written = WriteOuts().Finish(); err == 0) err = written;
  // Every write of the files handed over was made before this wait, so the
  // syncfs it begins covers all of them.
  if (const uint32_t synced = Volumes().Finish(); err == 0) err = synced;
  return err;
}

void FailFlushesForTests(uint32_t code) { Volumes().FailWith(code); }

uint32_t DuplicateForReading(FileHandle handle, FileHandle& copy) {
  copy = InvalidFile;
  // Left out of the open handles: a copy only reads, and refuses nobody. It
  // starts where the handle stands and moves on a position of its own.
  const off_t at = ::lseek(static_cast<int>(handle), 0, SEEK_CUR);
  if (at < 0) return Win32Error(errno);
  const int fd = ::fcntl(static_cast<int>(handle), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Win32Error(errno);
  {
    std::lock_guard<std::mutex> lock(readCopiesLock);
    ReadCopies()[fd] = at;
    readCopyCount.fetch_add(1, std::memory_order_release);
  }
  copy = fd;
  return 0;
}

uint32_t FlushFiles(const std::vector<std::string>& names) {
  // One file at a time: a flush of the whole volume would wait for every other
  // program's writes too, and costs no less here.
  for (const std::string& name : names) {
    const int fd = ::open(NativeName(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Win32Error(errno);
    const int result = SyncData(fd);
    const int err = errno;
    ::close(fd);
    if (result != 0) return Win32Error(err);
  }
  return 0;
}

uint32_t RemoveDirectory(const std::string& name) {
  const std::string path = NativeName(name);
  if (::rmdir(path.c_str()) == 0) return 0;
  if (errno == ENOTEMPTY || errno == EEXIST) return 145;  // ERROR_DIR_NOT_EMPTY
  return Win32Error(errno, path);
}

uint32_t FileLength(const std::string& name, int64_t& length) {
  length = 0;
  const std::string path = NativeName(name);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Win32Error(errno, path);
  if (!S_ISREG(st.st_mode)) return ErrorAccessDenied;
  length = st.st_size;
  return 0;
}

uint32_t IsLink(const std::string& name, bool& link) {
  link = false;
  const std::string path = NativeName(name);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : Win32Error(errno, path);
  link = S_ISLNK(st.st_mode);
  return 0;
}

bool NameWithinLimits(const std::string& name) {
  const std::string path = NativeName(name);
  if (path.size() >= PATH_MAX) return false;
  size_t begin = 0;
  for (;;) {
    const size_t end = std::min(path.find('/', begin), path.size());
    if (end - begin > NAME_MAX) return false;
    if (end == path.size()) return true;
    begin = end + 1;
  }
}

std::string ModuleFileName() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  const std::string utf8(buf, static_cast<size_t>(n));
  std::string out;
  size_t bad;
  return Utf8ToWin1250(utf8, out, bad) ? out : utf8;
}

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return {};
  std::string out;
  size_t bad;
  return Utf8ToWin1250(buf, out, bad) ? out : std::string(buf);
}

uint32_t SetCurrentDirectory(const std::string& name) {
  const std::string path = NativeName(name);
  return ::chdir(path.c_str()) == 0 ? 0 : Win32Error(errno, path);
}

const char* PathSeparators() { return "\\/"; }

}  // namespace host
