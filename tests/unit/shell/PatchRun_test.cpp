// The patch run as the windows show it: the progress window, its repaints, the
// final state, and a failing run after which the program can be left.
#include "ShellFixture.h"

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
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace shell_tests
