// The patch run of a payload with a check entry, as the player meets it: the
// interrupted run undone first, the folder checked before anything changes,
// a failed run undone, and the box, the exit code and the game tree afterwards.
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "ShellFixture.h"
#include "host/FileSystem.h"
#include "patch/CheckEntry.h"
#include "patch/JournaledRun.h"
#include "rtl/Digest.h"

namespace shell_tests {
namespace {

namespace fs = std::filesystem;
using ui::headless::Click;

// A game tree: relative path ('/' between parts) -> content; "dir/" for a directory.
using TTree = std::map<std::string, std::string>;

const TTree OldGame = {
    {"hra.exe", testing_support::Pattern(5000, 1)},
    {"readme.txt", "Stará verze"},
    {"data/", ""},
    {"data/mapa.dat", testing_support::Pattern(3000, 2)},
};

// The script that turns OldGame into NewGame: hra.exe rebuilt from its backup
// with a new middle, readme.txt rewritten in place, a new file in a new folder.
void NewGameScript(pack::TScriptWriter& w) {
  w.File("\\hra.exe", 0, 1);
  w.Copy(0, 2000);
  w.Append("NOVÝ STŘED");
  w.Copy(2000, 3000);
  w.File("\\readme.txt", 11);
  w.Write(0, "Nová verze!");
  w.File(shell::Ansi("\\nové\\úroveň.dat"), 4);
  w.Write(0, "1234");
}

TTree NewGame() {
  TTree tree = OldGame;
  const std::string& exe = OldGame.at("hra.exe");
  tree["hra.exe"] = exe.substr(0, 2000) + "NOVÝ STŘED" + exe.substr(2000);
  tree["readme.txt"] = "Nová verze!";
  tree["nové/"] = "";
  tree["nové/úroveň.dat"] = "1234";
  return tree;
}

// The same, then readme.txt emptied and a copy beyond the backup's end.
void FailingScript(pack::TScriptWriter& w) {
  NewGameScript(w);
  w.File("\\readme.txt", 0);
  w.Copy(90000, 10);
}

std::string ScriptBytes(const std::function<void(pack::TScriptWriter&)>& build) {
  rtl::TMemoryStream script;
  pack::TScriptWriter writer(script);
  build(writer);
  writer.Finish();
  return std::string(reinterpret_cast<const char*>(script.Memory()), static_cast<size_t>(script.Size()));
}

patch::TFileState State(const TTree& tree, const std::string& name) {
  auto it = tree.find(name);
  if (it == tree.end()) return {};
  return {true, static_cast<int64_t>(it->second.size()), rtl::DigestOf(it->second.data(), it->second.size())};
}

// Script names ("\a\b") from tree paths ("a/b"), in Windows-1250.
std::string ScriptName(const std::string& path) {
  std::string name = "\\" + shell::Ansi(path);
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

// The check entry the builder would write for OldGame -> NewGame and this payload.
patch::TCheckEntry Check(const std::string& data, const std::string& head, int64_t spaceNeeded = 10000) {
  patch::TCheckEntry check;
  for (const auto& [name, bytes] : {std::pair{"DATA", &data}, std::pair{"HEAD", &head}})
    check.Entries.push_back({name, static_cast<int64_t>(bytes->size()), rtl::DigestOf(bytes->data(), bytes->size())});
  const TTree after = NewGame();
  for (const char* path : {"hra.exe", "readme.txt", "nové/úroveň.dat"})
    check.Files.push_back({ScriptName(path), State(OldGame, path), State(after, path)});
  check.Unchanged.push_back({ScriptName("data/mapa.dat"), State(OldGame, "data/mapa.dat"),
                             State(OldGame, "data/mapa.dat")});
  check.SpaceNeeded = spaceNeeded;
  return check;
}

std::string CheckBytes(const patch::TCheckEntry& check) {
  rtl::TMemoryStream out;
  patch::WriteCheckEntry(check, out);
  return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

// A tree as short lines, so a failure shows which file differs.
std::vector<std::string> Describe(const TTree& tree) {
  std::vector<std::string> lines;
  for (const auto& [path, content] : tree)
    lines.push_back(path + " " + std::to_string(content.size()) + " " +
                    rtl::DigestText(rtl::DigestOf(content.data(), content.size())));
  return lines;
}

class SafeRunTest : public ShellTest {
 protected:
  std::string Game() const { return Dir.Name("Hry/Hra"); }

  void PutTree(const TTree& tree) const {
    fs::create_directories(Dir.Path("Hry/Hra"));
    for (const auto& [path, content] : tree) {
      if (path.back() == '/')
        fs::create_directories(Dir.Path("Hry/Hra/" + path));
      else
        Dir.Put("Hry/Hra/" + path, content);
    }
  }
  // The game as it is now, one line a file: its path, size and digest.
  std::vector<std::string> GetTree() const { return Describe(ReadTree()); }
  TTree ReadTree() const {
    TTree tree;
    if (!fs::exists(Dir.Path("Hry/Hra"))) return tree;
    for (const auto& entry : fs::recursive_directory_iterator(Dir.Path("Hry/Hra"))) {
      std::string path = fs::relative(entry.path(), Dir.Path("Hry/Hra")).generic_string();
      if (entry.is_directory())
        tree[path + "/"] = "";
      else
        tree[path] = Dir.Get("Hry/Hra/" + path);
    }
    return tree;
  }

  // Starts the installer in registry mode on Game() with a payload of this
  // script and its check entry, and clicks install.
  void Install(const std::string& data, int64_t spaceNeeded = 10000) {
    const std::string head = Bytes(pack::SkinRecord(TextSkin(0, "Software\\Hra\\Dir")));
    Registry.SetValue("Software\\Hra", "Dir", host::RegSz, Game());
    ASSERT_EQ(Start({{"DATA", data}, {"HEAD", head}, {"CHECK", CheckBytes(Check(data, head, spaceNeeded))}}),
              std::nullopt);
    ASSERT_TRUE(Click(*shell::Form1->InstT));
  }

  // A journaled run of the script stopped dead, as by a kill, after this many changes.
  void Interrupt(const std::string& data, int64_t changes) {
    const std::string head = Bytes(pack::SkinRecord(TextSkin(0, "Software\\Hra\\Dir")));
    struct : patch::TPatchProgress {
      void TargetChanged(const std::string&) override {}
      void PercentChanged(int32_t) override {}
    } quiet;
    rtl::TMemoryStream script;
    script.Write(data.data(), static_cast<int64_t>(data.size()));
    script.SetPosition(0);
    EXPECT_THROW(patch::RunPatchScriptJournaledUntil(script, Game(), quiet, Check(data, head), changes),
                 patch::ESimulatedCrash);
  }
};

const std::string Information = "Information|";
const std::string Error = "Error|";

TEST_F(SafeRunTest, BoxExitCodeAndTreeForEachSituation) {
  const TTree newGame = NewGame();
  TTree otherVersion = OldGame;
  otherVersion["readme.txt"] = "Upravená verze";
  TTree damagedJournal = OldGame;
  damagedJournal["zaplata.journal"] = "not a journal";
  TTree halfPatched = OldGame;
  halfPatched["readme.txt"] = newGame.at("readme.txt");
  struct {
    const char* Name;
    std::optional<TTree> Before;  // the game before the run; nothing: no folder at all
    std::function<void(pack::TScriptWriter&)> Script;
    std::string Box;
    int32_t ExitCode;
    std::optional<TTree> After;
    int64_t SpaceNeeded = 10000;
  } const cases[] = {
      {"first run", OldGame, NewGameScript,
       Information + shell::Ansi("Úprava byla dokončena."), 0, newGame},
      {"second run", newGame, NewGameScript,
       Information + shell::Ansi("Hra je již opravena."), 0, newGame},
      {"other version", otherVersion, NewGameScript,
       Error + shell::Ansi("Soubor má jinou verzi, než oprava předpokládá:\n") + Game() + "\\readme.txt", 2,
       otherVersion},
      {"half patched", halfPatched, NewGameScript,
       Error + shell::Ansi("Soubor má jinou verzi, než oprava předpokládá:\n") + Game() + "\\readme.txt", 2,
       halfPatched},
      {"missing folder", std::nullopt, NewGameScript,
       Error + shell::Ansi("Tato složka neobsahuje hru, pro kterou je oprava určena:\n") + Game(), 2, std::nullopt},
      {"empty folder", TTree{}, NewGameScript,
       Error + shell::Ansi("Tato složka neobsahuje hru, pro kterou je oprava určena:\n") + Game(), 2, TTree{}},
      {"no space", OldGame, NewGameScript,
       Error + shell::Ansi("Na disku není dost místa: úprava potřebuje 1073741824 MB volného místa ve složce:\n") +
           Game(),
       2, OldGame, int64_t{1} << 50},
      {"journal that is not ours", damagedJournal, NewGameScript,
       Error + shell::Ansi("Předchozí úprava byla přerušena a hru se nepodařilo vrátit do původního stavu. "
                           "Nic dalšího se nezměnilo.\n") + "File is corrupt.", 2, damagedJournal},
      {"failing record mid-run", OldGame, FailingScript,
       Error + shell::Ansi("Úprava se nezdařila, hra zůstala v původním stavu.\n") + "Stream read error.", 2,
       OldGame},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Before) PutTree(*c.Before);
    Install(ScriptBytes(c.Script), c.SpaceNeeded);
    EXPECT_EQ(Boxes(), std::vector<std::string>{c.Box});
    if (c.After)
      EXPECT_EQ(GetTree(), Describe(*c.After));
    else
      EXPECT_FALSE(fs::exists(Dir.Path("Hry")));
    EXPECT_FALSE(shell::Form4->Visible());
    EXPECT_TRUE(shell::Form1->Enabled());
    EXPECT_EQ(shell::EntryStream, nullptr);
    // Done and already patched end the program; otherwise the player leaves by the exit button.
    EXPECT_EQ(ui::headless::QuitPosted(), c.ExitCode == 0);
    EXPECT_FALSE(shell::Form1->InstT->Enabled());
    if (c.ExitCode != 0) {
      EXPECT_TRUE(Click(*shell::Form1->KonecT));
    }
    EXPECT_EQ(shell::ExitCode, c.ExitCode);
    TearDown();
    fs::remove_all(Dir.Path("Hry"));
    SetUp();
  }
}

TEST_F(SafeRunTest, ReadOnlyTargetIsRefusedBeforeAnythingChanges) {
  if (!Dir.ReadOnlyHolds()) GTEST_SKIP() << "this host lets a writer open a read-only file";
  PutTree(OldGame);
  Dir.MakeReadOnly("Hry/Hra/readme.txt");
  Install(ScriptBytes(NewGameScript));
  EXPECT_EQ(Boxes(), std::vector<std::string>{Error + shell::Ansi(
                                                  "Soubor je jen pro čtení nebo ho používá jiný program:\n") +
                                              Game() + "\\readme.txt"});
  EXPECT_EQ(GetTree(), Describe(OldGame));
  EXPECT_TRUE(Click(*shell::Form1->KonecT));
  EXPECT_EQ(shell::ExitCode, 2);
}

// A run killed halfway is undone by the next start, which says so and then patches.
TEST_F(SafeRunTest, InterruptedRunIsUndoneThenThePatchRuns) {
  const std::string data = ScriptBytes(NewGameScript);
  for (int64_t changes : {1, 3, 6}) {
    SCOPED_TRACE(changes);
    PutTree(OldGame);
    Interrupt(data, changes);
    ASSERT_NE(GetTree(), Describe(OldGame)) << "the killed run changed nothing";
    Install(data);
    EXPECT_EQ(Boxes(),
              (std::vector<std::string>{
                  Information + shell::Ansi("Předchozí úprava byla přerušena; hra byla vrácena do původního stavu."),
                  Information + shell::Ansi("Úprava byla dokončena.")}));
    EXPECT_EQ(GetTree(), Describe(NewGame()));
    EXPECT_EQ(shell::ExitCode, 0);
    TearDown();
    fs::remove_all(Dir.Path("Hry"));
    SetUp();
  }
}

// Files the finished run cannot delete (another program made them read-only
// while it ran) leave the game patched: the box names each with the reason,
// at most ten of them, and the next start deletes them and finds the game patched.
TEST_F(SafeRunTest, FilesTheRunCannotDeleteAreListedAndGoAtTheNextStart) {
  const std::string data = ScriptBytes(NewGameScript);
  const std::string head = Bytes(pack::SkinRecord(TextSkin(0, "Software\\Hra\\Dir")));
  Registry.SetValue("Software\\Hra", "Dir", host::RegSz, Game());
  for (const int count : {1, 12}) {
    SCOPED_TRACE(count);
    TTree before = OldGame;
    patch::TCheckEntry check = Check(data, head);
    check.DeleteRemoved = true;
    std::vector<std::string> obsolete;
    for (int i = 0; i < count; ++i) {
      obsolete.push_back("stary" + std::to_string(100 + i) + ".dat");
      before[obsolete.back()] = "stará data " + std::to_string(i);
      check.Removed.push_back({ScriptName(obsolete.back()), State(before, obsolete.back())});
    }
    PutTree(before);
    ASSERT_EQ(Start({{"DATA", data}, {"HEAD", head}, {"CHECK", CheckBytes(check)}}), std::nullopt);
    // The folder is checked with the files free; once the run works on the
    // game, another program holds them open (a read-only mark would not keep them).
    std::vector<host::FileHandle> held;
    ui::headless::SetPaintObserver([&](const ui::TForm& form) {
      if (&form != shell::Form4 || shell::Form4->StaticText1->Caption() == Game() || !held.empty()) return;
      for (const std::string& name : obsolete) {
        host::FileHandle h = host::InvalidFile;
        ASSERT_EQ(host::OpenFile(Dir.Path("Hry/Hra/" + name).string(), host::TAccess::Read, host::TShare::ReadWrite,
                                 host::TDisposition::OpenExisting, h),
                  0u);
        held.push_back(h);
      }
    });
    ASSERT_TRUE(Click(*shell::Form1->InstT));

    const std::vector<ui::headless::TShownBox> boxes = ui::headless::ShownBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Type, ui::mtWarning);
    std::vector<std::string> lines;
    for (size_t start = 0, end; start <= boxes[0].Text.size(); start = end + 1) {
      end = std::min(boxes[0].Text.find('\n', start), boxes[0].Text.size());
      lines.push_back(boxes[0].Text.substr(start, end - start));
    }
    EXPECT_EQ(lines[0], shell::Ansi("Úprava byla dokončena, jen tyto soubory se zatím nepodařilo smazat. "
                                    "Smaže je příští spuštění opravy:"));
    const size_t listed = std::min<size_t>(count, 10);
    ASSERT_EQ(lines.size(), 1 + listed + (count > 10 ? 1 : 0));
    std::set<std::string> named(lines.begin() + 1, lines.begin() + 1 + static_cast<std::ptrdiff_t>(listed));
    std::set<std::string> expected;
    for (const std::string& name : obsolete) expected.insert(Game() + "\\" + name + " (I/O error 32)");
    for (const std::string& line : named) EXPECT_TRUE(expected.count(line)) << line;
    EXPECT_EQ(named.size(), listed);
    if (count > 10) {
      EXPECT_EQ(lines.back(), shell::Ansi("… a další; nesmazaných souborů je celkem 12."));
    }
    EXPECT_EQ(shell::ExitCode, 0);
    EXPECT_TRUE(ui::headless::QuitPosted());
    TTree patched = NewGame();
    for (const std::string& name : obsolete) patched[name] = before.at(name);
    const TTree now = ReadTree();
    ASSERT_TRUE(now.count("zaplata.journal")) << "the journal that lists the files is gone";
    patched["zaplata.journal"] = now.at("zaplata.journal");
    EXPECT_EQ(Describe(now), Describe(patched));

    // A start while they still cannot be deleted finds the game patched, not an undo that failed.
    TearDown();
    SetUp();
    Registry.SetValue("Software\\Hra", "Dir", host::RegSz, Game());
    ASSERT_EQ(Start({{"DATA", data}, {"HEAD", head}, {"CHECK", CheckBytes(check)}}), std::nullopt);
    ASSERT_TRUE(Click(*shell::Form1->InstT));
    EXPECT_EQ(Boxes(), std::vector<std::string>{Information + shell::Ansi("Hra je již opravena.")});
    EXPECT_EQ(shell::ExitCode, 0);
    EXPECT_TRUE(ReadTree().count("zaplata.journal"));

    TearDown();
    SetUp();
    Registry.SetValue("Software\\Hra", "Dir", host::RegSz, Game());
    for (const host::FileHandle h : held) host::CloseFile(h);
    ASSERT_EQ(Start({{"DATA", data}, {"HEAD", head}, {"CHECK", CheckBytes(check)}}), std::nullopt);
    ASSERT_TRUE(Click(*shell::Form1->InstT));
    EXPECT_EQ(Boxes(), std::vector<std::string>{Information + shell::Ansi("Hra je již opravena.")});
    EXPECT_EQ(GetTree(), Describe(NewGame()));
    TearDown();
    fs::remove_all(Dir.Path("Hry"));
    SetUp();
  }
}

// In dialog mode a refused folder leaves the install button on, and the path
// entry offers the refused folder again to be corrected.
TEST_F(SafeRunTest, DialogModeLetsThePlayerCorrectARefusedFolder) {
  PutTree(OldGame);
  const std::string data = ScriptBytes(NewGameScript);
  const std::string head = Bytes(pack::SkinRecord(TextSkin(1, "C:\\Hry\\Hra")));
  ASSERT_EQ(Start({{"DATA", data}, {"HEAD", head}, {"CHECK", CheckBytes(Check(data, head))}}), std::nullopt);
  const std::string typo = Dir.Name("Hry/Hrra");
  ASSERT_TRUE(Click(*shell::Form1->InstT));
  shell::Form3->Edit1->SetText(typo);
  ASSERT_TRUE(Click(*shell::Form3->Button3));
  EXPECT_EQ(Boxes(), std::vector<std::string>{
                         Error + shell::Ansi("Tato složka neobsahuje hru, pro kterou je oprava určena:\n") + typo});
  EXPECT_FALSE(fs::exists(typo));
  EXPECT_EQ(shell::ExitCode, 2);
  ASSERT_TRUE(shell::Form1->InstT->Enabled());
  ASSERT_TRUE(Click(*shell::Form1->InstT));
  EXPECT_EQ(shell::Form3->Edit1->Text(), typo);
  shell::Form3->Edit1->SetText(Game());
  ASSERT_TRUE(Click(*shell::Form3->Button3));
  EXPECT_EQ(Boxes().back(), Information + shell::Ansi("Úprava byla dokončena."));
  EXPECT_EQ(GetTree(), Describe(NewGame()));
  EXPECT_EQ(shell::ExitCode, 0);
  EXPECT_TRUE(ui::headless::QuitPosted());
}

}  // namespace
}  // namespace shell_tests
