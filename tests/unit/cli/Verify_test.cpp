// zaplata-pack verify, apply --dry-run and apply's own preflight, on a payload
// made with pack --check: what they say of a game directory, how they exit,
// and that nothing but a real run on the old version changes the directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "unit/TempDir.h"
#include "unit/cli/PackRunner.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Pattern;
using testing_support::RunPack;
using testing_support::TTempDir;

// Returns an empty string when the part is found. Comparing the result with "" therefore prints
// the whole searched text when a test fails.
std::string Contains(const std::string& text, const std::string& part) {
  return text.find(part) == std::string::npos ? "'" + part + "' missing from:\n" + text : "";
}

// Holds an old and a new game tree, a payload packed from them and the game directory that a test
// sets up with Game. The trees have one changed file, one equal file, one that only the old
// version has and one that only the new version has.
class Verify : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Dir.Path("old/data"));
    fs::create_directories(Dir.Path("new/data"));
    std::string binary = Pattern(60000, 2);
    Dir.Put("old/game.exe", binary);
    Dir.Put("old/data/map.dat", "the same map");
    Dir.Put("old/gone.txt", "only in the old version");
    // Ten bytes inserted in the middle move the second half, so the new file has 60010 bytes and
    // matches the old one at two different offsets.
    binary.insert(30000, "patched in");
    Dir.Put("new/game.exe", binary);
    Dir.Put("new/data/map.dat", "the same map");
    Dir.Put("new/data/added.txt", "new file");
    // Without the tool just the trees are made. The tests call REQUIRE_PACK_TOOL before they touch
    // the payload.
    if (testing_support::PackTool().empty()) return;
    // The patch has to exist before pack can store it as the entry DATA. A failed assertion in
    // SetUp also keeps the test body from running.
    ASSERT_EQ(RunPack(Dir, {"diff", Dir.Name("old"), Dir.Name("new"), "-o", Dir.Name("patch.dat")}).Exit, 0);
    const auto r = RunPack(Dir, {"pack", "--check", Dir.Name("old"), Dir.Name("new"), "-o", Dir.Name("payload.bin"),
                                 "DATA=" + Dir.Name("patch.dat")});
    ASSERT_EQ(r.Exit, 0) << r.Err;
  }

  // The game directory made from one of the trees, then changed.
  void Game(const std::string& from, const std::function<void()>& change = {}) {
    // The earlier state goes first, so a test can call this repeatedly. With an empty name nothing
    // is copied and the game directory is missing.
    fs::remove_all(Dir.Path("game"));
    if (!from.empty()) fs::copy(Dir.Path(from), Dir.Path("game"), fs::copy_options::recursive);
    if (change) change();
  }

  // Maps each path to the file's bytes, or to <dir> for a folder. Two snapshots differ if anything
  // was added, removed or given other contents; file times are not compared. A missing game
  // directory gives an empty map.
  std::map<std::string, std::string> Tree() const {
    std::map<std::string, std::string> tree;
    if (!fs::exists(Dir.Path("game"))) return tree;
    for (const auto& e : fs::recursive_directory_iterator(Dir.Path("game")))
      tree[e.path().string()] = e.is_regular_file() ? Dir.Get(fs::relative(e.path(), Dir.Root).string()) : "<dir>";
    return tree;
  }

  testing_support::TRunResult Pack(const std::string& command, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {command, Dir.Name("payload.bin"), "--game-dir", Dir.Name("game")};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunPack(Dir, args);
  }

  TTempDir Dir;
};

TEST_F(Verify, EachFilesStateAndASummaryExitZeroOnlyWhenWhollyOldOrNew) {
  REQUIRE_PACK_TOOL();
  // A file the patch adds counts as old while it is absent. With game.exe modified, added.txt is
  // thus the "1 old" of the summary; map.dat, equal in both trees, is not counted, and gone.txt is
  // reported apart as obsolete.
  struct {
    const char* What;
    const char* From;
    std::function<void(const TTempDir&)> Change;
    int Exit;
    std::vector<std::string> Lines;
  } const cases[] = {
      {"old", "old", {}, 0,
       {"old       \\game.exe\n", "old       \\data\\added.txt\n", "unchanged \\data\\map.dat\n",
        "old       \\gone.txt (obsolete: a run keeps it)\n", "summary: wholly old",
        "obsolete: 1 of 1 files only the old version has are there; a run keeps them"}},
      {"new", "new", {}, 0,
       {"new       \\game.exe\n", "new       \\data\\added.txt\n", "missing   \\gone.txt (obsolete: a run keeps it)\n",
        "summary: wholly new", "obsolete: 0 of 1 files"}},
      {"modified", "old", [](const TTempDir& d) { d.Put("game/game.exe", "modded"); }, 1,
       {"other     \\game.exe\n", "summary: mixed: 1 old, 0 new, 1 other, 0 missing", "verdict: ", "game.exe is neither the version"}},
      {"half patched", "old", [](const TTempDir& d) { d.Put("game/data/added.txt", "new file"); }, 1,
       {"old       \\game.exe\n", "new       \\data\\added.txt\n", "summary: mixed: 1 old, 1 new"}},
      {"missing file", "old", [](const TTempDir& d) { fs::remove(d.Path("game/game.exe")); }, 1,
       {"missing   \\game.exe\n"}},
      {"missing folder", "", {}, 1, {"does not hold the game the patch is for"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // An empty Change must stay an empty function. Wrapped in the lambda it would look callable to
    // Game, and the call inside would throw std::bad_function_call.
    Game(c.From, c.Change ? std::function<void()>([&] { c.Change(Dir); }) : std::function<void()>());
    const auto before = Tree();
    const auto r = Pack("verify");
    EXPECT_EQ(r.Exit, c.Exit) << r.Out << r.Err;
    for (const auto& line : c.Lines) EXPECT_EQ(Contains(r.Out, line), "");
    EXPECT_EQ(Tree(), before);
  }
  // The loop ends with the game directory missing, so a patched one is set up again for the JSON
  // form.
  Game("new");
  const auto json = Pack("verify", {"--json"});
  EXPECT_EQ(json.Exit, 0);
  EXPECT_EQ(Contains(json.Out, "{\"state\": \"new\", \"verdict\": \"already-patched\""), "");
  EXPECT_EQ(Contains(json.Out, "{\"name\": \"\\\\data\\\\map.dat\", \"state\": \"unchanged\"}"), "");
  EXPECT_EQ(Contains(json.Out, "\"delete_removed\": false, \"removed\": [\n  {\"name\": \"\\\\gone.txt\", \"state\": \"missing\"}]}"), "");
}

TEST_F(Verify, ApplyChecksFirstAndDryRunOnlyChecks) {
  REQUIRE_PACK_TOOL();
  Game("old");
  auto before = Tree();
  auto r = Pack("apply", {"--dry-run"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(Contains(r.Out, "a run would go ahead"), "");
  EXPECT_EQ(Tree(), before);

  // A second run and a run on another version change nothing.
  ASSERT_EQ(Pack("apply").Exit, 0);
  // The snapshot is renewed after the real run: the second run has to keep the patched tree, not
  // the old one.
  before = Tree();
  r = Pack("apply");
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(Contains(r.Out, "already patched"), "");
  EXPECT_EQ(Tree(), before);

  // The replacement has the length of the old game.exe, so its size alone does not give it away.
  Game("old", [&] { Dir.Put("game/game.exe", Pattern(60000, 9)); });
  before = Tree();
  for (const bool dryRun : {true, false}) {
    r = Pack("apply", dryRun ? std::vector<std::string>{"--dry-run"} : std::vector<std::string>{});
    EXPECT_EQ(r.Exit, 1);
    EXPECT_EQ(Contains(r.Err, "game.exe is neither the version the patch expects nor the patched one"), "");
    EXPECT_EQ(Tree(), before);
  }

  fs::remove_all(Dir.Path("game"));
  r = Pack("apply");
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(Contains(r.Err, "does not hold the game"), "");
  EXPECT_FALSE(fs::exists(Dir.Path("game"))) << "a missing folder is not created";
}

TEST_F(Verify, PayloadThatDiffersFromItsCheckEntryOrHasNoneIsRefused) {
  REQUIRE_PACK_TOOL();
  Game("old");
  std::string payload = Dir.Get("payload.bin");
  // The uncompressed collection ends with the entry DATA's bytes (entries are kept in the given order).
  payload[payload.size() - 10] ^= 1;
  // The flipped bit leaves the payload's length as it was, so the refusal has to come from
  // comparing contents with the check entry.
  Dir.Put("payload.bin", payload);
  const auto before = Tree();
  for (const char* command : {"verify", "apply"}) {
    const auto r = Pack(command);
    EXPECT_EQ(r.Exit, 1) << command;
    EXPECT_EQ(Contains(r.Err, "does not match its check entry"), "") << command;
  }
  EXPECT_EQ(Tree(), before);

  // The same patch is packed again without --check. Verify then has nothing to compare with and
  // fails, while a dry run of apply reports that it would go ahead.
  ASSERT_EQ(RunPack(Dir, {"pack", "-o", Dir.Name("payload.bin"), "DATA=" + Dir.Name("patch.dat")}).Exit, 0);
  auto r = Pack("verify");
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(Contains(r.Err, "has no check entry"), "");
  r = Pack("apply", {"--dry-run"});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(Contains(r.Out, "no check entry: a run would go ahead unchecked"), "");
  EXPECT_EQ(Tree(), before);
}

}  // namespace
