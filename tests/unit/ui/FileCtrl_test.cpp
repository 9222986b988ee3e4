/*
 * Drives a linked drive box and directory list over a made-up set of directories. Choosing a drive
 * opens that drive's current directory in the list, and changing the list's directory moves the
 * drive box in turn. The list separates selecting an entry from opening it, and keeps typed
 * letters from acting as button accelerators. The path helpers are checked on their own, without a
 * form.
 */
#include "ui/FileCtrl.h"

#include <gtest/gtest.h>

#include "ui/Forms.h"
#include "ui/StdCtrls.h"
#include "ui/headless/Headless.h"

namespace {

// The form is a member, so it is built before SetUp calls Reset, and the controls are made only
// after the directories are in place.
class FileCtrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::headless::Reset();
    // Parents needn't be listed: C:\Hry exists because two paths run through it. The second
    // argument is the working directory.
    ui::headless::SetDirectories({"C:\\Hry\\Bomber", "C:\\Hry\\Auta", "C:\\Windows", "D:\\Data\\Old"}, "C:\\Hry");
    ui::headless::SetDriveDirectory('D', "D:\\Data");
    drives = form.NewControl<ui::TDriveComboBox>();
    list = form.NewControl<ui::TDirectoryListBox>();
    drives->SetDirList(list);
    form.Show();
  }
  void TearDown() override { ui::headless::Reset(); }
  ui::TForm form;
  ui::TDriveComboBox* drives = nullptr;
  ui::TDirectoryListBox* list = nullptr;
};

TEST_F(FileCtrlTest, StartsInWorkingDirectoryAndOpensOnlyWhatIsOpened) {
  EXPECT_EQ(list->Directory(), "C:\\Hry");
  // The path comes first, one entry per level, then the subdirectories in alphabetical order.
  // LevelCount is 2, so indexes 0 and 1 are the path and index 3 is Bomber.
  EXPECT_EQ(list->Items(), (std::vector<std::string>{"C:\\", "Hry", "Auta", "Bomber"}));
  EXPECT_EQ(list->LevelCount(), 2);
  EXPECT_EQ(drives->Drives(), "CD");
  EXPECT_EQ(drives->Drive(), 'C');

  EXPECT_TRUE(ui::headless::SelectItem(*list, 3));
  EXPECT_EQ(list->Directory(), "C:\\Hry") << "selecting does not open";
  EXPECT_TRUE(ui::headless::PressKey(form, ui::headless::TKey::Enter));
  EXPECT_EQ(list->Directory(), "C:\\Hry\\Bomber") << "Enter opens the selected entry";

  EXPECT_TRUE(ui::headless::OpenItem(*list, 0));
  EXPECT_EQ(list->Directory(), "C:\\") << "a drive root keeps its backslash";
  // At the root there is one level only, which makes Windows index 2.
  EXPECT_EQ(list->Items(), (std::vector<std::string>{"C:\\", "Hry", "Windows"}));
  ui::headless::OpenItem(*list, 2);
  EXPECT_EQ(list->Directory(), "C:\\Windows");
}

TEST_F(FileCtrlTest, ChoosingADriveOpensItsCurrentDirectory) {
  // The drive letter is accepted in either case.
  EXPECT_TRUE(ui::headless::ChooseDrive(*drives, 'd'));
  EXPECT_EQ(list->Directory(), "D:\\Data");
  EXPECT_EQ(list->Items(), (std::vector<std::string>{"D:\\", "Data", "Old"}));
  ui::headless::OpenItem(*list, 1 + 1);
  EXPECT_EQ(list->Directory(), "D:\\Data\\Old");
  ui::headless::ChooseDrive(*drives, 'C');
  EXPECT_EQ(list->Directory(), "C:\\Hry");
  list->SetDirectory("D:\\Data\\");
  EXPECT_EQ(list->Directory(), "D:\\Data");
  EXPECT_EQ(drives->Drive(), 'D') << "the drive list follows the directory list";
}

// Unlike on a focused button, a bare letter in the list must not click &Ok; with Alt held it still
// does.
TEST_F(FileCtrlTest, LettersTypedIntoTheListAreNoAccelerators) {
  auto* ok = form.NewControl<ui::TButton>();
  ok->SetCaption("&Ok");
  int clicks = 0;
  ok->OnClick = [&](ui::TObject*) { ++clicks; };
  list->SetFocus();
  EXPECT_FALSE(ui::headless::Type(form, "o"));
  EXPECT_EQ(clicks, 0);
  EXPECT_TRUE(ui::headless::PressAlt(form, 'o'));
  EXPECT_EQ(clicks, 1);
}

// A bare drive gains its backslash and other paths lose a trailing one. For a network path, server
// and share together form the first part, as a drive root does.
TEST(DirectoryPaths, NormalizeAndSplit) {
  struct {
    const char* path;
    const char* normal;
    std::vector<std::string> parts;
  } cases[] = {
      {"C:\\", "C:\\", {"C:\\"}},
      {"C:", "C:\\", {"C:\\"}},
      {"C:\\Hry\\", "C:\\Hry", {"C:\\", "Hry"}},
      {"C:\\Hry\\Bomber", "C:\\Hry\\Bomber", {"C:\\", "Hry", "Bomber"}},
      {"\\\\server\\share\\dir", "\\\\server\\share\\dir", {"\\\\server\\share", "dir"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::NormalizeDirectory(c.path), c.normal) << c.path;
    EXPECT_EQ(ui::SplitDirectory(c.path), c.parts) << c.path;
  }
}

}  // namespace
