/*
 * Compares a game folder with the file states in a patch's check entry and tests the verdict
 * reached before a patch is run. Check() describes a small game with an old and a new state for
 * each file, and the fixture puts either version on disk. A test then changes files, sizes or
 * locks and calls Preflight(), which gives one overall verdict, the path it concerns and a verdict
 * for each file. A snapshot of the tree shows that the examination leaves the disk as it was.
 */
#include "patch/Preflight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "host/FileSystem.h"
#include "unit/TempDir.h"

using patch::TFileVerdict;
using patch::TPreflightVerdict;
using testing_support::Pattern;
using testing_support::TTempDir;

namespace {

// The first member marks the file as present. A default-made state, as used for the old side of
// "new.dll", stands for a file that does not exist.
patch::TFileState StateOf(const std::string& bytes) {
  return {true, static_cast<int64_t>(bytes.size()), rtl::DigestOf(bytes.data(), bytes.size())};
}

// The game of these tests: a file the patch rebuilds, one it adds, one it
// leaves alone (large, so that it is read in several pieces) and one only the
// old version has.
const std::string OldExe = Pattern(3000, 1), NewExe = Pattern(3100, 2);
const std::string OldPak = Pattern(500, 3), NewPak = Pattern(500, 4);  // same size, other bytes
const std::string NewDll = Pattern(700, 5);
const std::string Music = Pattern(3 << 20, 6);
const std::string Readme = "old only";

patch::TCheckEntry Check() {
  patch::TCheckEntry check;
  // Each entry holds the name, the old state and the new state. "new.dll" has no old file, so its
  // absence is what matches the old version.
  check.Files = {{"\\game.exe", StateOf(OldExe), StateOf(NewExe)},
                 {"\\data\\main.pak", StateOf(OldPak), StateOf(NewPak)},
                 {"\\data\\new.dll", {}, StateOf(NewDll)}};
  check.Unchanged = {{"\\data\\music.ogg", StateOf(Music), StateOf(Music)}};
  check.Removed = {{"\\readme.txt", StateOf(Readme)}};
  // One byte, so that the space check passes unless a test raises the figure.
  check.SpaceNeeded = 1;
  return check;
}

// The members are public because the lambdas in the situations reach them through a PreflightTest
// reference. A test body belongs to a derived class, and C++ would not let it use protected
// members that way.
class PreflightTest : public ::testing::Test {
 public:
  void PutOld() {
    std::filesystem::create_directories(Dir.Path("game/data"));
    Dir.Put("game/game.exe", OldExe);
    Dir.Put("game/data/main.pak", OldPak);
    Dir.Put("game/data/music.ogg", Music);
    Dir.Put("game/readme.txt", Readme);
  }
  // The new version has no "readme.txt", the one file that only the old version contains.
  void PutNew() {
    std::filesystem::create_directories(Dir.Path("game/data"));
    Dir.Put("game/game.exe", NewExe);
    Dir.Put("game/data/main.pak", NewPak);
    Dir.Put("game/data/new.dll", NewDll);
    Dir.Put("game/data/music.ogg", Music);
  }
  // Every file and directory below the root with its bytes, to show nothing changed.
  std::map<std::string, std::string> Tree() const {
    std::map<std::string, std::string> tree;
    for (const auto& e : std::filesystem::recursive_directory_iterator(Dir.Root))
      tree[e.path().string()] = e.is_regular_file() ? Dir.Get(std::filesystem::relative(e.path(), Dir.Root).string())
                                                    : std::string("<dir>");
    return tree;
  }
  std::string Game() const { return Dir.Name("game"); }
  std::string InGame(const std::string& name) const { return Game() + name; }

  TTempDir Dir;
};

struct TSituation {
  const char* What;
  std::function<void(PreflightTest&)> Prepare;
  std::function<void(patch::TCheckEntry&)> Adjust;  // optional
  TPreflightVerdict Verdict;
  std::string Subject;  // relative to the game location; "" for none, "." for the folder
};

TEST_F(PreflightTest, EachSituationHasItsVerdictAndNothingOnDiskChanges) {
  // The loop calls Adjust for every situation, and calling an empty std::function throws
  // std::bad_function_call. Situations with nothing to adjust therefore pass this function.
  const auto none = [](patch::TCheckEntry&) {};
  const TSituation situations[] = {
      {"old version", [](PreflightTest& t) { t.PutOld(); }, none, TPreflightVerdict::Run, ""},
      {"new version (a second run)", [](PreflightTest& t) { t.PutNew(); }, none, TPreflightVerdict::AlreadyPatched, ""},
      {"other version of a file, same size",
       [](PreflightTest& t) {
         t.PutOld();
         // Pattern(500, 9) is as long as the old and the new file, so the size alone cannot show
         // the difference and the digest has to.
         t.Dir.Put("game/data/main.pak", Pattern(500, 9));
       },
       none, TPreflightVerdict::OtherVersion, "\\data\\main.pak"},
      {"partly patched: one file new, the others old",
       [](PreflightTest& t) {
         t.PutOld();
         // The file named is the one already new, not one of those still old: the folder as a
         // whole counts as the old version, and this file strays from it.
         t.Dir.Put("game/game.exe", NewExe);
       },
       none, TPreflightVerdict::OtherVersion, "\\game.exe"},
      {"a file cut short",
       [](PreflightTest& t) {
         t.PutOld();
         t.Dir.Put("game/game.exe", OldExe.substr(0, 2000));
       },
       none, TPreflightVerdict::OtherVersion, "\\game.exe"},
      {"a file the patch rebuilds is missing",
       [](PreflightTest& t) {
         t.PutOld();
         std::filesystem::remove(t.Dir.Path("game/data/main.pak"));
       },
       none, TPreflightVerdict::OtherVersion, "\\data\\main.pak"},
      {"a file the patch adds is there with other bytes",
       [](PreflightTest& t) {
         t.PutOld();
         t.Dir.Put("game/data/new.dll", "mine");
       },
       none, TPreflightVerdict::OtherVersion, "\\data\\new.dll"},
      {"a directory where a file should be",
       [](PreflightTest& t) {
         t.PutOld();
         std::filesystem::remove(t.Dir.Path("game/game.exe"));
         std::filesystem::create_directories(t.Dir.Path("game/game.exe"));
       },
       none, TPreflightVerdict::OtherVersion, "\\game.exe"},
      {"missing folder", [](PreflightTest&) {}, none, TPreflightVerdict::NotTheGame, "."},
      {"empty folder", [](PreflightTest& t) { std::filesystem::create_directories(t.Dir.Path("game")); }, none,
       TPreflightVerdict::NotTheGame, "."},
      {"a file where the folder should be", [](PreflightTest& t) { t.Dir.Put("game", "x"); }, none,
       TPreflightVerdict::NotTheGame, "."},
      {"another game with one name in common",
       [](PreflightTest& t) {
         std::filesystem::create_directories(t.Dir.Path("game"));
         // A matching name is not enough to recognise the game. Not one file has the expected
         // contents, so the folder is refused as a whole and no single file is named.
         t.Dir.Put("game/game.exe", "another game");
         t.Dir.Put("game/other.dat", "x");
       },
       none, TPreflightVerdict::NotTheGame, "."},
      {"a patch that only adds files, on the game: known by its unchanged files",
       [](PreflightTest& t) { t.PutOld(); },
       [](patch::TCheckEntry& c) { c.Files.erase(c.Files.begin(), c.Files.begin() + 2); }, TPreflightVerdict::Run,
       ""},
      {"a patch to an empty old tree runs on any folder",
       [](PreflightTest& t) {
         std::filesystem::create_directories(t.Dir.Path("game"));
         t.Dir.Put("game/other.dat", "x");
       },
       [](patch::TCheckEntry& c) {
         // With the unchanged files gone too, nothing is left by which a folder could be
         // recognised, so any existing folder is accepted. The removed "readme.txt" is still
         // listed and missing here, and that does not stop the run.
         c.Files.erase(c.Files.begin(), c.Files.begin() + 2);
         c.Unchanged.clear();
       },
       TPreflightVerdict::Run, ""},
      {"a patch that only adds files, on an empty folder",
       [](PreflightTest& t) { std::filesystem::create_directories(t.Dir.Path("game")); },
       [](patch::TCheckEntry& c) { c.Files.erase(c.Files.begin(), c.Files.begin() + 2); },
       TPreflightVerdict::NotTheGame, "."},
      {"a modified unchanged file does not stop the run",
       [](PreflightTest& t) {
         t.PutOld();
         t.Dir.Put("game/data/music.ogg", "mod");
       },
       none, TPreflightVerdict::Run, ""},
      {"not enough space", [](PreflightTest& t) { t.PutOld(); },
       [](patch::TCheckEntry& c) { c.SpaceNeeded = INT64_MAX; }, TPreflightVerdict::NoSpace, "."},
      {"already patched needs no space", [](PreflightTest& t) { t.PutNew(); },
       [](patch::TCheckEntry& c) { c.SpaceNeeded = INT64_MAX; }, TPreflightVerdict::AlreadyPatched, ""},
  };
  for (const TSituation& s : situations) {
    SCOPED_TRACE(s.What);
    std::filesystem::remove_all(Dir.Path("game"));
    s.Prepare(*this);
    patch::TCheckEntry check = Check();
    s.Adjust(check);
    // The snapshot is taken after the situation is prepared, so any difference found later comes
    // from Preflight() alone.
    const auto before = Tree();
    const patch::TPreflightResult result = patch::Preflight(check, Game());
    EXPECT_EQ(result.Verdict, s.Verdict);
    const std::string subject = s.Subject == "." ? Game() : s.Subject.empty() ? "" : InGame(s.Subject);
    EXPECT_EQ(result.Subject, subject);
    EXPECT_EQ(Tree(), before);
  }
}

// The separator at the end is dropped from the reported folder as well, so the subject equals
// Game() in both spellings. Examining a missing folder must not create it.
TEST_F(PreflightTest, ALocationEndingInASeparatorNamesTheSameFolder) {
  PutOld();
  EXPECT_EQ(patch::Preflight(Check(), Game() + "\\").Verdict, TPreflightVerdict::Run);
  std::filesystem::remove_all(Dir.Path("game"));
  const patch::TPreflightResult missing = patch::Preflight(Check(), Game() + "\\");
  EXPECT_EQ(missing.Verdict, TPreflightVerdict::NotTheGame);
  EXPECT_EQ(missing.Subject, Game());
  EXPECT_FALSE(Dir.Exists("game"));
}

// The report lists the files of the patch first and the unchanged ones after them; "readme.txt" is
// not among them. The missing "new.dll" counts as Old because the old version lacks it, while the
// missing "main.pak" is Missing.
TEST_F(PreflightTest, ReportsEveryFileInItsOrder) {
  PutOld();
  Dir.Put("game/game.exe", NewExe);
  Dir.Put("game/data/music.ogg", "mod");
  std::filesystem::remove(Dir.Path("game/data/main.pak"));
  const patch::TPreflightResult result = patch::Preflight(Check(), Game());
  const std::vector<std::pair<std::string, TFileVerdict>> expected = {{"\\game.exe", TFileVerdict::New},
                                                                      {"\\data\\main.pak", TFileVerdict::Missing},
                                                                      {"\\data\\new.dll", TFileVerdict::Old},
                                                                      {"\\data\\music.ogg", TFileVerdict::Other}};
  ASSERT_EQ(result.Files.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(result.Files[i].Name, expected[i].first);
    EXPECT_EQ(result.Files[i].Verdict, expected[i].second) << expected[i].first;
  }
}

// Files are checked several at once: the verdicts must still come in the
// check's order and the subject be the first stray file, not the first found.
TEST_F(PreflightTest, ManyFilesKeepTheirOrderAndTheFirstStrayIsNamed) {
  patch::TCheckEntry check;
  std::filesystem::create_directories(Dir.Path("game"));
  // Both strays have the expected size but other bytes. File 20 must be named even if the check of
  // file 45 finishes first.
  const std::vector<int> strays = {20, 45};
  for (int i = 0; i < 64; ++i) {
    const std::string name = "f" + std::to_string(i) + ".dat", old = Pattern(4000 + i * 37, i);
    check.Files.push_back({"\\" + name, StateOf(old), StateOf(Pattern(4000 + i * 37, i + 100))});
    const bool stray = std::find(strays.begin(), strays.end(), i) != strays.end();
    Dir.Put("game/" + name, stray ? Pattern(4000 + i * 37, i + 200) : old);
  }
  check.SpaceNeeded = 1;
  const patch::TPreflightResult result = patch::Preflight(check, Game());
  EXPECT_EQ(result.Verdict, TPreflightVerdict::OtherVersion);
  EXPECT_EQ(result.Subject, InGame("\\f20.dat"));
  ASSERT_EQ(result.Files.size(), check.Files.size());
  for (size_t i = 0; i < check.Files.size(); ++i) {
    EXPECT_EQ(result.Files[i].Name, check.Files[i].Name);
    const bool stray = std::find(strays.begin(), strays.end(), static_cast<int>(i)) != strays.end();
    EXPECT_EQ(result.Files[i].Verdict, stray ? TFileVerdict::Other : TFileVerdict::Old) << i;
  }
}

// The removed files have a report of their own, in the order of the list. "old.pak" has the listed
// size but other contents, and "notes.txt" is never put on disk, which gives Other and Missing.
TEST_F(PreflightTest, ReportsTheObsoleteFilesAsFound) {
  patch::TCheckEntry check = Check();
  check.Removed.push_back({"\\data\\old.pak", StateOf(OldPak)});
  check.Removed.push_back({"\\notes.txt", StateOf(Readme)});
  PutOld();
  Dir.Put("game/data/old.pak", Pattern(500, 9));  // same size, other bytes
  const std::vector<patch::TFileReport> reports = patch::RemovedFilesReport(check, Game());
  const std::vector<std::pair<std::string, TFileVerdict>> expected = {{"\\readme.txt", TFileVerdict::Old},
                                                                      {"\\data\\old.pak", TFileVerdict::Other},
                                                                      {"\\notes.txt", TFileVerdict::Missing}};
  ASSERT_EQ(reports.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(reports[i].Name, expected[i].first);
    EXPECT_EQ(reports[i].Verdict, expected[i].second) << expected[i].first;
  }
}

TEST_F(PreflightTest, ATargetThatRefusesAWriterIsLocked) {
  PutOld();
  // The read-only part makes sense only where such a mark really stops this process from writing.
  if (Dir.ReadOnlyHolds()) {
    Dir.MakeReadOnly("game/data/main.pak");
    const patch::TPreflightResult result = patch::Preflight(Check(), Game());
    EXPECT_EQ(result.Verdict, TPreflightVerdict::Locked);
    EXPECT_EQ(result.Subject, InGame("\\data\\main.pak"));
    // The file must be writable again, or the checks below would keep stopping at "main.pak"
    // instead of the file they hold open.
    std::filesystem::permissions(Dir.Path("game/data/main.pak"), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }

  // Held by another program that shares reading only: the file can be read and
  // recognised, but the engine could not write it.
  host::FileHandle held = host::InvalidFile;
  ASSERT_EQ(host::OpenFile(InGame("\\game.exe"), host::TAccess::Read, host::TShare::Read,
                           host::TDisposition::OpenExisting, held),
            0u);
  // "game.exe" has its old contents and would pass on its bytes alone, so the verdict comes from
  // testing whether it can be opened for writing.
  patch::TPreflightResult result = patch::Preflight(Check(), Game());
  EXPECT_EQ(result.Verdict, TPreflightVerdict::Locked);
  EXPECT_EQ(result.Subject, InGame("\\game.exe"));
  host::CloseFile(held);

  // Held with no sharing at all: it cannot even be read.
  ASSERT_EQ(host::OpenFile(InGame("\\data\\music.ogg"), host::TAccess::ReadWrite, host::TShare::None,
                           host::TDisposition::OpenExisting, held),
            0u);
  // "music.ogg" is not touched by the patch and may even differ without stopping the run. One that
  // cannot be read at all does stop it.
  result = patch::Preflight(Check(), Game());
  EXPECT_EQ(result.Verdict, TPreflightVerdict::Locked);
  EXPECT_EQ(result.Subject, InGame("\\data\\music.ogg"));
  host::CloseFile(held);

  // A file the run would delete counts only when the author asked for deletion.
  ASSERT_EQ(host::OpenFile(InGame("\\readme.txt"), host::TAccess::Read, host::TShare::Read,
                           host::TDisposition::OpenExisting, held),
            0u);
  patch::TCheckEntry check = Check();
  // The same handle stays open across both calls, so the flag alone makes the difference between
  // Run and Locked.
  EXPECT_EQ(patch::Preflight(check, Game()).Verdict, TPreflightVerdict::Run);
  check.DeleteRemoved = true;
  result = patch::Preflight(check, Game());
  EXPECT_EQ(result.Verdict, TPreflightVerdict::Locked);
  EXPECT_EQ(result.Subject, InGame("\\readme.txt"));
  host::CloseFile(held);
  // With deletion still requested and the handle closed, the verdict returns to Run, which shows
  // that the open handle was the only obstacle.
  EXPECT_EQ(patch::Preflight(check, Game()).Verdict, TPreflightVerdict::Run);
}

}  // namespace
