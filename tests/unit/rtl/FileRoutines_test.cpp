/*
 * Runs the Pascal-style file routines on files in a temporary directory and checks their I/O
 * result codes. A TIoCheck argument picks how a failure is told: with Off it is left pending for
 * IOResult, with On it is raised as EInOutError. Unchecked and Checked wrap a call in one of these
 * two ways and return its code, 0 for success, so the same expected codes serve both. A TFile must
 * be given a name with AssignFile and then opened with Reset or Rewrite before Seek, Truncate or
 * CloseFile work on it.
 */
#include "rtl/FileRoutines.h"

#include <gtest/gtest.h>

#include <memory>

#include "rtl/Exception.h"
#include "rtl/Streams.h"
#include "unit/TempDir.h"

using namespace rtl;
using testing_support::TTempDir;

namespace {

// The I/O result an unchecked call leaves, read through IOResult.
template <typename TCall>
int32_t Unchecked(TCall call) {
  // IOResult hands over the pending code and clears it, so a leftover from an earlier call would
  // be taken for this call's failure.
  EXPECT_EQ(IOResult(), 0) << "no stale result before the call";
  call();
  return IOResult();
}

// The code a checked call raises with, after checking its message; 0 when it does not raise.
template <typename TCall>
int32_t Checked(TCall call) {
  try {
    call();
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message, InOutErrorMessage(e.ErrorCode));
    EXPECT_EQ(IOResult(), 0) << "a checked failure leaves nothing pending";
    return e.ErrorCode;
  }
  return 0;
}

class FileRoutines : public ::testing::Test {
 protected:
  TTempDir Dir;
};

TEST_F(FileRoutines, ResetOpensExistingFilesOnlyAndReportsWhy) {
  Dir.Put("file", "abc");
  std::filesystem::create_directory(Dir.Path("dir"));
  struct {
    const char* name;
    // 2 is a missing file in an existing directory, 3 a path whose directory part is missing or is
    // a plain file, 5 a directory opened as a file.
    int32_t code;
  } const cases[] = {
      {"file", 0}, {"missing", 2}, {"nodir/missing", 3}, {"file/below", 3}, {"dir", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFile f;
    AssignFile(f, Dir.Name(c.name));
    EXPECT_EQ(Unchecked([&] { Reset(f, 1, TIoCheck::Off); }), c.code);
    EXPECT_EQ(f.IsOpen(), c.code == 0);
    AssignFile(f, Dir.Name(c.name));
    EXPECT_EQ(Checked([&] { Reset(f, 1, TIoCheck::On); }), c.code);
  }
  EXPECT_FALSE(Dir.Exists("missing")) << "Reset never creates";
}

TEST_F(FileRoutines, ResetRefusesReadOnlyAndHeldFiles) {
  Dir.Put("held", "abc");
  Dir.Put("ro", "abc");
  Dir.MakeReadOnly("ro");
  TFile f;
  if (Dir.ReadOnlyHolds()) {
    AssignFile(f, Dir.Name("ro"));
    EXPECT_EQ(Unchecked([&] { Reset(f, 1, TIoCheck::Off); }), 5);
  }
  {
    // An open TFileStream shares nothing, so Reset gets the sharing violation 32 until the holder
    // goes out of scope; the next Reset then works on the same assignment.
    TFileStream holder(Dir.Name("held"), fmOpenRead);
    AssignFile(f, Dir.Name("held"));
    EXPECT_EQ(Unchecked([&] { Reset(f, 1, TIoCheck::Off); }), 32);
  }
  EXPECT_EQ(Unchecked([&] { Reset(f, 1, TIoCheck::Off); }), 0);
  // It shares reading and writing: a second such open coexists with it.
  TFile g;
  AssignFile(g, Dir.Name("held"));
  EXPECT_EQ(Unchecked([&] { Reset(g, 1, TIoCheck::Off); }), 0);
  // The engine's streams share nothing, so they cannot join.
  EXPECT_THROW(TFileStream(Dir.Name("held"), fmOpenWrite), EFOpenError);
  EXPECT_THROW(TFileStream(Dir.Name("held"), fmOpenRead), EFOpenError);
}

TEST_F(FileRoutines, SeekTruncateCloseSetTheLengthAndNeedAnOpenFile) {
  Dir.Put("f", "0123456789");
  TFile f;
  AssignFile(f, Dir.Name("f"));
  EXPECT_EQ(Checked([&] { Seek(f, 0, TIoCheck::On); }), ErrorFileNotOpen);
  EXPECT_EQ(Checked([&] { Truncate(f, TIoCheck::On); }), ErrorFileNotOpen);
  EXPECT_EQ(Checked([&] { CloseFile(f, TIoCheck::On); }), ErrorFileNotOpen);
  EXPECT_EQ(Unchecked([&] { Seek(f, 0, TIoCheck::Off); }), ErrorFileNotOpen);

  Reset(f, 1, TIoCheck::On);
  // With a record size of 1 the seek counts bytes: truncating at 4 keeps "0123".
  Seek(f, 4, TIoCheck::On);
  Truncate(f, TIoCheck::On);
  CloseFile(f, TIoCheck::On);
  EXPECT_EQ(Dir.Get("f"), "0123");
  Reset(f, 1, TIoCheck::On);
  // Position 7 lies three bytes past the end of the 4-byte file, so Truncate lengthens it and the
  // gap reads as zeros.
  Seek(f, 7, TIoCheck::On);
  Truncate(f, TIoCheck::On);
  CloseFile(f, TIoCheck::On);
  EXPECT_EQ(Dir.Get("f"), std::string("0123\0\0\0", 7));
  EXPECT_FALSE(f.IsOpen());
}

TEST_F(FileRoutines, RewriteCreatesOrEmpties) {
  Dir.Put("old", "content");
  for (const char* name : {"old", "new"}) {
    TFile f;
    AssignFile(f, Dir.Name(name));
    Rewrite(f, 1, TIoCheck::On);
    CloseFile(f, TIoCheck::On);
    EXPECT_EQ(Dir.Get(name), "") << name;
  }
  TFile f;
  AssignFile(f, Dir.Name("nodir/new"));
  EXPECT_EQ(Checked([&] { Rewrite(f, 1, TIoCheck::On); }), 3);
}

TEST_F(FileRoutines, RenameNeverReplacesAndRebindsOnSuccess) {
  Dir.Put("a", "A");
  Dir.Put("taken", "T");
  TFile f;
  AssignFile(f, Dir.Name("a"));
  // The target exists, so the rename gives 183 and leaves the target's content and the name bound
  // to f as they were.
  EXPECT_EQ(Checked([&] { Rename(f, Dir.Name("taken"), TIoCheck::On); }), 183);
  EXPECT_EQ(Dir.Get("taken"), "T");
  EXPECT_EQ(f.Name(), Dir.Name("a"));

  Rename(f, Dir.Name("b"), TIoCheck::On);
  EXPECT_EQ(f.Name(), Dir.Name("b"));
  EXPECT_EQ(Dir.Get("b"), "A");
  EXPECT_FALSE(Dir.Exists("a"));

  TFile missing;
  AssignFile(missing, Dir.Name("a"));
  EXPECT_EQ(Unchecked([&] { Rename(missing, Dir.Name("c"), TIoCheck::Off); }), 2);
  AssignFile(missing, Dir.Name("nodir/a"));
  EXPECT_EQ(Unchecked([&] { Rename(missing, Dir.Name("c"), TIoCheck::Off); }), 3);
  EXPECT_EQ(missing.Name(), Dir.Name("nodir/a"));

  // f now stands for "b", since the rename gave it the new name; erasing again finds no file and
  // gives 2.
  Erase(f, TIoCheck::On);
  EXPECT_FALSE(Dir.Exists("b"));
  EXPECT_EQ(Checked([&] { Erase(f, TIoCheck::On); }), 2);
}

TEST_F(FileRoutines, MkDirReportsOnlyThroughTheResult) {
  EXPECT_EQ(Unchecked([&] { MkDir(Dir.Name("d"), TIoCheck::Off); }), 0);
  EXPECT_TRUE(std::filesystem::is_directory(Dir.Path("d")));
  EXPECT_EQ(Unchecked([&] { MkDir(Dir.Name("d"), TIoCheck::Off); }), 183);
  EXPECT_EQ(Unchecked([&] { MkDir(Dir.Name("x/y"), TIoCheck::Off); }), 3);
  // An empty name gives 3, the same code as a missing parent directory.
  EXPECT_EQ(Unchecked([&] { MkDir("", TIoCheck::Off); }), 3);
  EXPECT_EQ(Checked([&] { MkDir(Dir.Name("d"), TIoCheck::On); }), 183);
}

}  // namespace
