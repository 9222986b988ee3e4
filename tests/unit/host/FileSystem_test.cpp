#include "host/FileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>

#include "unit/TempDir.h"

#ifndef _WIN32
#include <csignal>
#include <stdlib.h>
#include <sys/resource.h>
#endif

using namespace host;
using testing_support::TTempDir;

namespace {

// Opens, keeping the handle for the test's lifetime; returns the error code.
class TOpener {
 public:
  ~TOpener() {
    for (FileHandle h : handles_) CloseFile(h);
  }
  // The host reports the handle and the code separately; the check ties them together, so that a
  // valid handle comes back exactly when the code is 0. Only successful opens are kept, which
  // means a refused open leaves Last() at the handle of the one before.
  uint32_t Open(const std::string& name, TAccess access, TShare share,
                TDisposition disposition = TDisposition::OpenExisting) {
    FileHandle h = InvalidFile;
    const uint32_t code = OpenFile(name, access, share, disposition, h);
    EXPECT_EQ(h != InvalidFile, code == 0);
    if (code == 0) handles_.push_back(h);
    return code;
  }
  // Needs an open that succeeded since the last CloseAll, as back() of an empty vector is
  // undefined; the tests therefore assert the open before they use it.
  FileHandle Last() const { return handles_.back(); }
  void CloseAll() {
    for (FileHandle h : handles_) CloseFile(h);
    // Emptied so that the destructor does not close the same handles a second time.
    handles_.clear();
  }

 private:
  std::vector<FileHandle> handles_;
};

class HostFileSystem : public ::testing::Test {
 protected:
  TTempDir Dir;
  // Declared after Dir and so destroyed before it: the handles are closed by the time the
  // directory goes.
  TOpener Files;
};

// A missing last part of the name gives "file not found", a missing or non-directory part before
// it "path not found", and a directory opened for writing "access denied".
TEST_F(HostFileSystem, OpenReportsWin32Codes) {
  Dir.Put("file", "x");
  std::filesystem::create_directory(Dir.Path("dir"));
  struct {
    const char* name;
    TAccess access;
    uint32_t code;
  } const cases[] = {
      {"file", TAccess::ReadWrite, 0},
      {"missing", TAccess::Read, ErrorFileNotFound},
      {"nodir/missing", TAccess::Read, ErrorPathNotFound},
      {"nodir/deeper/missing", TAccess::Read, ErrorPathNotFound},
      {"file/below", TAccess::Read, ErrorPathNotFound},
      {"dir", TAccess::ReadWrite, ErrorAccessDenied},
      {"dir", TAccess::Write, ErrorAccessDenied},
  };
  // The handle of "file" stays open through the later rows; it shares everything, so it cannot
  // turn their codes into sharing violations.
  for (const auto& c : cases)
    EXPECT_EQ(Files.Open(Dir.Name(c.name), c.access, TShare::ReadWrite), c.code) << c.name;
}

TEST_F(HostFileSystem, ReadOnlyFileRefusesWriters) {
  // Some accounts, such as root on POSIX, may write to files marked read-only; the refusals below
  // could not be seen there.
  if (!Dir.ReadOnlyHolds()) GTEST_SKIP() << "read-only files are writable here";
  Dir.Put("ro", "x");
  Dir.MakeReadOnly("ro");
  EXPECT_EQ(Files.Open(Dir.Name("ro"), TAccess::Read, TShare::ReadWrite), 0u);
  EXPECT_EQ(Files.Open(Dir.Name("ro"), TAccess::Write, TShare::ReadWrite), ErrorAccessDenied);
  // CreateAlways would empty the file if it got through, so the content check after it shows that
  // the refusal comes before any truncation.
  EXPECT_EQ(Files.Open(Dir.Name("ro"), TAccess::ReadWrite, TShare::ReadWrite, TDisposition::CreateAlways),
            ErrorAccessDenied);
  EXPECT_EQ(Dir.Get("ro"), "x");
}

// Sharing is checked both ways: the first open must share what the second wants to do, and the
// second must share what the first already does. In the last row the first open shares everything,
// yet the second is refused because it tolerates only readers while the first holds write access.
TEST_F(HostFileSystem, SharingDecidesWhetherASecondOpenSucceeds) {
  Dir.Put("f", "x");
  struct {
    TAccess firstAccess;
    TShare firstShare;
    TAccess secondAccess;
    TShare secondShare;
    uint32_t code;
  } const cases[] = {
      {TAccess::ReadWrite, TShare::ReadWrite, TAccess::ReadWrite, TShare::ReadWrite, 0},
      {TAccess::Read, TShare::None, TAccess::Read, TShare::ReadWrite, ErrorSharingViolation},
      {TAccess::Write, TShare::None, TAccess::ReadWrite, TShare::ReadWrite, ErrorSharingViolation},
      {TAccess::ReadWrite, TShare::ReadWrite, TAccess::Write, TShare::None, ErrorSharingViolation},
      {TAccess::Read, TShare::Read, TAccess::Read, TShare::ReadWrite, 0},
      {TAccess::Read, TShare::Read, TAccess::Write, TShare::ReadWrite, ErrorSharingViolation},
      {TAccess::Read, TShare::ReadWrite, TAccess::Read, TShare::Read, 0},
      {TAccess::Write, TShare::ReadWrite, TAccess::Read, TShare::Read, ErrorSharingViolation},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    ASSERT_EQ(Files.Open(Dir.Name("f"), c.firstAccess, c.firstShare), 0u) << "case " << i;
    EXPECT_EQ(Files.Open(Dir.Name("f"), c.secondAccess, c.secondShare), c.code) << "case " << i;
    // A handle left from one case would take part in the sharing check of the next.
    Files.CloseAll();
  }
  // An open file can be neither renamed nor deleted; closed, it can.
  ASSERT_EQ(Files.Open(Dir.Name("f"), TAccess::ReadWrite, TShare::ReadWrite), 0u);
  // The holder shares reading and writing, and even so the name can be neither changed nor removed
  // while it is open.
  EXPECT_EQ(MoveFile(Dir.Name("f"), Dir.Name("g")), ErrorSharingViolation);
  EXPECT_EQ(DeleteFile(Dir.Name("f")), ErrorSharingViolation);
  Files.CloseAll();
  EXPECT_EQ(MoveFile(Dir.Name("f"), Dir.Name("g")), 0u);
  EXPECT_EQ(DeleteFile(Dir.Name("g")), 0u);
}

// A parked handle is invisible to the process's own calls: the open that
// matches it takes it, at the start of the file, and any other open, a rename,
// a delete or an open under another spelling of the name lets go of it first.
TEST_F(HostFileSystem, ParkedFilesAreTakenByTheirOpenAndLetGoForAnyOther) {
  // One file for each way of meeting a parked handle: a is reopened alike, b with other access, c
  // renamed, d deleted and e opened under another spelling.
  const char* const names[] = {"a", "b", "c", "d", "e"};
  for (const char* name : names) {
    Dir.Put(name, std::string(name) + "xyz");
    FileHandle h = InvalidFile;
    ASSERT_EQ(OpenFile(Dir.Name(name), TAccess::ReadWrite, TShare::None, TDisposition::OpenExisting, h), 0u);
    // Moves the pointer to 2 before parking. If the matching open did not rewind, the read of
    // "axyz" below would give only "yz".
    char skip[2];
    uint32_t done = 0;
    ASSERT_EQ(ReadFile(h, skip, 2, done), 0u);
    // From here the parked handle is the host's to close; the test does not touch h again.
    ParkFile(Dir.Name(name), TAccess::ReadWrite, TShare::None, h);
  }
  ASSERT_EQ(Files.Open(Dir.Name("a"), TAccess::ReadWrite, TShare::None), 0u);
  char got[8];
  uint32_t done = 0;
  ASSERT_EQ(ReadFile(Files.Last(), got, sizeof got, done), 0u);
  EXPECT_EQ(std::string(got, done), "axyz");
  // The parked handle was opened with no sharing, so this could only be a sharing violation if the
  // host still held it.
  EXPECT_EQ(Files.Open(Dir.Name("b"), TAccess::Read, TShare::Read), 0u);
  EXPECT_EQ(MoveFile(Dir.Name("c"), Dir.Name("c2")), 0u);
  EXPECT_EQ(DeleteFile(Dir.Name("d")), 0u);
  // POSIX resolves "sub/.." only when sub exists, so the directory has to be there before the name
  // that goes through it.
  ASSERT_EQ(CreateDirectory(Dir.Name("sub")), 0u);
  EXPECT_EQ(Files.Open(Dir.Name("sub") + "\\..\\e", TAccess::Write, TShare::None), 0u);
  Files.CloseAll();
  // Closes whatever is still parked before the contents are read back, so nothing is carried over
  // into the next test.
  CloseParkedFiles();
  EXPECT_EQ(Dir.Get("c2"), "cxyz");
  EXPECT_EQ(Files.Open(Dir.Name("d"), TAccess::Read, TShare::ReadWrite), ErrorFileNotFound);
}

// The rename and the open as one: the file is under its new name, open for
// reading and for nobody else; a taken name or a missing file renames nothing.
TEST_F(HostFileSystem, MoveAndOpenRenamesAndHoldsTheFile) {
  Dir.Put("a", "old");
  Dir.Put("b", "B");
  FileHandle h = InvalidFile;
  // Starts out true so that the false expected after a refused move must have been written by the
  // call.
  bool moved = true;
  EXPECT_EQ(MoveAndOpenFile(Dir.Name("a"), Dir.Name("b"), h, moved), ErrorAlreadyExists);
  EXPECT_FALSE(moved);
  // A failed call leaves no handle behind, so there is nothing to close on this path.
  EXPECT_EQ(h, InvalidFile);
  EXPECT_EQ(Dir.Get("a"), "old");
  EXPECT_EQ(Dir.Get("b"), "B");
  EXPECT_EQ(MoveAndOpenFile(Dir.Name("missing"), Dir.Name("c"), h, moved), ErrorFileNotFound);
  EXPECT_FALSE(moved);
  ASSERT_EQ(MoveAndOpenFile(Dir.Name("a"), Dir.Name("a.bak"), h, moved), 0u);
  EXPECT_TRUE(moved);
  char got[8];
  uint32_t done = 0;
  EXPECT_EQ(ReadFile(h, got, sizeof got, done), 0u);
  EXPECT_EQ(std::string(got, done), "old");
  // The newcomer shares everything and is still refused, so the refusal comes from the handle in
  // h, which shares nothing.
  EXPECT_EQ(Files.Open(Dir.Name("a.bak"), TAccess::Read, TShare::ReadWrite), ErrorSharingViolation);
  EXPECT_EQ(Files.Open(Dir.Name("a"), TAccess::Read, TShare::ReadWrite), ErrorFileNotFound);
  // The handle is the caller's to close, and it must be closed before the file can be read again
  // by name.
  EXPECT_EQ(CloseFile(h), 0u);
  EXPECT_EQ(Dir.Get("a.bak"), "old");
}

TEST_F(HostFileSystem, MoveNeverReplaces) {
  Dir.Put("a", "A");
  Dir.Put("b", "B");
  // The refusal must leave both files as they were, the source under its old name and the target
  // with its old bytes.
  EXPECT_EQ(MoveFile(Dir.Name("a"), Dir.Name("b")), ErrorAlreadyExists);
  EXPECT_EQ(Dir.Get("a"), "A");
  EXPECT_EQ(Dir.Get("b"), "B");
  EXPECT_EQ(MoveFile(Dir.Name("missing"), Dir.Name("c")), ErrorFileNotFound);
  // A missing directory gives the path code on the source side and on the target side alike; only
  // a missing file in an existing directory gives the file code.
  EXPECT_EQ(MoveFile(Dir.Name("nodir/missing"), Dir.Name("c")), ErrorPathNotFound);
  EXPECT_EQ(MoveFile(Dir.Name("a"), Dir.Name("nodir/c")), ErrorPathNotFound);
  EXPECT_EQ(MoveFile(Dir.Name("a"), Dir.Name("c")), 0u);
  EXPECT_EQ(Dir.Get("c"), "A");
}

// A begun flush holds the file only inside the host: the caller closes its
// handle and may open, rename or delete the file at once, and the flushes'
// failure is reported once, by the wait that follows them.
TEST_F(HostFileSystem, BegunFlushesLeaveTheFileFreeAndReportTheirFailureOnce) {
  const std::string data(100000, 'f');
  for (int i = 0; i < 20; ++i) {
    const std::string name = Dir.Name("f" + std::to_string(i));
    ASSERT_EQ(Files.Open(name, TAccess::ReadWrite, TShare::None, TDisposition::CreateAlways), 0u);
    uint32_t done = 0;
    ASSERT_EQ(WriteFile(Files.Last(), data.data(), static_cast<uint32_t>(data.size()), done), 0u);
    // The flush is begun while the handle is open, and the handle is closed right after; the host
    // needs nothing more from the caller to complete it.
    ASSERT_EQ(BeginFlush(Files.Last()), 0u);
    Files.CloseAll();
  }
  // An exclusive open, a rename and a delete follow with no wait in between. None of them may fail
  // because a flush of the same file could still be running.
  EXPECT_EQ(Files.Open(Dir.Name("f0"), TAccess::ReadWrite, TShare::None), 0u);
  Files.CloseAll();
  EXPECT_EQ(MoveFile(Dir.Name("f1"), Dir.Name("moved")), 0u);
  EXPECT_EQ(DeleteFile(Dir.Name("f2")), 0u);
  // A file renamed or deleted after its flush was begun must not count as a failed flush.
  EXPECT_EQ(FinishFlushes(), 0u);
  EXPECT_EQ(Dir.Get("moved"), data);

  FailFlushesForTests(1117);
  ASSERT_EQ(Files.Open(Dir.Name("f3"), TAccess::ReadWrite, TShare::None), 0u);
  ASSERT_EQ(BeginFlush(Files.Last()), 0u);
  Files.CloseAll();
  // Switched off before the wait, which still returns 1117: the failure belongs to the flush begun
  // while it was set. The second wait gives 0 because the first one used the failure up.
  FailFlushesForTests(0);
  EXPECT_EQ(FinishFlushes(), 1117u);
  EXPECT_EQ(FinishFlushes(), 0u);
}

TEST_F(HostFileSystem, DirectoryNamesListEveryEntryOnce) {
  Dir.Put("a", "");
  Dir.Put("b.TempKDT", "");
  std::filesystem::create_directory(Dir.Path("sub"));
  const std::string czech = "\x8Elu\x9Dou\xE8k\xFD";  // Windows-1250
  FileHandle h = InvalidFile;
  // Created through the host, which turns the Windows-1250 bytes into the system's own form of the
  // name; the listing has to turn them back into the same bytes.
  ASSERT_EQ(OpenFile(Dir.Root.string() + "\\" + czech, TAccess::Write, TShare::None, TDisposition::CreateNew, h), 0u);
  CloseFile(h);
  std::vector<std::string> names;
  ASSERT_EQ(DirectoryNames(Dir.Root.string(), names), 0u);
  // The order of a directory listing is not fixed. Strings compare their bytes as unsigned, so the
  // name starting with 0x8E sorts after "sub".
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b.TempKDT", "sub", czech}));
  // The vector still holds four names here, so an empty result shows that the call clears the list
  // rather than adding to it. It also shows that "." and ".." are left out.
  ASSERT_EQ(DirectoryNames(Dir.Name("sub"), names), 0u);
  EXPECT_TRUE(names.empty());
  EXPECT_NE(DirectoryNames(Dir.Name("missing"), names), 0u);
}

TEST_F(HostFileSystem, DirectoryNamesEndingWithTakeTheSuffixInAnyCase) {
  const std::string czech = "\x8Elu\x9Dou\xE8k\xFD.tempkdt";  // Windows-1250
  std::filesystem::create_directory(Dir.Path("mixed"));
  for (const char* name : {"a.TempKDT", "b.TEMPKDT", ".TempKDT", "c.TempKDT.bak", "dTempKDT", "e.TempKD", "f"})
    Dir.Put(std::string("mixed/") + name, "");
  std::filesystem::create_directory(Dir.Path("mixed/g.tempKdt"));
  FileHandle h = InvalidFile;
  ASSERT_EQ(OpenFile(Dir.Name("mixed") + "\\" + czech, TAccess::Write, TShare::None, TDisposition::CreateNew, h), 0u);
  CloseFile(h);
  std::filesystem::create_directory(Dir.Path("none"));
  Dir.Put("none/h.txt", "");
  Dir.Put("none/TempKDT", "");
  std::filesystem::create_directory(Dir.Path("empty"));
  enum TOutcome { Listed, Missing, Refused };
  struct {
    std::string directory;
    TOutcome outcome;
    std::vector<std::string> names;
  } const cases[] = {
      {Dir.Name("mixed"), Listed, {".TempKDT", "a.TempKDT", "b.TEMPKDT", "g.tempKdt", czech}},
      {Dir.Name("none"), Listed, {}},
      {Dir.Name("empty"), Listed, {}},
      {Dir.Name("missing"), Missing, {}},
      {Dir.Name("none/h.txt"), Refused, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names{"left over"};
    const uint32_t code = DirectoryNamesEndingWith(c.directory, ".TempKDT", names);
    switch (c.outcome) {
      case Listed: EXPECT_EQ(code, 0u) << c.directory; break;
      case Missing: EXPECT_TRUE(code == ErrorFileNotFound || code == ErrorPathNotFound) << c.directory << ": " << code; break;
      case Refused: EXPECT_NE(code, 0u) << c.directory; break;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.directory;
  }
}

// Unlike MoveFile, an existing target is no obstacle, and neither is an absent one. A missing
// source fails and leaves the target's content alone.
TEST_F(HostFileSystem, ReplaceTakesTheNameOverInOneStep) {
  Dir.Put("new", "N");
  Dir.Put("old", "O");
  EXPECT_EQ(ReplaceFile(Dir.Name("new"), Dir.Name("old")), 0u);
  EXPECT_EQ(Dir.Get("old"), "N");
  EXPECT_EQ(ReplaceFile(Dir.Name("old"), Dir.Name("fresh")), 0u);
  EXPECT_EQ(Dir.Get("fresh"), "N");
  EXPECT_NE(ReplaceFile(Dir.Name("missing"), Dir.Name("fresh")), 0u);
  EXPECT_EQ(Dir.Get("fresh"), "N");
}

TEST_F(HostFileSystem, DeleteAndCreateDirectoryCodes) {
  std::filesystem::create_directory(Dir.Path("dir"));
  Dir.Put("file", "");
  Dir.Put("ro", "x");
  Dir.MakeReadOnly("ro");
  // On POSIX, removing a name depends on the directory's permissions and not on the file's, so
  // there the refusal has to come from the host itself.
  EXPECT_EQ(DeleteFile(Dir.Name("ro")), ErrorAccessDenied);
  EXPECT_EQ(Dir.Get("ro"), "x");
  EXPECT_EQ(DeleteFile(Dir.Name("dir")), ErrorAccessDenied);
  EXPECT_EQ(DeleteFile(Dir.Name("missing")), ErrorFileNotFound);
  EXPECT_EQ(CreateDirectory(Dir.Name("dir")), ErrorAlreadyExists);
  EXPECT_EQ(CreateDirectory(Dir.Name("file")), ErrorAlreadyExists);
  // Must come before x is created: only the last part of the path is made, missing parents are
  // not.
  EXPECT_EQ(CreateDirectory(Dir.Name("x/y")), ErrorPathNotFound);
  EXPECT_EQ(CreateDirectory(Dir.Name("x")), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(Dir.Path("x")));
}

// Ten bytes are cut to three at pointer 3, then grown to six at pointer 6. The bytes gained must
// read as zeros and not as the old digits "345".
TEST_F(HostFileSystem, EndOfFileFollowsThePointerBothWays) {
  Dir.Put("f", "0123456789");
  ASSERT_EQ(Files.Open(Dir.Name("f"), TAccess::ReadWrite, TShare::ReadWrite), 0u);
  int64_t position = -1, size = -1;
  EXPECT_EQ(SeekFile(Files.Last(), 3, TOrigin::Begin, position), 0u);
  EXPECT_EQ(SetEndOfFile(Files.Last()), 0u);
  EXPECT_EQ(SeekFile(Files.Last(), 6, TOrigin::Begin, position), 0u);
  EXPECT_EQ(SetEndOfFile(Files.Last()), 0u);
  EXPECT_EQ(FileSize(Files.Last(), size), 0u);
  EXPECT_EQ(size, 6);
  // A position before the start of the file is refused with its own code.
  EXPECT_EQ(SeekFile(Files.Last(), -1, TOrigin::Begin, position), 131u);
  Files.CloseAll();
  // The length is given because the literal would otherwise end at its first zero, after "012".
  EXPECT_EQ(Dir.Get("f"), std::string("012\0\0\0", 6));
}

TEST_F(HostFileSystem, WindowsCodePageAndLongNames) {
  // "\Žluťoučký" in Windows-1250: the host converts it, whatever the system's code page.
  const std::string czech = Dir.Root.string() + "\\\x8Elu\x9Dou\xE8k\xFD";
  EXPECT_EQ(CreateDirectory(czech), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(Dir.Root / u8"Žluťoučký"));
  // Past the classic 260-character limit.
  std::string name = Dir.Root.string();
  // The same directory twice: name with backslashes for the host, native for checks through the
  // standard library.
  std::filesystem::path native = Dir.Root;
  for (int i = 0; i < 4; ++i) {
    const std::string level(70, static_cast<char>('a' + i));
    name += "\\" + level;
    native /= level;
    ASSERT_EQ(CreateDirectory(name), 0u) << name.size();
  }
  // Four levels of 71 characters, separator included, make 284; the root adds the rest. Each
  // single level stays short, so only the whole path is long.
  ASSERT_GT(name.size(), 300u);
  ASSERT_EQ(Files.Open(name + "\\f", TAccess::ReadWrite, TShare::ReadWrite, TDisposition::CreateAlways), 0u);
  uint32_t done = 0;
  EXPECT_EQ(WriteFile(Files.Last(), "abc", 3, done), 0u);
  Files.CloseAll();
  EXPECT_EQ(MoveFile(name + "\\f", name + "\\g"), 0u);
  EXPECT_EQ(std::filesystem::file_size(native / "g"), 3u);
  EXPECT_EQ(DeleteFile(name + "\\g"), 0u);
}

#ifndef _WIN32
// Limits of the process stand in for a full disk and for the handle table.
class TLimit {
 public:
  // Only the soft limit is lowered. The hard one stays, so the destructor can raise the soft limit
  // again without special rights.
  TLimit(int resource, rlim_t value) : resource_(resource) {
    getrlimit(resource_, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = value;
    setrlimit(resource_, &lowered);
  }
  ~TLimit() { setrlimit(resource_, &saved_); }

 private:
  int resource_;
  rlimit saved_;
};

TEST_F(HostFileSystem, FullDiskAndTooManyOpenFiles) {
  // By default this signal ends the process when a file would outgrow its limit; ignored, it lets
  // the call fail with an error the host can translate.
  std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(Files.Open(Dir.Name("f"), TAccess::ReadWrite, TShare::None, TDisposition::CreateAlways), 0u);
  uint32_t done = 0;
  int64_t position = 0;
  {
    TLimit limit(RLIMIT_FSIZE, 4096);
    // Seeking past the limit is allowed, as it changes no file size; making the file that long is
    // what fails. At 4096 not even one byte fits, so the write fails outright and not partly.
    EXPECT_EQ(SeekFile(Files.Last(), 1 << 20, TOrigin::Begin, position), 0u);
    EXPECT_EQ(SetEndOfFile(Files.Last()), ErrorDiskFull);
    EXPECT_EQ(SeekFile(Files.Last(), 4096, TOrigin::Begin, position), 0u);
    EXPECT_EQ(WriteFile(Files.Last(), "x", 1, done), ErrorDiskFull);
  }
  FileHandle full = InvalidFile;
  // On Linux each write to this device fails for lack of space, a different system error from the
  // size limit's, and both must arrive as the same code.
  ASSERT_EQ(OpenFile("/dev/full", TAccess::Write, TShare::ReadWrite, TDisposition::OpenExisting, full), 0u);
  EXPECT_EQ(WriteFile(full, "x", 1, done), ErrorDiskFull);
  CloseFile(full);
  Files.CloseAll();

  Dir.Put("g", "");
  TLimit limit(RLIMIT_NOFILE, 16);
  uint32_t code = 0;
  // The helper keeps each handle, so the descriptors run out well before 32 opens. The file is
  // shared fully, which rules out a sharing violation as the reason for stopping.
  for (int i = 0; i < 32 && code == 0; ++i) code = Files.Open(Dir.Name("g"), TAccess::Read, TShare::ReadWrite);
  EXPECT_EQ(code, ErrorTooManyOpenFiles);
  Files.CloseAll();
}

// Reading the directory takes a descriptor of its own. It is counted each time, so it cancels out
// when two results are compared.
size_t OpenDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

// Files on two volumes (one made durable as a whole, tmpfs file by file), more
// of them than one slice: the wait reports nothing, the files hold their
// bytes, and every handle the flushes took is closed again, run after run.
TEST_F(HostFileSystem, FlushesAcrossVolumesCloseEveryHandleTheyTook) {
  // A writable array, because mkdtemp puts the final name in place of the X's.
  char shm[] = "/dev/shm/zaplata-XXXXXX";
  ASSERT_NE(::mkdtemp(shm), nullptr);
  // Taken before the first flush, so that each round is measured against the same number.
  const size_t before = OpenDescriptors();
  const std::string data(5000, 'v');
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 150; ++i) {
      // Files 0, 50 and 100 go to shared memory and the other 147 to the test directory, so one
      // wait has to deal with both volumes.
      const std::string name = i % 50 == 0 ? std::string(shm) + "/f" + std::to_string(i) : Dir.Name("v" + std::to_string(i));
      ASSERT_EQ(Files.Open(name, TAccess::ReadWrite, TShare::None, TDisposition::CreateAlways), 0u);
      uint32_t done = 0;
      ASSERT_EQ(WriteFile(Files.Last(), data.data(), static_cast<uint32_t>(data.size()), done), 0u);
      ASSERT_EQ(BeginFlush(Files.Last()), 0u);
      Files.CloseAll();
    }
    EXPECT_EQ(FinishFlushes(), 0u);
    EXPECT_EQ(OpenDescriptors(), before) << "round " << round;
  }
  EXPECT_EQ(Dir.Get("v149"), data);
  // This directory lies outside Dir, so the test removes it itself.
  std::filesystem::remove_all(shm);
}
#endif

}  // namespace

TEST_F(HostFileSystem, AMappedFileShowsItsBytesUntilUnmapped) {
  const std::string name = Dir.Name("mapped");
  std::string bytes(70000, '\0');
  // The term i / 300 keeps the pattern from repeating every 256 bytes; without it all 4096-byte
  // pages would look alike and a wrongly placed page would pass.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 300);
  FileHandle h = InvalidFile;
  ASSERT_EQ(OpenFile(name, TAccess::ReadWrite, TShare::None, TDisposition::CreateNew, h), 0u);
  uint32_t done = 0;
  ASSERT_EQ(WriteFile(h, bytes.data(), static_cast<uint32_t>(bytes.size()), done), 0u);
  const void* view = nullptr;
  const uint32_t code = MapFile(h, static_cast<int64_t>(bytes.size()), view);
  // A host without mapping is accepted, provided it says so by this code and leaves the view null.
  if (code == ErrorNotSupported) {
    EXPECT_EQ(view, nullptr);
  } else {
    ASSERT_EQ(code, 0u);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(view), bytes.size()), bytes);
    // Given the same length as the mapping, and done before the handle is closed.
    UnmapFile(view, static_cast<int64_t>(bytes.size()));
  }
  EXPECT_EQ(CloseFile(h), 0u);
  // Nothing left mapped or open keeps the file.
  EXPECT_EQ(DeleteFile(name), 0u);
}

TEST_F(HostFileSystem, DeletingManyFilesDeletesEachAndReportsTheFirstFailureInOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    Dir.Put("f" + std::to_string(i), "x");
    names.push_back(Dir.Name("f" + std::to_string(i)));
  }
  ASSERT_EQ(CreateDirectory(Dir.Name("dir")), 0u);
  names.insert(names.begin() + 5, Dir.Name("dir"));       // refused: 5
  names.insert(names.begin() + 12, Dir.Name("missing"));  // 2, later in the list
  EXPECT_EQ(DeleteFiles(names), ErrorAccessDenied);
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(Dir.Exists("f" + std::to_string(i))) << i;
  EXPECT_TRUE(std::filesystem::is_directory(Dir.Path("dir")));
  EXPECT_EQ(DeleteFiles({}), 0u);
}

#ifndef _WIN32
TEST_F(HostFileSystem, AReadingCopyMovesAPointerOfItsOwn) {
  Dir.Put("shared", "abcdefgh");
  ASSERT_EQ(Files.Open(Dir.Name("shared"), TAccess::ReadWrite, TShare::None), 0u);
  const FileHandle run = Files.Last();
  char got[8] = {};
  uint32_t done = 0;
  ASSERT_EQ(ReadFile(run, got, 2, done), 0u);
  FileHandle copy = InvalidFile;
  ASSERT_EQ(DuplicateForReading(run, copy), 0u);
  // The copy starts where the run's handle stands, then goes its own way.
  ASSERT_EQ(ReadFile(copy, got, 3, done), 0u);
  EXPECT_EQ(std::string(got, done), "cde");
  int64_t position = 0;
  ASSERT_EQ(SeekFile(copy, -1, TOrigin::End, position), 0u);
  EXPECT_EQ(position, 7);
  EXPECT_EQ(SeekFile(copy, -8, TOrigin::Current, position), ErrorNegativeSeek);
  ASSERT_EQ(ReadFile(copy, got, 8, done), 0u);
  EXPECT_EQ(std::string(got, done), "h");
  // Neither the reads nor the seeks of the copy moved the run's pointer.
  ASSERT_EQ(SeekFile(run, 0, TOrigin::Current, position), 0u);
  EXPECT_EQ(position, 2);
  ASSERT_EQ(WriteFile(run, "XY", 2, done), 0u);
  ASSERT_EQ(SeekFile(copy, 0, TOrigin::Begin, position), 0u);
  ASSERT_EQ(ReadFile(copy, got, 8, done), 0u);
  EXPECT_EQ(std::string(got, done), "abXYefgh");
  EXPECT_EQ(CloseFile(copy), 0u);
}
#endif
