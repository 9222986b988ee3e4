/*
 * Feeds patch scripts to the engine in a temporary directory and checks the files left on disk,
 * the progress reports and the exception raised on failure. A test describes records to a
 * TScriptWriter through Script(), which returns the finished bytes; the fixture wraps them in a
 * forward-only stream, runs them against the directory "game" and gathers the reports in one
 * TRecorder. That recorder outlives a run, so a test that compares reports over several runs
 * clears them in between. Later groups cover system errors, malformed scripts, refused names and
 * links, and the directory helper called on its own.
 */
#include "patch/PatchEngine.h"
#include "patch/ScriptRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "container/CorruptFile.h"
#include "host/FileSystem.h"
#include "pack/ScriptWriter.h"
#include "rtl/Exception.h"
#include "rtl/FileRoutines.h"
#include "unit/TempDir.h"

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

using container::ECorruptFile;
using pack::TScriptWriter;
using testing_support::Pattern;
using testing_support::TTempDir;

namespace {

// Keeps every report in order: "name" for a new target, "n%" for a percentage;
// OnReport lets a test look at the disk between records.
class TRecorder : public patch::TPatchProgress {
 public:
  void TargetChanged(const std::string& targetPath) override {
    Events.push_back(targetPath);
    // The callback runs inside the engine's own call, so the run stands still while a test
    // inspects the disk or changes a file's attributes before the next step.
    if (OnReport) OnReport(Events.back());
  }
  void PercentChanged(int32_t percent) override {
    Events.push_back(std::to_string(percent) + "%");
    Percents.push_back(percent);
    if (OnReport) OnReport(Events.back());
  }
  std::vector<std::string> Events;
  std::vector<int32_t> Percents;
  std::function<void(const std::string&)> OnReport;
};

// A script that can only be read front to back, as one decoded while the run
// reads it: seeking anywhere but to where it stands, or writing, fails the test.
class TSequentialStream : public rtl::TStream {
 public:
  explicit TSequentialStream(std::string bytes) : bytes_(std::move(bytes)) {}
  int64_t Read(void* buffer, int64_t count) override {
    // Clamps the request to what is left: with 10 bytes of which 8 are read, asking for 5 gives 2,
    // and at the end 0. The outer max keeps a negative count from turning into a huge size_t in
    // memcpy.
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, static_cast<int64_t>(bytes_.size()) - at_));
    std::memcpy(buffer, bytes_.data() + at_, static_cast<size_t>(n));
    at_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override {
    ADD_FAILURE() << "the script is written to";
    return 0;
  }
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
    // A seek by 0 from the current place is how a reader asks for its position, so it is allowed.
    // A forbidden seek is recorded as a failure and does not move the stream.
    if (!(offset == 0 && origin == rtl::soFromCurrent)) ADD_FAILURE() << "the script is sought";
    return at_;
  }
  // The length is available from the start, although the bytes are not, because the progress total
  // is the script's size plus its CopyTotal.
  int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }
  void SetSize(int64_t) override { ADD_FAILURE() << "the script is resized"; }

 private:
  std::string bytes_;
  int64_t at_ = 0;
};

// Returns a finished script as raw bytes, taken by length because they contain zeros. The tests
// below count on its layout: 4 bytes come before the first record, the file record for "\\f" takes
// 9, a write or copy record 10, an append record 6 and any other kind 2, with the data of writes
// and appends on top. When copyTotal is left out, the writer supplies a total with which a run
// that copies still ends at 100%.
std::string Script(const std::function<void(TScriptWriter&)>& build, std::optional<int32_t> copyTotal = {}) {
  rtl::TMemoryStream stream;
  TScriptWriter writer(stream);
  build(writer);
  writer.Finish(copyTotal);
  return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

class PatchEngine : public ::testing::Test {
 protected:
  // Runs the script against the directory "game" of the test's temporary directory.
  void Run(const std::string& script) {
    TSequentialStream entry(script);
    patch::RunPatchScript(entry, Game(), Progress);
  }
  // The mode that opens the target again for every record, as the records are described.
  void RunReopening(const std::string& script) {
    TSequentialStream entry(script);
    patch::TRunOptions options;
    // Run() keeps the file record's handle for the records that follow. The two modes differ when
    // a target turns read-only in the middle of a run: reopening then fails, while the kept handle
    // still writes.
    options.KeepTargetOpen = false;
    patch::RunScript(entry, Game(), Progress, options);
  }
  std::string Game() const { return Dir.Name("game"); }
  // The relative name brings its own leading backslash. The result is spelled as the engine
  // reports it on every host, so it can be compared with events and messages directly.
  std::string Target(const std::string& relative) const { return Game() + relative; }

  TTempDir Dir;
  TRecorder Progress;
};

// The first report is 0% because the 17 bytes up to the end of the file record are under one
// percent of the 2,027-byte script. The three starting points cover creating the file, growing it
// from 3 bytes and cutting it from 5,000.
TEST_F(PatchEngine, PayloadShapeLeavesExactlyTheDataWhateverWasThere) {
  const std::string data = Pattern(2000);
  const std::string script = Script([&](TScriptWriter& w) {
    w.File("\\a.dat", 2000);
    w.Write(0, data);
  });
  const std::optional<std::string> before[] = {std::nullopt, Pattern(3, 9), Pattern(5000, 9)};
  for (const auto& old : before) {
    SCOPED_TRACE(old ? std::to_string(old->size()) + " bytes before" : "missing before");
    // Removing the whole directory makes the "missing" case cover a missing game directory as well
    // as a missing file.
    std::filesystem::remove_all(Dir.Path("game"));
    if (old) {
      std::filesystem::create_directory(Dir.Path("game"));
      Dir.Put("game/a.dat", *old);
    }
    Progress.Events.clear();
    Run(script);
    EXPECT_EQ(Dir.Get("game/a.dat"), data);
    EXPECT_EQ(Progress.Events, (std::vector<std::string>{Target("\\a.dat"), "0%", "100%"}));
  }
}

TEST_F(PatchEngine, FileRecordCreatesMissingDirectoriesAndZeroFilledFile) {
  Run(Script([](TScriptWriter& w) { w.File("\\sub\\deeper\\f.bin", 5); }));
  EXPECT_EQ(Dir.Get("game/sub/deeper/f.bin"), std::string(5, '\0'));
}

// Without a backup, the file record only moves the end of the file: 4 cuts "0123456789" to "0123",
// and 20 keeps all ten bytes and adds ten zeros. A file's old bytes therefore survive where no
// later record overwrites them.
TEST_F(PatchEngine, FileRecordSetsLengthKeepingBytesBelowIt) {
  struct {
    int32_t size;
    uint8_t makeBackup;
    std::string expected;
  } const cases[] = {
      {4, 0, "0123"},
      {20, 0, "0123456789" + std::string(10, '\0')},
      {10, 0, "0123456789"},
      {0, 0, ""},
      {4, 2, "0123"},  // only 1 asks for a backup
  };
  std::filesystem::create_directory(Dir.Path("game"));
  for (const auto& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + " backup " + std::to_string(c.makeBackup));
    Dir.Put("game/f", "0123456789");
    Run(Script([&](TScriptWriter& w) { w.File("\\f", c.size, c.makeBackup); }));
    EXPECT_EQ(Dir.Get("game/f"), c.expected);
    EXPECT_FALSE(Dir.Exists("game/f.TempKDT"));
  }
}

TEST_F(PatchEngine, BackupRebuildsFileFromOldRangesAndNewData) {
  const std::string old = Pattern(200, 3);
  std::filesystem::create_directory(Dir.Path("game"));
  Dir.Put("game/f", old);
  int reports = 0;
  Progress.OnReport = [&](const std::string&) {
    // The first report is the target's name and the second the percentage sent once the file
    // record is done, so at this point the rename has happened but no data record has run.
    if (++reports != 2) return;  // the file record's percentage
    EXPECT_EQ(std::filesystem::file_size(Dir.Path("game/f")), 0u) << "empty whatever TargetSize says";
    EXPECT_EQ(std::filesystem::file_size(Dir.Path("game/f.TempKDT")), old.size());
  };
  Run(Script([](TScriptWriter& w) {
    // The backup makes the target start empty, so 777 has no effect. The copies and the append
    // each add at the end, giving 50 + 3 + 10 = 63 bytes; the write at offset 1 then replaces two
    // of them in place without changing the length.
    w.File("\\f", 777, 1);
    w.Copy(100, 50);
    w.Append("new");
    w.Copy(0, 10);
    w.Write(1, "XY");
  }));
  std::string expected = old.substr(100, 50) + "new" + old.substr(0, 10);
  expected.replace(1, 2, "XY");
  EXPECT_EQ(Dir.Get("game/f"), expected);
  EXPECT_FALSE(Dir.Exists("game/f.TempKDT"));
  EXPECT_EQ(Progress.Percents.back(), 100);
}

// Only one backup exists at a time, and it belongs to the run and not to the current target. A
// copy into "\\c" thus still reads the backup of "\\a": bytes 5 and 6 give "AA". The last backup
// is deleted when the run ends.
TEST_F(PatchEngine, SecondBackupDeletesFirstOnlyWhenMadeAndCopyReadsLatestBackup) {
  std::filesystem::create_directory(Dir.Path("game"));
  Dir.Put("game/a", "AAAAAAAAAA");
  Dir.Put("game/b", "bbbbbbbbbb");
  Progress.OnReport = [&](const std::string& event) {
    // The target's name is reported before its file record touches the disk, so the old backup is
    // still there and the new one is not yet made.
    if (event == Target("\\b")) {
      EXPECT_TRUE(Dir.Exists("game/a.TempKDT")) << "kept until the next backup is made";
      EXPECT_FALSE(Dir.Exists("game/b.TempKDT"));
    }
  };
  Run(Script([](TScriptWriter& w) {
    w.File("\\a", 0, 1);
    w.Copy(0, 3);
    w.File("\\c", 0);  // no backup: the copy still reads a's
    w.Copy(5, 2);
    w.File("\\b", 0, 1);
    w.Copy(8, 2);
  }));
  EXPECT_EQ(Dir.Get("game/a"), "AAA");
  EXPECT_EQ(Dir.Get("game/c"), "AA");
  EXPECT_EQ(Dir.Get("game/b"), "bb");
  EXPECT_FALSE(Dir.Exists("game/a.TempKDT"));
  EXPECT_FALSE(Dir.Exists("game/b.TempKDT"));
}

// An unknown negative kind has no fields to skip, so the next record starts right after its two
// bytes. Reading any more would misplace the write that follows. The percentages are truncated: 13
// of 29 is 44.8 and gives 44.
TEST_F(PatchEngine, OtherKindsTakeTwoBytesAndOnlyReportProgress) {
  Run(Script([](TScriptWriter& w) {
    w.File("\\f", 2);
    w.Other(-3);
    w.Other(-32768);
    w.Write(0, "ok");
  }));
  EXPECT_EQ(Dir.Get("game/f"), "ok");
  // 4 + 9 + 2 + 2 + 12 bytes: 13, 15, 17 and 29 of 29.
  EXPECT_EQ(Progress.Events, (std::vector<std::string>{Target("\\f"), "44%", "51%", "58%", "100%"}));
}

// After the file record 13 of 23 bytes are done, which is 56%. The copy record adds its own 10
// bytes and the 4,000 copied ones, so 4,023 of 23 gives 17491. The value is neither capped nor
// treated as an error.
TEST_F(PatchEngine, PercentageCountsCopiedBytesAndIsPassedOnAboveHundred) {
  std::filesystem::create_directory(Dir.Path("game"));
  Dir.Put("game/f", Pattern(4000));
  // CopyTotal 0 although 4000 bytes are copied: the total is just the script's 23 bytes.
  Run(Script(
      [](TScriptWriter& w) {
        w.File("\\f", 0, 1);
        w.Copy(0, 4000);
      },
      0));
  EXPECT_EQ(Progress.Percents, (std::vector<int32_t>{56, 17491}));
}

// The quotient is rounded before it is multiplied by 100, so the precision of that first step
// decides the result. Computing done * 100 / total in integers would give 53 for the first case
// and break the expected 52. Truncation goes toward zero, and results outside int32_t stop at its
// limits.
TEST(ProgressPercentage, ExtendedPrecisionQuotientThenProductTruncated) {
  struct {
    int32_t done, total, expected;
  } const cases[] = {
      {53, 100, 52},  // 0.53 is just below itself in 64 bits; in 53 bits it would give 53
      {400 + 1200, 4000, 40},
      {100, 100, 100},
      {0, 7, 0},
      {1, 3, 33},
      {2, 3, 66},
      {59, 100, 58},
      {29, 100, 29},  // these three would lose one in 53 bits
      {57, 100, 57},
      {58, 100, 58},
      {99, 100, 99},
      {1, 1, 100},
      {-5, 10, -50},
      {2147483647, 1, 2147483647},   // saturates
      {-2147483647, 1, -2147483647 - 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(patch::ProgressPercentage(c.done, c.total), c.expected) << c.done << " of " << c.total;
}

#if defined(__i386__) || defined(__x86_64__)
TEST(ProgressPercentage, HoldsWhenTheX87ComputesIn53Bits) {
  // Some start-up codes leave the precision control at 53 bits.
  uint16_t saved, reduced;
  asm volatile("fnstcw %0" : "=m"(saved));
  // The precision control is the two-bit field under mask 0x0300. It is cleared first, then 0x0200
  // selects a 53-bit significand; the other control bits stay as they were.
  reduced = static_cast<uint16_t>((saved & ~0x0300) | 0x0200);
  asm volatile("fldcw %0" ::"m"(reduced));
  const int32_t at53 = patch::ProgressPercentage(53, 100);
  const int32_t at59 = patch::ProgressPercentage(59, 100);
  uint16_t after;
  asm volatile("fnstcw %0" : "=m"(after));
  // The saved control word goes back before the expectations run, so nothing after the measurement
  // works at reduced precision, even when a check fails.
  asm volatile("fldcw %0" ::"m"(saved));
  EXPECT_EQ(at53, 52);
  EXPECT_EQ(at59, 58);
  EXPECT_EQ(after, reduced) << "the caller's precision control is restored";
}
#endif

// --- failures and their reports ----------------------------------------------

TEST_F(PatchEngine, BackupOfMissingFileFailsInRename) {
  struct {
    const char* name;
    int32_t code;
    const char* message;
  } const cases[] = {
      {"\\missing", 2, "File not found"},
      {"\\nodir\\missing", 3, "Invalid filename"},
  };
  std::filesystem::create_directory(Dir.Path("game"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Run(Script([&](TScriptWriter& w) { w.File(c.name, 0, 1); }));
      ADD_FAILURE() << "no failure";
    } catch (const rtl::EInOutError& e) {
      EXPECT_EQ(e.ErrorCode, c.code);
      EXPECT_EQ(e.Message, c.message);
    }
  }
}

// The file record would empty "game/f" after the rename. Because the name is taken, the rename
// fails first, and both files must keep their bytes.
TEST_F(PatchEngine, TakenBackupNameFailsWith183BeforeTheFileChanges) {
  std::filesystem::create_directory(Dir.Path("game"));
  Dir.Put("game/f", "current");
  Dir.Put("game/f.TempKDT", "left over");
  try {
    Run(Script([](TScriptWriter& w) { w.File("\\f", 0, 1); }));
    ADD_FAILURE() << "no failure";
  } catch (const rtl::EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 183);
    EXPECT_EQ(e.Message, "I/O error 183");
  }
  EXPECT_EQ(Dir.Get("game/f"), "current");
  EXPECT_EQ(Dir.Get("game/f.TempKDT"), "left over");
}

// Four ways to make a target impossible to open: a read-only file, a directory, a file held open
// by another stream, and a path that runs through a regular file. They all surface as the same
// error, without a hint of the cause.
TEST_F(PatchEngine, UnopenableTargetFailsInSeekWith103) {
  std::filesystem::create_directories(Dir.Path("game/dir"));
  Dir.Put("game/ro", "keep");
  Dir.MakeReadOnly("game/ro");
  Dir.Put("game/held", "keep");
  Dir.Put("game/file", "x");
  auto holder = std::make_unique<rtl::TFileStream>(Target("\\held"), rtl::fmOpenRead);
  const bool readOnlyHolds = Dir.ReadOnlyHolds();
  for (const char* name : {"\\ro", "\\dir", "\\held", "\\file\\below"}) {
    SCOPED_TRACE(name);
    // Where a read-only mark does not stop this process from writing, the run would succeed, so
    // the case is left out.
    if (name == std::string("\\ro") && !readOnlyHolds) continue;
    try {
      Run(Script([&](TScriptWriter& w) { w.File(name, 2); }));
      ADD_FAILURE() << "no failure";
    } catch (const rtl::EInOutError& e) {
      EXPECT_EQ(e.ErrorCode, 103);
      EXPECT_EQ(e.Message, "I/O error 103");
    }
  }
  // The stream has to be closed before the contents are compared, since it holds "game/held" open.
  holder.reset();
  EXPECT_EQ(Dir.Get("game/ro"), "keep");
  EXPECT_EQ(Dir.Get("game/held"), "keep");
}

// The first two cases have no file record before them, so there is no target and the message ends
// with an empty path. The other two need the reopening mode, because only there does a record open
// the target again and meet the read-only mark.
TEST_F(PatchEngine, RecordsThatCannotOpenTheirTargetRaiseEFOpenError) {
  std::filesystem::create_directory(Dir.Path("game"));
  const bool readOnlyHolds = Dir.ReadOnlyHolds();
  Dir.Put("game/ro", "keep");
  // The file record opens it; it turns read-only after that, which the records
  // see when they open it again. The run that keeps the file record's handle
  // for them writes through it.
  Progress.OnReport = [&](const std::string& event) {
    if (event.back() == '%') Dir.MakeReadOnly("game/ro");
  };
  struct {
    const char* what;
    std::function<void(TScriptWriter&)> build;
    std::string path;
  } const cases[] = {
      {"write first", [](TScriptWriter& w) { w.Write(0, "x"); }, ""},
      {"append first", [](TScriptWriter& w) { w.Append("x"); }, ""},
      {"write to read-only", [](TScriptWriter& w) {
         w.File("\\ro", 4);
         w.Write(0, "x");
       }, Target("\\ro")},
      {"append to read-only", [](TScriptWriter& w) {
         w.File("\\ro", 4);
         w.Append("x");
       }, Target("\\ro")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.path.empty() && !readOnlyHolds) continue;
    // The callback left the file read-only in the previous case. The file record itself must be
    // able to open it, so the write permission is restored first.
    std::filesystem::permissions(Dir.Path("game/ro"), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    try {
      RunReopening(Script(c.build));
      ADD_FAILURE() << "no failure";
    } catch (const rtl::EFOpenError& e) {
      EXPECT_EQ(e.Message, "Cannot open file " + c.path);
    }
  }
  EXPECT_EQ(Dir.Get("game/ro"), "keep");
  if (!readOnlyHolds) return;
  std::filesystem::permissions(Dir.Path("game/ro"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  // The same change in mid-run does no harm with a kept handle. The write turns "keep" into "xeep"
  // and the append adds "y" at the end.
  Run(Script([](TScriptWriter& w) {
    w.File("\\ro", 4);
    w.Write(0, "x");
    w.Append("y");
  }));
  EXPECT_EQ(Dir.Get("game/ro"), "xeepy");
}

// Data moves in pieces of 61,440 bytes. The first is complete and gets written; the second finds
// only 100 bytes and raises the error before writing them, so the target ends at a piece boundary.
TEST_F(PatchEngine, DataCutShortRaisesEReadErrorAfterWholePieces) {
  const std::string data = Pattern(61440 + 100);
  std::string script = Script([&](TScriptWriter& w) {
    w.File("\\f", 0);
    w.Raw(std::string("\0\0\0\0\0\0", 6));  // write record at 0 ...
    // The length is little-endian: 00 00 02 00 is 0x00020000. Raw() is needed because Write()
    // takes the length from its data and could not announce more than it supplies.
    w.Raw(std::string("\0\0\x02\0", 4));    // ... of 131,072 bytes
    w.Raw(data);
  });
  EXPECT_THROW(Run(script), rtl::EReadError);
  EXPECT_EQ(Dir.Get("game/f"), data.substr(0, 61440));
}

// From offset 5 only 5 of the 10 backed-up bytes remain, one fewer than asked for. The backup
// stays on disk after the failure, still holding the whole original file.
TEST_F(PatchEngine, CopyBeyondBackupEndRaisesEReadErrorAndLeavesBackupClosedOnDisk) {
  std::filesystem::create_directory(Dir.Path("game"));
  Dir.Put("game/f", "0123456789");
  EXPECT_THROW(Run(Script([](TScriptWriter& w) {
                 w.File("\\f", 0, 1);
                 w.Copy(5, 6);
               })),
               rtl::EReadError);
  EXPECT_EQ(Dir.Get("game/f.TempKDT"), "0123456789");
  // Nothing holds the files any more: an exclusive open of each succeeds.
  EXPECT_NO_THROW(rtl::TFileStream(Target("\\f.TempKDT"), rtl::fmOpenWrite));
  EXPECT_NO_THROW(rtl::TFileStream(Target("\\f"), rtl::fmOpenWrite));
}

// The old backup is deleted before the next file is renamed. When that deletion fails, "game/b"
// therefore still has its name and contents.
TEST_F(PatchEngine, PreviousBackupThatCannotBeDeletedFailsInErase) {
  std::filesystem::create_directory(Dir.Path("game"));
  Dir.Put("game/a", "a");
  Dir.Put("game/b", "b");
  Progress.OnReport = [&](const std::string& event) {
    if (event == Target("\\b")) Dir.MakeReadOnly("game/a.TempKDT");
  };
  try {
    Run(Script([](TScriptWriter& w) {
      w.File("\\a", 0, 1);
      w.File("\\b", 0, 1);
    }));
    ADD_FAILURE() << "no failure";
  } catch (const rtl::EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 5);
    EXPECT_EQ(e.Message, "File access denied");
  }
  EXPECT_EQ(Dir.Get("game/b"), "b");
}

#ifndef _WIN32
// A file-size limit of the process stands in for a full disk.
TEST_F(PatchEngine, FullDiskFailsInTruncateOrInTheWrite) {
  // By default, exceeding the limit raises SIGXFSZ and ends the process. With the signal ignored,
  // the system call fails instead and the engine gets an error to report.
  std::signal(SIGXFSZ, SIG_IGN);
  struct TFileSizeLimit {
    rlimit Saved;
    TFileSizeLimit() {
      getrlimit(RLIMIT_FSIZE, &Saved);
      rlimit lowered = Saved;
      // Only the soft limit is lowered, so the destructor can raise it again without special
      // rights and the following tests are not affected.
      lowered.rlim_cur = 65536;
      setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~TFileSizeLimit() { setrlimit(RLIMIT_FSIZE, &Saved); }
  } limit;
  try {
    Run(Script([](TScriptWriter& w) { w.File("\\big", 1 << 20); }));
    ADD_FAILURE() << "no failure";
  } catch (const rtl::EInOutError& e) {
    EXPECT_EQ(e.Message, "I/O error 112");
  }
  EXPECT_THROW(Run(Script([](TScriptWriter& w) {
                 w.File("\\big", 0);
                 // The write starts two bytes below the 65,536-byte limit, so only two of its four
                 // bytes fit.
                 w.Write(65536 - 2, "1234");
               })),
               rtl::EWriteError);
}
#endif

// --- inputs outside the format: zero lengths, negatives, stray copies ---------

TEST_F(PatchEngine, ZeroLengthCopiesNothing) {
  std::filesystem::create_directory(Dir.Path("game"));
  Dir.Put("game/f", "0123456789");
  for (const auto& add : std::vector<std::function<void(TScriptWriter&)>>{
           [](TScriptWriter& w) { w.Write(3, ""); },
           [](TScriptWriter& w) { w.Append(""); },
           [](TScriptWriter& w) { w.Copy(0, 0); },
       }) {
    // Every pass rewrites the file, because the run before it left "234!" there and the copy needs
    // the original ten bytes.
    Dir.Put("game/f", "0123456789");
    Run(Script([&](TScriptWriter& w) {
      w.File("\\f", 0, 1);
      w.Copy(2, 3);
      add(w);
      w.Other(-3);  // the script goes on after the record
      w.Append("!");
    }));
    EXPECT_EQ(Dir.Get("game/f"), "234!");
  }
}

// The fields are checked before the record does anything. The valid first record cuts the file to
// "0123"; after that no byte may change, no file may appear and no backup may be made, not even by
// the record that asks for one.
TEST_F(PatchEngine, NegativeFieldsAndCopyWithoutBackupAreDamagedBeforeTheRecordActs) {
  struct {
    const char* what;
    std::function<void(TScriptWriter&)> record;
  } const cases[] = {
      {"negative size", [](TScriptWriter& w) { w.File("\\g", -1); }},
      {"negative size with backup", [](TScriptWriter& w) { w.File("\\f", -1, 1); }},
      {"write at negative offset", [](TScriptWriter& w) { w.Write(-1, "x"); }},
      {"write of negative length", [](TScriptWriter& w) {
         // Kind 0, offset 0 and a length of four FF bytes, which is -1 as a signed 32-bit number.
         // It is written raw because Write() cannot express a length that differs from its data.
         w.Raw(std::string("\0\0\0\0\0\0\xFF\xFF\xFF\xFF", 10));
       }},
      {"append of negative length", [](TScriptWriter& w) { w.Raw(std::string("\xFF\xFF\xFF\xFF\xFF\xFF", 6)); }},
      {"copy at negative offset", [](TScriptWriter& w) { w.Copy(-1, 1); }},
      {"copy of negative length", [](TScriptWriter& w) { w.Copy(0, -1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Dir.Path("game"));
    std::filesystem::create_directory(Dir.Path("game"));
    Dir.Put("game/f", "0123456789");
    EXPECT_THROW(Run(Script([&](TScriptWriter& w) {
                   w.File("\\f", 4);
                   c.record(w);
                 })),
                 ECorruptFile);
    EXPECT_EQ(Dir.Get("game/f"), "0123");
    EXPECT_FALSE(Dir.Exists("game/g"));
    EXPECT_FALSE(Dir.Exists("game/f.TempKDT"));
  }
  Dir.Put("game/f", "0123456789");
  EXPECT_THROW(Run(Script([](TScriptWriter& w) {
                 w.File("\\f", 4);
                 w.Copy(0, 1);
               })),
               ECorruptFile);
  EXPECT_EQ(Dir.Get("game/f"), "0123");
}

// A cut below 13 hits the first record or the bytes before it, so nothing is reported or created.
// From 14 to 22 the file record has run and left four zero bytes, and the cut falls inside the
// fields of the write. A cut at 4 leaves no record at all, which also counts as damaged.
TEST_F(PatchEngine, ScriptEndingInsideAFieldIsDamagedBeforeThatRecordActs) {
  const std::string full = Script([](TScriptWriter& w) {
    w.File("\\f", 4);     // bytes 4..12
    w.Write(0, "abcd");   // bytes 13..22, data from 23
  });
  ASSERT_EQ(full.size(), 27u);
  for (size_t cut = 0; cut < 23; ++cut) {
    if (cut == 13) continue;  // a whole file record: the script is complete
    SCOPED_TRACE("cut at " + std::to_string(cut));
    std::filesystem::remove_all(Dir.Path("game"));
    Progress.Events.clear();
    EXPECT_THROW(Run(full.substr(0, cut)), ECorruptFile);
    if (cut < 13) {
      EXPECT_FALSE(Dir.Exists("game/f"));
      EXPECT_TRUE(Progress.Events.empty());
    } else {
      EXPECT_EQ(Dir.Get("game/f"), std::string(4, '\0'));
    }
  }
}

TEST_F(PatchEngine, ProgressTotalOfZeroOrLessIsDamaged) {
  for (const int32_t copyTotal : {-13, -14, -2147483647 - 1}) {
    SCOPED_TRACE(copyTotal);
    // 13 bytes: the size plus CopyTotal is 0, -1 or far below.
    EXPECT_THROW(Run(Script([](TScriptWriter& w) { w.File("\\f", 1); }, copyTotal)), ECorruptFile);
    EXPECT_FALSE(Dir.Exists("game"));
  }
}

// The names fail for different reasons: no leading backslash, empty or dot-only parts, a colon, a
// forward slash, control characters, and device names, which are refused in any letter case, in
// any directory and with an extension. Trailing spaces are covered because Windows drops them,
// which would turn "\\.. " into the parent directory.
TEST_F(PatchEngine, NamesThatCouldLeaveTheGameDirectoryAreRefused) {
  const std::string names[] = {
      "a.txt",       "\\",           "\\..\\x",     "\\a\\..\\..\\x", "\\.",        "\\a\\.\\b",
      "\\a\\\\b",    "\\a\\",        "\\c:x",       "\\a/b",          "\\..",       "\\...\\x",
      "\\CON",        "\\d\\aux.dat",  "\\nul.txt",    "\\Com1",         "\\lpt9.x.y", "\\prn \\x",
      "\\.. \\x",    "\\a\x01z",     "\\a\tz",      "\\a\x7Fz",       std::string("\\a\0z", 4),
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    Progress.Events.clear();
    EXPECT_THROW(Run(Script([&](TScriptWriter& w) { w.File(name, 1); })), ECorruptFile);
    EXPECT_TRUE(Progress.Events.empty());
    EXPECT_FALSE(Dir.Exists("game"));
  }
}

// The device check must match whole names only: a number outside 1 to 9, a longer word or a suffix
// without a dot makes an ordinary file name.
TEST_F(PatchEngine, NamesLikeDevicesButNoneAreFiles) {
  Run(Script([](TScriptWriter& w) {
    for (const char* name : {"\\COM0", "\\CONSOLE", "\\LPT10", "\\nul-not"}) w.File(name, 1);
  }));
  for (const char* name : {"game/COM0", "game/CONSOLE", "game/LPT10", "game/nul-not"}) EXPECT_TRUE(Dir.Exists(name)) << name;
}

// One name is too long as a whole and the other in a single part. The check comes before
// directories are created, otherwise the first would leave a deep tree behind.
TEST_F(PatchEngine, NameBeyondTheSystemsLimitsIsRefusedBeforeAnyDirectory) {
  std::string deep;
  while (deep.size() < 32740) deep += "\\dir";  // with the game location, past every system's limit
  for (const std::string& name : {deep + "\\f", "\\" + std::string(300, 'n')}) {
    try {
      Run(Script([&](TScriptWriter& w) { w.File(name, 1); }));
      ADD_FAILURE() << "no failure";
    } catch (const rtl::EInOutError& e) {
      EXPECT_EQ(e.ErrorCode, 206);
      EXPECT_EQ(e.Message.substr(0, 8), "Cesta je");
      // The message must stay short, so it cannot quote the offending name in full.
      EXPECT_LT(e.Message.size(), 300u);
    }
    EXPECT_FALSE(Dir.Exists("game"));
  }
}

// Renaming would work on a directory too and move everything in it, so the kind of the target has
// to be checked before the rename.
TEST_F(PatchEngine, BackupOfADirectoryIsRefusedAndTheDirectoryStays) {
  std::filesystem::create_directories(Dir.Path("game/dir"));
  Dir.Put("game/dir/inside", "x");
  try {
    Run(Script([](TScriptWriter& w) { w.File("\\dir", 0, 1); }));
    ADD_FAILURE() << "no failure";
  } catch (const rtl::EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 5);
    // The message uses Windows-1250 bytes, like the names in a script: 0x9E is "ž" and 0xE1 is
    // "á".
    EXPECT_EQ(e.Message, "Slo\x9Eku nelze z\xE1lohovat jako soubor: " + Target("\\dir"));
  }
  EXPECT_EQ(Dir.Get("game/dir/inside"), "x");
  EXPECT_FALSE(Dir.Exists("game/dir.TempKDT"));
}

#ifndef _WIN32
// The cases put a link in the middle of the path, above a directory still to be created, and at
// the target itself with and without a backup. Following one would change or create something in
// "outside".
TEST_F(PatchEngine, LinksBelowTheGameAreNotFollowed) {
  std::filesystem::create_directories(Dir.Path("game/real"));
  std::filesystem::create_directories(Dir.Path("outside"));
  Dir.Put("outside/victim", "keep");
  std::filesystem::create_directory_symlink(Dir.Path("outside"), Dir.Path("game/dirlink"));
  std::filesystem::create_symlink(Dir.Path("outside/victim"), Dir.Path("game/real/filelink"));
  struct {
    const char* name;
    const char* link;
    uint8_t backup;
  } const cases[] = {
      {"\\dirlink\\victim", "\\dirlink", 0},
      {"\\dirlink\\new\\file", "\\dirlink", 0},
      {"\\real\\filelink", "\\real\\filelink", 0},
      {"\\real\\filelink", "\\real\\filelink", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Run(Script([&](TScriptWriter& w) {
        w.File(c.name, 1, c.backup);
        w.Write(0, "!");
      }));
      ADD_FAILURE() << "no failure";
    } catch (const rtl::EInOutError& e) {
      EXPECT_EQ(e.ErrorCode, 5);
      // The message must end with the path of the link itself, which in the first two cases is
      // shorter than the target's path.
      EXPECT_EQ(e.Message.substr(e.Message.size() - Target(c.link).size()), Target(c.link));
    }
    EXPECT_EQ(Dir.Get("outside/victim"), "keep");
    EXPECT_FALSE(Dir.Exists("outside/new"));
    EXPECT_FALSE(Dir.Exists("game/real/filelink.TempKDT"));
  }
}
#endif

TEST_F(PatchEngine, WindowsCodePageNamesReachTheFileSystem) {
  // "\Čeština\žluť.txt" in Windows-1250.
  Run(Script([](TScriptWriter& w) {
    // The literal is split after \xC8 because the following "e" is a hex digit and would be taken
    // into the escape.
    w.File("\\\xC8" "e\x9Atina\\\x9Elu\x9D.txt", 1);
    w.Write(0, "!");
  }));
  std::ifstream in(Dir.Root / u8"game" / u8"Čeština" / u8"žluť.txt", std::ios::binary);
  EXPECT_EQ(in.get(), '!');
}

// --- MakeDirectoryTree --------------------------------------------------------

TEST(MakeDirectoryTree, CreatesLevelsOutsideInIncludingLongOnesAndNothingElse) {
  TTempDir dir;
  const std::string longLevel(120, 'L');
  const std::string base = dir.Root.string();
  // Inner levels fail while the outer ones are missing, so every level existing
  // afterwards shows the order; the levels are longer than 80 characters.
  patch::MakeDirectoryTree(base + "\\x\\" + longLevel + "\\y\\");
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path("x/" + longLevel + "/y")));
  size_t entries = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(dir.Root);
       it != std::filesystem::recursive_directory_iterator(); ++it)
    ++entries;
  // Exactly the three levels "x", the long one and "y" exist, so no shortened or misspelled
  // directory was created beside them.
  EXPECT_EQ(entries, 3u);
  // All levels existing, a file in the way and empty or bare names report nothing.
  dir.Put("file", "");
  for (const std::string& path : {base + "\\x\\" + longLevel + "\\y\\", base + "\\file\\z\\", std::string(),
                                 std::string("\\")}) {
    // Failures are silent here: with a file in the way, "z" is simply not created. The I/O result
    // must also be cleared, or the next IOResult() call elsewhere would report an error that is
    // not its own.
    EXPECT_NO_THROW(patch::MakeDirectoryTree(path));
    EXPECT_EQ(rtl::IOResult(), 0) << "the I/O result is read and dropped";
  }
  EXPECT_FALSE(dir.Exists("file/z"));
}

TEST(MakeDirectoryTree, SplitsAtEverySeparatorOfTheHost) {
  // The tool passes the host's paths as the game location ("new/game" on Linux),
  // followed by the script's backslashed names.
  for (const char separator : std::string(host::PathSeparators())) {
    SCOPED_TRACE(separator);
    TTempDir dir;
    const std::string s(1, separator);
    // One path mixes the host's separator with the backslashes of script names, and both must
    // split it.
    patch::MakeDirectoryTree(dir.Root.string() + s + "new" + s + "game\\data\\");
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path("new/game/data")));
  }
}

}  // namespace
