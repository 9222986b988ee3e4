// The patch run as the windows show it: the progress window, its repaints, the
// final state, and a failing run after which the program can be left.
#include <algorithm>
#include <set>
#include <utility>

#include "ShellFixture.h"
#include "patch/PatchEngine.h"

namespace shell_tests {
namespace {

using PatchRunTest = ShellTest;

std::string Script(void (*build)(pack::TScriptWriter&), std::optional<int32_t> copyTotal = std::nullopt) {
  rtl::TMemoryStream script;
  pack::TScriptWriter writer(script);
  build(writer);
  writer.Finish(copyTotal);
  return std::string(reinterpret_cast<const char*>(script.Memory()), static_cast<size_t>(script.Size()));
}

TEST_F(PatchRunTest, ProgressWindowIsBuiltAsDesigned) {
  Start(TextSkin());
  const shell::TForm4& form = *shell::Form4;
  EXPECT_EQ(form.Caption(), shell::Ansi("Průběh úpravy"));
  EXPECT_EQ(form.ClientWidth(), 496);
  EXPECT_EQ(form.ClientHeight(), 47);
  EXPECT_EQ(form.StaticText1->Left(), 8);
  EXPECT_EQ(form.StaticText1->Top(), 7);
  EXPECT_EQ(form.StaticText1->Caption(), "");
  EXPECT_EQ(form.ProgressBar2->Left(), 8);
  EXPECT_EQ(form.ProgressBar2->Top(), 24);
  EXPECT_EQ(form.ProgressBar2->Width(), 481);
  EXPECT_EQ(form.ProgressBar2->Height(), 16);
  EXPECT_EQ(form.ProgressBar2->Min(), 0);
  EXPECT_EQ(form.ProgressBar2->Max(), 100);
  EXPECT_EQ(form.ProgressBar2->Position(), 0);
}

TEST_F(PatchRunTest, RunRepaintsOncePerNameAndPercentageThenTerminates) {
  const std::string game = Dir.Name("hra");
  Registry.SetValue("Software\\Hra", "Dir", host::RegSz, game);
  const std::string script = Script([](pack::TScriptWriter& w) {
    w.File("\\data\\a.bin", 4);
    w.Write(0, "abcd");
    w.Other(-3);
    w.File("\\b.bin", 2);
  });
  Start(TextSkin(0, "Software\\Hra\\Dir"), script);
  ASSERT_TRUE(ui::headless::Click(*shell::Form1->InstT));
  EXPECT_TRUE(Boxes().empty()) << Boxes()[0];
  EXPECT_EQ(Dir.Get("hra/data/a.bin"), "abcd");
  EXPECT_EQ(Dir.Get("hra/b.bin"), std::string(2, '\0'));
  // Two file records (name and percentage each), a write record and a kind -3.
  EXPECT_EQ(ui::headless::PaintCount(*shell::Form4), 6);
  EXPECT_EQ(shell::Form4->StaticText1->Caption(), game + "\\b.bin");
  EXPECT_EQ(shell::Form4->ProgressBar2->Position(), 100);
  EXPECT_FALSE(shell::Form4->Visible());
  EXPECT_TRUE(shell::Form1->Enabled());
  EXPECT_FALSE(shell::Form1->InstT->Enabled());
  EXPECT_FALSE(shell::Form1->InstG->Enabled());
  EXPECT_TRUE(shell::Form1->KonecT->Enabled());
  EXPECT_EQ(shell::EntryStream, nullptr);
  EXPECT_TRUE(ui::headless::QuitPosted());
  EXPECT_EQ(shell::ExitCode, 0);
}

// What the progress window shows at one moment: the name and the bar.
using TShown = std::pair<std::string, int32_t>;

// Every report of the engine, as the window would show it after that report.
class TRecordingProgress : public patch::TPatchProgress {
 public:
  void TargetChanged(const std::string& targetPath) override { Reports.push_back({name_ = targetPath, bar_}); }
  void PercentChanged(int32_t percent) override { Reports.push_back({name_, bar_ = std::clamp(percent, 0, 100)}); }
  void Working(int32_t percent) override { PercentChanged(percent); }
  std::vector<TShown> Reports;

 private:
  std::string name_;
  int32_t bar_ = 0;
};

// The old game of the run below and a script over it whose records repeat
// names and percentages: many small appends to one file, a file named twice,
// copies from a backup made for an earlier file, and a file without records.
void OldGame(const testing_support::TTempDir& dir, const std::string& game) {
  std::filesystem::create_directories(dir.Path(game + "/data"));
  dir.Put(game + "/data/a.bin", testing_support::Pattern(3000, 7));
  dir.Put(game + "/b.txt", "old b");
}
std::string RepeatingScript() {
  return Script([](pack::TScriptWriter& w) {
    w.File("\\data\\a.bin", 0, 1);
    for (int i = 0; i < 200; ++i) w.Copy(i * 10, 10);
    for (int i = 0; i < 300; ++i) w.Append(std::string(1, static_cast<char>('a' + i % 26)));
    w.File("\\b.txt", 3);
    w.Copy(2990, 10);
    w.File("\\b.txt", 3);
    w.Write(1, "xy");
    w.File("\\new\\c.dat", 5);
    for (int i = 0; i < 40; ++i) w.Other(-3);
  });
}

// Skipping the repaints that would paint the same pixels changes nothing on
// disk and drops no new name or percentage from the screen.
TEST_F(PatchRunTest, RepaintsOnlyWhatChangesAndWritesTheSameTree) {
  OldGame(Dir, "hra");
  OldGame(Dir, "engine");
  const std::string script = RepeatingScript();
  TRecordingProgress recorded;
  {
    rtl::TMemoryStream entry;
    entry.Write(script.data(), static_cast<int64_t>(script.size()));
    entry.SetPosition(0);
    patch::RunPatchScript(entry, Dir.Name("hra"), recorded);
  }

  Registry.SetValue("Software\\Hra", "Dir", host::RegSz, Dir.Name("engine"));
  Start(TextSkin(0, "Software\\Hra\\Dir"), script);
  std::vector<TShown> painted;
  ui::headless::SetPaintObserver([&painted](const ui::TForm& form) {
    if (&form == shell::Form4)
      painted.push_back({shell::Form4->StaticText1->Caption(), shell::Form4->ProgressBar2->ShownPosition()});
  });
  ASSERT_TRUE(ui::headless::Click(*shell::Form1->InstT));
  ASSERT_TRUE(Boxes().empty()) << Boxes()[0];

  for (const char* file : {"data/a.bin", "b.txt", "new/c.dat"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(Dir.Get(std::string("engine/") + file), Dir.Get(std::string("hra/") + file));
  }
  EXPECT_EQ(Dir.Get("engine/b.txt"), "oxy");
  EXPECT_FALSE(Dir.Exists("engine/data/a.bin.TempKDT"));

  // The engine's reports with the repeats left out, names given the installer's game folder.
  std::vector<TShown> expected;
  for (TShown shown : recorded.Reports) {
    shown.first.replace(0, Dir.Name("hra").size(), Dir.Name("engine"));
    if (expected.empty() || expected.back() != shown) expected.push_back(shown);
  }
  EXPECT_EQ(painted, expected);
  EXPECT_LT(painted.size(), recorded.Reports.size() / 4);
  // Every percentage the run went through was on the screen.
  std::set<int32_t> bars;
  for (const TShown& shown : recorded.Reports) bars.insert(shown.second);
  std::set<int32_t> paintedBars;
  for (const TShown& shown : painted) paintedBars.insert(shown.second);
  EXPECT_EQ(paintedBars, bars);
  EXPECT_GT(bars.size(), 50u);
}

// One record that builds a large file moves the bar while it runs, each step painted once.
TEST_F(PatchRunTest, BarMovesWithinALongRecord) {
  Registry.SetValue("Software\\Hra", "Dir", host::RegSz, Dir.Name("hra"));
  const std::string script = Script([](pack::TScriptWriter& w) {
    w.File("\\big.bin", 0);
    w.Append(std::string(1000000, 'z'));
  });
  Start(TextSkin(0, "Software\\Hra\\Dir"), script);
  std::vector<int32_t> bars;
  ui::headless::SetPaintObserver([&bars](const ui::TForm& form) {
    if (&form == shell::Form4) bars.push_back(shell::Form4->ProgressBar2->ShownPosition());
  });
  ASSERT_TRUE(ui::headless::Click(*shell::Form1->InstT));
  ASSERT_TRUE(Boxes().empty()) << Boxes()[0];
  EXPECT_EQ(Dir.Get("hra/big.bin"), std::string(1000000, 'z'));
  ASSERT_GE(bars.size(), 2u);
  EXPECT_EQ(bars.back(), 100);
  // The name with 0 %, then steps strictly upwards: no step painted twice.
  EXPECT_EQ(bars.front(), 0);
  EXPECT_TRUE(std::is_sorted(bars.begin(), bars.end())) << testing::PrintToString(bars);
  EXPECT_EQ(std::adjacent_find(bars.begin() + 1, bars.end()), bars.end()) << testing::PrintToString(bars);
  const auto between = std::count_if(bars.begin(), bars.end(), [](int32_t bar) { return bar > 0 && bar < 100; });
  EXPECT_GE(between, 5) << testing::PrintToString(bars);
}

TEST_F(PatchRunTest, FailedRunShowsTheErrorThenLetsTheUserLeave) {
  struct {
    const char* Name;
    std::string Script;
    std::string Message;
  } const cases[] = {
      {"write before any file record", Script([](pack::TScriptWriter& w) { w.Write(0, "x"); }),
       "Cannot open file "},
      {"backup of a missing file", Script([](pack::TScriptWriter& w) { w.File("\\a.bin", 0, 1); }),
       "File not found."},
      // CopyTotal chosen so that ProgressTotal is 1: 727 bytes give 72,700 percent.
      {"percentage beyond the bar's range", Script([](pack::TScriptWriter& w) {
         w.File("\\a.bin", 0);
         w.Write(0, std::string(700, 'x'));
       }, 1 - 727),
       "Value must be between 0 and 65535."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Registry.SetValue("Software\\Hra", "Dir", host::RegSz, Dir.Name("hra"));
    std::filesystem::create_directories(Dir.Path("hra"));
    Start(TextSkin(0, "Software\\Hra\\Dir"), c.Script);
    ASSERT_TRUE(ui::headless::Click(*shell::Form1->InstT));
    EXPECT_EQ(Boxes(), std::vector<std::string>{ui::Application.Title() + "|" + c.Message});
    EXPECT_FALSE(shell::Form4->Visible());
    EXPECT_TRUE(shell::Form1->Enabled());
    EXPECT_FALSE(shell::Form1->InstT->Enabled());
    EXPECT_FALSE(shell::Form1->InstG->Enabled());
    EXPECT_EQ(shell::EntryStream, nullptr);
    EXPECT_FALSE(ui::headless::QuitPosted());
    EXPECT_FALSE(ui::headless::Click(*shell::Form1->InstT));
    EXPECT_TRUE(ui::headless::Click(*shell::Form1->KonecT));
    EXPECT_TRUE(ui::headless::QuitPosted());
    // A failure is no success, whatever button the player leaves by.
    EXPECT_EQ(shell::ExitCode, 2);
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace shell_tests
