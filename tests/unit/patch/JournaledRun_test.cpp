// All or nothing: a journaled run leaves the game exactly new, or, after a
// failure, a stop at any change and the recovery that follows, exactly old.
#include "patch/JournaledRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "container/CorruptFile.h"
#include "host/FileSystem.h"
#include "pack/ScriptBuilder.h"
#include "pack/ScriptProof.h"
#include "pack/ScriptWriter.h"
#include "patch/Journal.h"
#include "rtl/Digest.h"
#include "rtl/Exception.h"
#include "unit/TempDir.h"

namespace fs = std::filesystem;
using pack::TScriptWriter;
using testing_support::Pattern;
using testing_support::TTempDir;

namespace {

using TTree = std::map<std::string, std::string>;  // relative path -> content, "<dir>" for a directory

class TQuiet : public patch::TPatchProgress {
 public:
  void TargetChanged(const std::string&) override {}
  void PercentChanged(int32_t) override {}
};

TTree Read(const fs::path& root) {
  TTree tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).generic_string();
    if (e.is_directory()) {
      tree[rel] = "<dir>";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      tree[rel] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return tree;
}

void Write(const fs::path& root, const TTree& tree) {
  fs::create_directories(root);
  for (const auto& [rel, content] : tree) {
    const fs::path p = root / fs::path(rel).make_preferred();
    if (content == "<dir>") {
      fs::create_directories(p);
      continue;
    }
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  }
}

// What differs between two trees, briefly: the names and sizes, not the contents.
std::string Diff(const TTree& got, const TTree& want) {
  std::string out;
  for (const auto& [k, v] : got)
    if (!want.count(k)) out += " extra " + k;
    else if (want.at(k) != v) out += " differs " + k + " (" + std::to_string(v.size()) + " bytes, want " +
                                     std::to_string(want.at(k).size()) + ")";
  for (const auto& [k, v] : want)
    if (!got.count(k)) out += " missing " + k;
  return out;
}

std::string Bytes(rtl::TMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

// An old game, the new game the script makes of it, and the proven check entry.
struct TPatchCase {
  TTree Old, New;
  std::string Script;
  patch::TCheckEntry Check;
};

// The old tree: files to rebuild, cut, extend, keep, and one only the old game has.
TTree OldGame() {
  return {{"a.dat", Pattern(150000, 1)},    {"sub/b.dat", Pattern(70000, 2)}, {"keep.txt", "unchanged"},
          {"cut.bin", Pattern(5000, 3)},    {"grow.bin", "0123456789"},       {"gone.txt", "only in old"},
          {"sub/inner/c.txt", "c"}};
}

// The case of the trees under old and new, which script makes of old: the
// check entry is the proof's.
TPatchCase ProvenCase(const TTempDir& dir, rtl::TMemoryStream& script, bool deleteRemoved) {
  TPatchCase c;
  c.Old = Read(dir.Path("old"));
  c.Script = Bytes(script);
  script.SetPosition(0);
  c.Check = pack::ProveScript(dir.Path("old"), dir.Path("new"), script, deleteRemoved, dir.Root);
  c.New = Read(dir.Path("new"));
  return c;
}

// The case of old and a script written by hand: its new tree is what the plain
// engine makes of old.
TPatchCase HandCase(const TTempDir& dir, const TTree& old, const std::function<void(TScriptWriter&)>& handScript,
                    bool deleteRemoved = false) {
  Write(dir.Path("old"), old);
  rtl::TMemoryStream script;
  TScriptWriter writer(script);
  handScript(writer);
  writer.Finish();
  fs::copy(dir.Path("old"), dir.Path("new"), fs::copy_options::recursive);
  script.SetPosition(0);
  TQuiet quiet;
  patch::RunPatchScript(script, dir.Name("new"), quiet);
  return ProvenCase(dir, script, deleteRemoved);
}

// Builds the case from a script made by the builder (between OldGame and a
// new tree) or by hand (its new tree is then what the plain engine makes).
TPatchCase MakeCase(const TTempDir& dir, const std::function<void(TScriptWriter&)>& handScript, bool deleteRemoved) {
  TPatchCase c;
  if (handScript) {
    c = HandCase(dir, OldGame(), handScript, deleteRemoved);
  } else {
    Write(dir.Path("old"), OldGame());
    TTree next = OldGame();
    next["a.dat"].replace(1000, 3000, Pattern(3000, 9));
    next["a.dat"] += "tail";
    next["sub/b.dat"] = next["sub/b.dat"].substr(0, 50000);
    next["cut.bin"].resize(100);
    next["grow.bin"] += Pattern(90000, 4);
    next["new/deeper/n.dat"] = Pattern(80000, 5);
    next["new/x.txt"] = "x";
    next.erase("gone.txt");
    next.erase("new");
    next.erase("new/deeper");
    Write(dir.Path("new"), next);
    rtl::TMemoryStream script;
    pack::BuildPatchScript(dir.Path("old"), dir.Path("new"), script);
    c = ProvenCase(dir, script, deleteRemoved);
  }
  if (!deleteRemoved && !c.Old.count("gone.txt")) c.New.erase("gone.txt");
  if (!deleteRemoved && c.Old.count("gone.txt")) c.New["gone.txt"] = c.Old.at("gone.txt");
  return c;
}

// A fresh copy of the old game under "game"; returns its location.
std::string FreshGame(const TTempDir& dir, const TPatchCase& c) {
  fs::remove_all(dir.Path("game"));
  Write(dir.Path("game"), c.Old);
  return dir.Name("game");
}

void RunJournaled(const TPatchCase& c, const std::string& game, int64_t stopAfter = -1) {
  rtl::TMemoryStream script;
  script.WriteBuffer(c.Script.data(), static_cast<int64_t>(c.Script.size()));
  script.SetPosition(0);
  TQuiet quiet;
  if (stopAfter < 0)
    patch::RunPatchScriptJournaled(script, game, quiet, c.Check);
  else
    patch::RunPatchScriptJournaledUntil(script, game, quiet, c.Check, stopAfter);
}

// Scripts by hand reach what the builder's do not: cuts and overwrites in place, two backups, copies across
// them, files the run makes and then rebuilds from themselves.
void InPlaceScript(TScriptWriter& w) {
  w.File("\\made.bin", 0);         // made beside the game's files
  w.Append(Pattern(3000, 7));
  w.File("\\cut.bin", 1000);       // cut: the tail is saved
  w.Write(10, "overwritten");      // original bytes saved
  w.Write(990, Pattern(200, 6));   // half over the original end
  w.File("\\a.dat", 0, 1);
  w.Copy(100, 100000);
  w.Append("mid");
  w.File("\\new\\made.txt", 0);    // no backup: the copy reads a's
  w.Copy(0, 70000);
  w.File("\\sub\\b.dat", 0, 1);
  w.Copy(0, 10);
  w.File("\\grow.bin", 200000);    // extended with zeros
  w.Write(5, "five");
  w.Write(150000, "far");
  w.File("\\cut.bin", 0, 1);       // its overwrites, held back for the journal, come first
  w.Copy(0, 1190);
  w.Append("again");
  w.File("\\made.bin", 0, 1);      // a file the run made, rebuilt from its backup
  w.Copy(500, 2000);
  w.Append("end");
  w.File("\\new\\made.txt", 0, 1);  // the same in a folder the run made
  w.Copy(10, 1000);
}

class JournaledRun : public ::testing::TestWithParam<bool> {};

TEST_P(JournaledRun, SucceedsWithTheNewTreeAndLeavesNoJournalOrBackup) {
  for (const bool deleteRemoved : {false, true}) {
    SCOPED_TRACE(deleteRemoved ? "delete removed" : "keep removed");
    TTempDir dir;
    const TPatchCase c = MakeCase(dir, GetParam() ? std::function<void(TScriptWriter&)>(InPlaceScript) : nullptr,
                                  deleteRemoved);
    const std::string game = FreshGame(dir, c);
    RunJournaled(c, game);
    EXPECT_EQ(Diff(Read(dir.Path("game")), c.New), "");
    EXPECT_EQ(patch::RecoverInterruptedRun(game), patch::NoJournal);
  }
}

// The heart of it: stopped dead after every possible number of changes, the
// next start restores the exact old tree, and a run after that patches it.
TEST_P(JournaledRun, StoppedAtAnyChangeIsRecoveredToTheOldTreeThenPatches) {
  TTempDir dir;
  const TPatchCase c = MakeCase(dir, GetParam() ? std::function<void(TScriptWriter&)>(InPlaceScript) : nullptr, true);
  int64_t n = 0;
  for (;; ++n) {
    SCOPED_TRACE("stopped after " + std::to_string(n) + " changes");
    const std::string game = FreshGame(dir, c);
    bool stopped = false;
    try {
      RunJournaled(c, game, n);
    } catch (const patch::ESimulatedCrash&) {
      stopped = true;
    }
    if (!stopped) {
      EXPECT_EQ(Diff(Read(dir.Path("game")), c.New), "");
      break;
    }
    EXPECT_TRUE(fs::exists(dir.Path("game/zaplata.journal")));
    EXPECT_EQ(patch::RecoverInterruptedRun(game), patch::Undone);
    EXPECT_EQ(Diff(Read(dir.Path("game")), c.Old), "");
    // A recovery cut short by a second crash is recovered again: undoing is repeatable.
    if (n % 3 == 1) {
      FreshGame(dir, c);
      try {
        RunJournaled(c, game, n);
      } catch (const patch::ESimulatedCrash&) {
      }
      const std::string journal = dir.Get("game/zaplata.journal");
      EXPECT_EQ(patch::RecoverInterruptedRun(game), patch::Undone);
      dir.Put("game/zaplata.journal", journal);
      EXPECT_EQ(patch::RecoverInterruptedRun(game), patch::Undone);
      EXPECT_EQ(Diff(Read(dir.Path("game")), c.Old), "");
    }
    RunJournaled(c, game);
    EXPECT_EQ(Diff(Read(dir.Path("game")), c.New), "");
  }
  EXPECT_GT(n, 8) << "the table covers every change";
}

INSTANTIATE_TEST_SUITE_P(Scripts, JournaledRun, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ByHand" : "ByTheBuilder"; });

TEST(JournaledRunFailure, FailureMidwayIsUndoneAndReportedWithTheOriginalMessage) {
  TTempDir dir;
  TPatchCase c = MakeCase(dir, InPlaceScript, true);
  struct {
    const char* what;
    std::function<void(TPatchCase&)> spoil;
    std::string message;
  } const cases[] = {
      {"a copy beyond the backup's end", [](TPatchCase& k) {
         rtl::TMemoryStream s;
         TScriptWriter w(s);
         InPlaceScript(w);
         w.File("\\keep.txt", 0, 1);
         w.Copy(5, 100);
         w.Finish();
         k.Script = Bytes(s);
       }, "Stream read error"},
      {"a script cut inside a record", [](TPatchCase& k) { k.Script.resize(k.Script.size() - 12); },
       "File is corrupt."},
      {"a new file unlike the check entry's", [](TPatchCase& k) { k.Check.Files.back().After.Digest.Low ^= 1; },
       "Soubor nem\xE1 po \xFAprav\xEC o\xE8" "ek\xE1van\xFD obsah: "},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    TPatchCase spoilt = c;
    k.spoil(spoilt);
    const std::string game = FreshGame(dir, spoilt);
    try {
      RunJournaled(spoilt, game);
      ADD_FAILURE() << "no failure";
    } catch (const patch::ERunUndone& e) {
      EXPECT_EQ(e.Message.substr(0, k.message.size()), k.message);
    }
    EXPECT_EQ(Diff(Read(dir.Path("game")), c.Old), "");
  }
}

// A written file whose flush fails is not known to be on the disk: nothing is
// committed, the old game comes back, and the next run knows nothing of it.
TEST(JournaledRunFailure, FailedFlushIsUndone) {
  TTempDir dir;
  const TPatchCase c = MakeCase(dir, nullptr, false);
  const std::string game = FreshGame(dir, c);
  host::FailFlushesForTests(1117);
  std::string message = "no failure";
  try {
    RunJournaled(c, game);
  } catch (const patch::ERunUndone& e) {
    message = e.Message;
  }
  host::FailFlushesForTests(0);
  EXPECT_EQ(message, "I/O error 1117");
  EXPECT_EQ(Diff(Read(dir.Path("game")), c.Old), "");
  RunJournaled(c, game);
  EXPECT_EQ(Diff(Read(dir.Path("game")), c.New), "");
}

// A file the committed run cannot delete (here held open by another program)
// leaves the game patched and is reported; the journal stays, the next start
// deletes the file once it can, and until then names it and says why, as a
// game still patched.
TEST(JournaledRunFailure, UndeletableFileAfterTheCommitIsLeftForTheNextStart) {
  TTempDir dir;
  const TPatchCase c = MakeCase(dir, nullptr, true);
  const std::string game = FreshGame(dir, c);
  host::FileHandle other = host::InvalidFile;
  ASSERT_EQ(host::OpenFile(dir.Path("game/gone.txt").string(), host::TAccess::Read, host::TShare::ReadWrite,
                           host::TDisposition::OpenExisting, other),
            0u);
  rtl::TMemoryStream script;
  script.WriteBuffer(c.Script.data(), static_cast<int64_t>(c.Script.size()));
  script.SetPosition(0);
  TQuiet quiet;
  const std::vector<patch::TLeftFile> left = patch::RunPatchScriptJournaled(script, game, quiet, c.Check);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].Name, "\\gone.txt");
  EXPECT_EQ(left[0].Code, host::ErrorSharingViolation);
  TTree patched = c.New;
  patched["gone.txt"] = c.Old.at("gone.txt");
  const std::string journal = dir.Get("game/zaplata.journal");
  patched["zaplata.journal"] = journal;
  EXPECT_EQ(Diff(Read(dir.Path("game")), patched), "");
  std::vector<patch::TLeftFile> still;
  EXPECT_EQ(patch::RecoverInterruptedRun(game, &still), patch::CompletedFilesLeft);
  ASSERT_EQ(still.size(), 1u);
  EXPECT_EQ(still[0].Name, "\\gone.txt");
  EXPECT_EQ(still[0].Code, host::ErrorSharingViolation);
  EXPECT_EQ(dir.Get("game/zaplata.journal"), journal);
  host::CloseFile(other);
  EXPECT_EQ(patch::RecoverInterruptedRun(game), patch::Completed);
  EXPECT_EQ(Diff(Read(dir.Path("game")), c.New), "");
}

// A game copied from a disc has read-only files: their backups, and the files
// the patch removes, are still deleted after the commit (a later start could
// not delete them either), and nothing is left.
TEST(JournaledRunFailure, ReadOnlyFilesAreDeletedAfterTheCommit) {
  TTempDir dir;
  const TPatchCase c = MakeCase(dir, nullptr, true);
  const std::string game = FreshGame(dir, c);
  // a.dat is rebuilt through its backup; gone.txt is removed.
  for (const char* name : {"a.dat", "gone.txt"})
    fs::permissions(dir.Path(std::string("game/") + name), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  rtl::TMemoryStream script;
  script.WriteBuffer(c.Script.data(), static_cast<int64_t>(c.Script.size()));
  script.SetPosition(0);
  TQuiet quiet;
  EXPECT_TRUE(patch::RunPatchScriptJournaled(script, game, quiet, c.Check).empty());
  EXPECT_EQ(Diff(Read(dir.Path("game")), c.New), "");
}

// A backup name left by someone else stops the run at that file; the undo
// must leave the stranger's file alone and the game's file where it is, in
// the game's top folder as below it, beside other files or alone.
TEST(JournaledRunFailure, TakenBackupNameIsUndoneWithoutTouchingIt) {
  for (const char* left : {"a.dat.TempKDT", "sub/b.dat.TempKDT", "made.bin.TempKDT"}) {
    SCOPED_TRACE(left);
    TTempDir dir;
    TPatchCase c = MakeCase(dir, InPlaceScript, true);
    const std::string game = FreshGame(dir, c);
    dir.Put("game/" + std::string(left), "a stranger's");
    std::string message = "no failure";
    try {
      RunJournaled(c, game);
    } catch (const patch::ERunUndone& e) {
      message = e.Message;
    }
    EXPECT_EQ(message, "I/O error 183");
    TTree expected = c.Old;
    expected[left] = "a stranger's";
    EXPECT_EQ(Diff(Read(dir.Path("game")), expected), "");
  }
}

// Each file is checked as it is on the disk, whether its digest is taken from
// the bytes as they are written or read back: a state that only the written
// bytes have (in the order written, at the file's length) is refused where
// the disk holds more or other bytes, and the file's true new state passes.
TEST(JournaledRunFailure, FilesAreCheckedAsTheDiskHoldsThem) {
  struct {
    const char* what;
    const char* name;
    std::function<void(TScriptWriter&)> script;
    std::string written;  // what the records wrote, in their order (never the file's new content)
  } const cases[] = {
      {"an overwrite of a longer file's start", "grow.bin", [](TScriptWriter& w) {
         w.File("\\grow.bin", 10);
         w.Write(0, "ABCDE");
       }, "ABCDE"},
      {"a file longer than what is written", "t.bin", [](TScriptWriter& w) {
         w.File("\\t.bin", 20);
         w.Write(0, "0123456789");
       }, "0123456789"},
      {"a write past the end", "t.bin", [](TScriptWriter& w) {
         w.File("\\t.bin", 0);
         w.Write(5, "hello");
       }, "hello"},
      {"writes out of order", "t.bin", [](TScriptWriter& w) {
         w.File("\\t.bin", 0);
         w.Write(5, "world");
         w.Write(0, "hello");
       }, "worldhello"},
      {"copies from the file's own backup, then an append", "a.dat", [](TScriptWriter& w) {
         w.File("\\a.dat", 0, 1);
         w.Copy(100, 1000);
         w.Copy(0, 50);
         w.Append("tail");
       }, Pattern(150000, 1).substr(100, 1000) + Pattern(150000, 1).substr(0, 50) + "tail" + "~"},  // one byte too many
      {"bytes of a copy written over while they are still gathered", "a.dat", [](TScriptWriter& w) {
         w.File("\\a.dat", 0, 1);
         w.Copy(100, 1000);
         w.Write(10, "xy");
       }, Pattern(150000, 1).substr(100, 1000)},  // the copy as it was before the bytes over it
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    TTempDir dir;
    const TPatchCase c = MakeCase(dir, k.script, true);
    const std::string game = FreshGame(dir, c);
    RunJournaled(c, game);
    EXPECT_EQ(Diff(Read(dir.Path("game")), c.New), "");

    TPatchCase spoilt = c;
    for (patch::TCheckedFile& f : spoilt.Check.Files)
      if (f.Name == std::string("\\") + k.name)
        f.After = {true, static_cast<int64_t>(k.written.size()), rtl::DigestOf(k.written.data(), k.written.size())};
    FreshGame(dir, spoilt);
    std::string message = "no failure";
    try {
      RunJournaled(spoilt, game);
    } catch (const patch::ERunUndone& e) {
      message = e.Message;
    }
    const std::string refused = "Soubor nem\xE1 po \xFAprav\xEC o\xE8" "ek\xE1van\xFD obsah: ";
    EXPECT_EQ(message.substr(0, refused.size()), refused);
    EXPECT_EQ(Diff(Read(dir.Path("game")), c.Old), "");
  }
}

// A file patched in place is read back beside the run once its target
// closes; a later change of it makes that reading stale, even when it matched
// (here the check entry says what the file held at that first close).
TEST(JournaledRunFailure, AReadingBeforeALaterChangeOfTheFileDoesNotCount) {
  TTempDir dir;
  const TPatchCase c = MakeCase(dir, [](TScriptWriter& w) {
    w.File("\\grow.bin", 10);
    w.Write(0, "ABCDE");  // in place: read back to be checked
    w.File("\\grow.bin", 0);
    w.Write(0, "whole new");  // written front to back: checked from the bytes written
  }, true);
  const std::string game = FreshGame(dir, c);
  RunJournaled(c, game);
  EXPECT_EQ(Diff(Read(dir.Path("game")), c.New), "");
  TPatchCase spoilt = c;
  const std::string first = "ABCDE56789";
  for (patch::TCheckedFile& f : spoilt.Check.Files)
    if (f.Name == "\\grow.bin") f.After = {true, 10, rtl::DigestOf(first.data(), first.size())};
  FreshGame(dir, spoilt);
  EXPECT_THROW(RunJournaled(spoilt, game), patch::ERunUndone);
  EXPECT_EQ(Diff(Read(dir.Path("game")), c.Old), "");
}

// A lack of memory midway is undone like any failure, and the caller still
// learns that memory was the cause, so the player is told the right thing.
TEST(JournaledRunFailure, OutOfMemoryMidwayIsUndoneAndKeptAsTheCause) {
  TTempDir dir;
  const TPatchCase c = MakeCase(dir, InPlaceScript, true);
  const std::string game = FreshGame(dir, c);
  struct : patch::TPatchProgress {
    int files = 0;
    void TargetChanged(const std::string&) override {
      if (++files == 3) throw std::bad_alloc();
    }
    void PercentChanged(int32_t) override {}
  } starved;
  rtl::TMemoryStream script;
  script.WriteBuffer(c.Script.data(), static_cast<int64_t>(c.Script.size()));
  script.SetPosition(0);
  bool nestedBadAlloc = false;
  try {
    patch::RunPatchScriptJournaled(script, game, starved, c.Check);
    ADD_FAILURE() << "no failure";
  } catch (const patch::ERunUndone& e) {
    try {
      std::rethrow_if_nested(e);
    } catch (const std::bad_alloc&) {
      nestedBadAlloc = true;
    }
  }
  EXPECT_TRUE(nestedBadAlloc);
  EXPECT_EQ(Diff(Read(dir.Path("game")), c.Old), "");
}

TEST(JournaledRunFailure, MissingGameOrLeftJournalIsRefusedBeforeAnyChange) {
  TTempDir dir;
  const TPatchCase c = MakeCase(dir, nullptr, false);
  try {
    RunJournaled(c, dir.Name("nowhere"));
    ADD_FAILURE();
  } catch (const rtl::EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 3);
  }
  EXPECT_FALSE(fs::exists(dir.Path("nowhere")));
  const std::string game = FreshGame(dir, c);
  dir.Put("game/zaplata.journal", patch::JournalHeader());
  try {
    RunJournaled(c, game);
    ADD_FAILURE();
  } catch (const rtl::EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 183);
  }
  TTree expected = c.Old;
  expected["zaplata.journal"] = patch::JournalHeader();
  EXPECT_EQ(Diff(Read(dir.Path("game")), expected), "");
}

// Files f0.txt ... f(count-1).txt, each "original N".
TTree NumberedFiles(int count) {
  TTree tree;
  for (int i = 0; i < count; ++i) tree["f" + std::to_string(i) + ".txt"] = "original " + std::to_string(i);
  return tree;
}

// Writes over bytes 1-3 of fi.txt in place.
void OverwriteStart(TScriptWriter& w, const TTree& old, int i) {
  const std::string name = "\\f" + std::to_string(i) + ".txt";
  w.File(name, static_cast<int32_t>(old.at(name.substr(1)).size()));
  w.Write(1, "RIG");
}

// Overwrites in place wait for the journal over many files at once, more than
// one batch of them: stopped anywhere, the game still comes back whole, and a
// file written in place then backed up comes back as it was.
TEST(JournaledRunFailure, OverwritesHeldOverManyFilesAreUndoneFromAnyStop) {
  TTempDir dir;
  const TTree old = NumberedFiles(150);
  const TPatchCase c = HandCase(dir, old, [&](TScriptWriter& w) {
    for (int i = 0; i < 150; ++i) {
      OverwriteStart(w, old, i);
      if (i == 40) {  // still held with the others when it is named again
        w.File("\\f3.txt", 0, 1);
        w.Copy(0, 5);
      }
    }
  });
  ASSERT_EQ(c.New.at("f3.txt"), "oRIGi");
  for (int64_t n = 0;; n += 41) {
    SCOPED_TRACE("stopped after " + std::to_string(n) + " changes");
    const std::string game = FreshGame(dir, c);
    try {
      RunJournaled(c, game, n);
    } catch (const patch::ESimulatedCrash&) {
      EXPECT_EQ(patch::RecoverInterruptedRun(game), patch::Undone);
      EXPECT_EQ(Diff(Read(dir.Path("game")), c.Old), "");
      continue;
    }
    EXPECT_EQ(Diff(Read(dir.Path("game")), c.New), "");
    break;
  }
}

// The saved bytes of many overwritten files go to the journal with one flush:
// wherever the run stops, every file changed in place has its saved bytes in
// the journal as written, and the undo brings the old game back.
TEST(JournaledRunFailure, NoOverwriteReachesAFileBeforeItsSavedBytesAreInTheJournal) {
  TTempDir dir;
  const TTree old = NumberedFiles(40);
  const TPatchCase c = HandCase(dir, old, [&](TScriptWriter& w) {
    for (int i = 0; i < 40; ++i) OverwriteStart(w, old, i);
  });
  int changedAtSomeStop = 0;
  for (int64_t n = 0;; ++n) {
    SCOPED_TRACE("stopped after " + std::to_string(n) + " changes");
    const std::string game = FreshGame(dir, c);
    try {
      RunJournaled(c, game, n);
    } catch (const patch::ESimulatedCrash&) {
      std::vector<patch::TJournalEntry> entries;
      {
        rtl::TFileStream journal(game + patch::JournalName, rtl::fmOpenRead);
        entries = patch::ReadJournal(journal);
      }
      std::set<std::string> saved;
      for (const auto& e : entries)
        if (e.Kind == patch::TJournalKind::SavedBytes) saved.insert(e.Name.substr(1));
      for (const auto& [name, bytes] : Read(dir.Path("game")))
        if (name != "zaplata.journal" && c.Old.count(name) && bytes != c.Old.at(name)) {
          ++changedAtSomeStop;
          EXPECT_TRUE(saved.count(name)) << name << " changed with no saved bytes in the journal";
        }
      EXPECT_EQ(patch::RecoverInterruptedRun(game), patch::Undone);
      EXPECT_EQ(Diff(Read(dir.Path("game")), c.Old), "");
      continue;
    }
    EXPECT_EQ(Diff(Read(dir.Path("game")), c.New), "");
    break;
  }
  // The stops fell where files had been changed, so the look above had something to find.
  EXPECT_GT(changedAtSomeStop, 0);
}

// A journal cut by the crash (its last entry written in part, or its header)
// still undoes; one damaged elsewhere is refused and changes nothing.
TEST(JournalRecovery, CutJournalUndoesDamagedJournalIsRefused) {
  TTempDir dir;
  const TPatchCase c = MakeCase(dir, InPlaceScript, true);
  const std::string game = FreshGame(dir, c);
  try {
    RunJournaled(c, game, 6);
  } catch (const patch::ESimulatedCrash&) {
  }
  const std::string journal = dir.Get("game/zaplata.journal");
  const TTree crashed = Read(dir.Path("game"));
  const size_t entries = patch::ReadJournal(*std::make_unique<rtl::TFileStream>(dir.Name("game/zaplata.journal"),
                                                                                rtl::fmOpenRead)).size();
  patch::TJournalEntry next;
  next.Kind = patch::TJournalKind::SavedBytes;
  next.Name = "\\keep.txt";
  next.Bytes = "would have been saved";
  const std::string torn = patch::EncodeJournalEntry(next, static_cast<uint32_t>(entries));
  for (const size_t k : {size_t{1}, size_t{4}, size_t{9}, torn.size() - 8, torn.size() - 1}) {
    SCOPED_TRACE("torn after " + std::to_string(k) + " bytes");
    Write(dir.Path("game"), crashed);
    dir.Put("game/zaplata.journal", journal + torn.substr(0, k));
    EXPECT_EQ(patch::RecoverInterruptedRun(game), patch::Undone);
    EXPECT_EQ(Diff(Read(dir.Path("game")), c.Old), "");
    fs::remove_all(dir.Path("game"));
  }
  // Damage before the last entry: refused, the game as the crash left it, the journal kept.
  rtl::TMemoryStream journalBytes;
  journalBytes.WriteBuffer(journal.data(), static_cast<int64_t>(journal.size()));
  journalBytes.SetPosition(0);
  const std::vector<patch::TJournalEntry> kept = patch::ReadJournal(journalBytes);
  ASSERT_GE(kept.size(), 2u);
  const size_t lastEntry =
      journal.size() - patch::EncodeJournalEntry(kept.back(), static_cast<uint32_t>(kept.size() - 1)).size();
  for (const size_t at : {size_t{3}, size_t{20}, (patch::JournalHeader().size() + lastEntry) / 2, lastEntry - 1}) {
    SCOPED_TRACE("damaged at " + std::to_string(at));
    fs::remove_all(dir.Path("game"));
    Write(dir.Path("game"), crashed);
    std::string damaged = journal;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x40);
    dir.Put("game/zaplata.journal", damaged);
    EXPECT_THROW(patch::RecoverInterruptedRun(game), container::ECorruptFile);
    TTree expected = crashed;
    expected["zaplata.journal"] = damaged;
    EXPECT_EQ(Diff(Read(dir.Path("game")), expected), "");
  }
}

TEST(Journal, EntriesReadBackAsWritten) {
  std::vector<patch::TJournalEntry> entries(5);
  entries[0].Kind = patch::TJournalKind::CreatedDirectory;
  entries[0].Name = "\\d";
  entries[1].Kind = patch::TJournalKind::CreatedFile;
  entries[1].Name = "\\d\\f";
  entries[1].BackupFree = true;
  entries[2].Kind = patch::TJournalKind::OriginalFile;
  entries[2].Name = "\\\xC8" "e\x9A" "tina";
  entries[2].Length = int64_t{1} << 40;
  entries[2].BackupFree = true;
  entries[3].Kind = patch::TJournalKind::SavedBytes;
  entries[3].Name = "\\x";
  entries[3].Offset = 7;
  entries[3].Bytes = std::string("\0\1\2", 3);
  entries[4].Kind = patch::TJournalKind::Commit;
  entries[4].Names = {"\\a.TempKDT", "\\gone"};
  std::string bytes = patch::JournalHeader();
  for (size_t i = 0; i < entries.size(); ++i) bytes += patch::EncodeJournalEntry(entries[i], static_cast<uint32_t>(i));
  rtl::TMemoryStream s;
  s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.SetPosition(0);
  EXPECT_EQ(patch::ReadJournal(s), entries);
  // Entries out of their order fail their checksums.
  std::string swapped = patch::JournalHeader() + patch::EncodeJournalEntry(entries[1], 1) +
                        patch::EncodeJournalEntry(entries[0], 0) + patch::EncodeJournalEntry(entries[2], 2);
  rtl::TMemoryStream t;
  t.WriteBuffer(swapped.data(), static_cast<int64_t>(swapped.size()));
  t.SetPosition(0);
  EXPECT_THROW(patch::ReadJournal(t), container::ECorruptFile);
}

// What the writer puts in the file, by its thread or by the caller, is exactly
// the entries in the order they were added, saved bytes read in place included.
TEST(Journal, WriterLaysOutEntriesInTheirOrder) {
  TTempDir dir;
  const std::string old = Pattern(80000, 7);
  rtl::TMemoryStream file;
  file.WriteBuffer(old.data(), static_cast<int64_t>(old.size()));
  std::vector<patch::TJournalEntry> entries(4);
  entries[0].Kind = patch::TJournalKind::CreatedFile;
  entries[0].Name = "\\f";
  entries[1].Kind = patch::TJournalKind::SavedBytes;
  entries[1].Name = "\\x";
  entries[1].Offset = 71000;
  entries[1].Bytes = old.substr(71000, 2000);
  entries[2].Kind = patch::TJournalKind::OriginalFile;
  entries[2].Name = "\\y";
  entries[2].Length = 5;
  entries[3].Kind = patch::TJournalKind::SavedBytes;
  entries[3].Name = "\\y";
  entries[3].Offset = 5;
  entries[3].Bytes = old.substr(5, 1);
  {
    patch::TJournalWriter writer(dir.Name("j"));
    writer.Append(entries[0]);
    writer.AppendSaved("\\x", 71000, file, 2000);
    writer.BeginFlush();
    writer.Append(entries[2]);
    EXPECT_GT(writer.PendingBytes(), 0u);
    writer.BeginFlush();
    writer.AppendSaved("\\y", 5, file, 1);
    writer.Flush();
    EXPECT_EQ(writer.PendingBytes(), 0u);
    EXPECT_THROW(patch::TJournalWriter again(dir.Name("j")), rtl::EInOutError);
  }
  std::string want = patch::JournalHeader();
  for (size_t i = 0; i < entries.size(); ++i) want += patch::EncodeJournalEntry(entries[i], static_cast<uint32_t>(i));
  EXPECT_EQ(dir.Get("j"), want);

  // Many flushes begun while the thread writes, and waits that write what is
  // left beside the thread's flush: still every entry once, in its place.
  std::string many = patch::JournalHeader();
  {
    patch::TJournalWriter writer(dir.Name("k"));
    for (uint32_t i = 0; i < 400; ++i) {
      patch::TJournalEntry e;
      e.Kind = patch::TJournalKind::SavedBytes;
      e.Name = "\\f" + std::to_string(i % 7);
      e.Offset = i;
      e.Bytes = Pattern(1 + i * 37 % 3000, i);
      writer.Append(e);
      many += patch::EncodeJournalEntry(e, i);
      writer.BeginFlush();
      if (i % 9 == 0) {
        writer.Flush();
        ASSERT_EQ(writer.PendingBytes(), 0u) << i;
      }
    }
    writer.Flush();
  }
  EXPECT_EQ(dir.Get("k"), many);
}

// A mark counts as on the disk only once a flush has taken it there, and
// waiting for one writes what it needs even when no flush was begun. The size
// is read from the directory: the writer shares its open file with no one, so
// on Windows reading the file itself would fail.
TEST(Journal, MarksSettleOnceTheirBytesAreOnTheDisk) {
  TTempDir dir;
  patch::TJournalWriter writer(dir.Name("j"));
  patch::TJournalEntry e;
  e.Kind = patch::TJournalKind::CreatedFile;
  e.Name = "\\a";
  writer.Append(e);
  const uint64_t first = writer.AddedBytes();
  EXPECT_FALSE(writer.Settled(first));
  writer.FlushTo(first);
  EXPECT_TRUE(writer.Settled(first));
  EXPECT_EQ(std::filesystem::file_size(dir.Name("j")), first);
  e.Name = "\\b";
  writer.Append(e);
  const uint64_t second = writer.AddedBytes();
  EXPECT_TRUE(writer.Settled(first));
  EXPECT_FALSE(writer.Settled(second));
  writer.BeginFlush();
  writer.FlushTo(second);
  EXPECT_TRUE(writer.Settled(second));
  EXPECT_EQ(std::filesystem::file_size(dir.Name("j")), second);
}
}  // namespace
