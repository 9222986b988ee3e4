// The install button: the registry lookup and its warning, and the path entry
// window with the directory chooser and their hand-offs.
#include "ShellFixture.h"

namespace shell_tests {
namespace {

using ui::headless::Click;
using GameLocationTest = ShellTest;

// Boxes lists each message shown as its title, a bar and the text; the text is converted because
// the shell works with ANSI strings.
const std::string Warning = "Warning|" + shell::Ansi("Hra není správně nainstalována.");

TEST_F(GameLocationTest, RegistryLocationIsSplitAtItsLastBackslash) {
  // The value name is cut to 255 characters, so a location ending in 300 n's finds the value
  // stored under the first 255.
  const std::string longName(300, 'n');
  struct {
    const char* Name;
    std::string Location;
    std::string Key, Value;  // where the game directory is stored
  } const cases[] = {
      {"key and value", "Software\\A\\B\\Dir", "Software\\A\\B", "Dir"},
      {"leading backslash", "\\Software\\A\\B\\Dir", "Software\\A\\B", "Dir"},
      {"no backslash", "Dir", "", "Dir"},
      {"trailing backslash: unnamed value", "Software\\A\\B\\", "Software\\A\\B", ""},
      {"value name of 300 characters", "Software\\A\\" + longName, "Software\\A", longName.substr(0, 255)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Registry = {};
    // 15 bytes: ten of path, a zero and "junk", so the read has to stop at the zero.
    Registry.SetValue(c.Key, c.Value, host::RegSz, std::string("C:\\Hry\\Tuk\0junk", 15));
    // With 0 as the first TextSkin argument, a click on InstT looks the directory up in the
    // registry; with 1 it opens the path window.
    Start(TextSkin(0, c.Location));
    EXPECT_TRUE(Click(*shell::Form1->InstT));
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0];
    EXPECT_EQ(shell::GameLocation, "C:\\Hry\\Tuk");
    EXPECT_TRUE(ui::headless::QuitPosted());
    // Each case needs a newly started shell, so the fixture is torn down and set up by hand; the
    // last SetUp pairs with the TearDown that the framework runs after the test.
    TearDown();
    SetUp();
  }
}

TEST_F(GameLocationTest, EmptyLookupWarnsAndTheButtonStaysUsable) {
  struct {
    const char* Name;
    std::string Key, Value;
    uint32_t Type;
    std::string Data;
  } const cases[] = {
      {"empty text", "Software\\A", "Dir", host::RegSz, std::string("\0", 1)},
      {"no data", "Software\\A", "Dir", host::RegSz, ""},
      {"missing value", "Software\\A", "Other", host::RegSz, "C:\\Hra"},
      {"missing key", "Software\\B", "Dir", host::RegSz, "C:\\Hra"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Registry = {};
    Registry.SetValue(c.Key, c.Value, c.Type, c.Data);
    Start(TextSkin(0, "Software\\A\\Dir"));
    EXPECT_TRUE(Click(*shell::Form1->InstT));
    // Empty text and a failed lookup are treated alike: one warning, no quit, and Form1 ready for
    // another click.
    EXPECT_EQ(Boxes(), std::vector<std::string>{Warning});
    EXPECT_EQ(shell::GameLocation, "");
    EXPECT_FALSE(ui::headless::QuitPosted());
    EXPECT_TRUE(shell::Form1->Enabled());
    EXPECT_FALSE(shell::Form3->Visible());
    EXPECT_FALSE(shell::Form4->Visible());
    // The next click looks up the unnamed value of the root itself.
    EXPECT_TRUE(Click(*shell::Form1->InstT));
    EXPECT_EQ(Boxes(), (std::vector<std::string>{Warning, Warning}));
    TearDown();
    SetUp();
  }
}

// The failed lookup leaves GameLocation empty, and the next click works from that: an empty
// location splits into an empty key and an empty value name, which is the root's unnamed value.
TEST_F(GameLocationTest, SecondClickAfterAFailureReadsTheRootsUnnamedValue) {
  Registry.SetValue("", "", host::RegSz, "D:\\Root");
  Start(TextSkin(0, "Software\\Missing\\Dir"));
  Click(*shell::Form1->InstT);
  EXPECT_EQ(Boxes(), std::vector<std::string>{Warning});
  Click(*shell::Form1->InstT);
  EXPECT_EQ(shell::GameLocation, "D:\\Root");
  EXPECT_TRUE(ui::headless::QuitPosted());
}

TEST_F(GameLocationTest, ValueOfAnotherTypeIsAnErrorNotTheWarning) {
  Registry.SetValue("Software\\A\\B", "Dir", host::RegDword, std::string("\x01\0\0\0", 4));
  Start(TextSkin(0, "Software\\A\\B\\Dir"));
  Click(*shell::Form1->InstT);
  // The exception ends up in the application's own message box, under its title, and not in the
  // warning.
  EXPECT_EQ(Boxes(), std::vector<std::string>{ui::Application.Title() + "|Invalid data type for 'Dir'"});
  // The location was already cut down to its key when the read raised, and no result replaced it.
  EXPECT_EQ(shell::GameLocation, "Software\\A\\B");
  EXPECT_FALSE(ui::headless::QuitPosted());
  EXPECT_TRUE(shell::Form1->Enabled());
}

TEST_F(GameLocationTest, ExpandableTextIsTakenLiterally) {
  // 13 bytes: twelve of text and the closing zero; %WINDIR% is not expanded.
  Registry.SetValue("Software\\A", "Dir", host::RegExpandSz, std::string("%WINDIR%\\Hra\0", 13));
  Start(TextSkin(0, "Software\\A\\Dir"));
  Click(*shell::Form1->InstT);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(shell::GameLocation, "%WINDIR%\\Hra");
}

// The window states after each step of the dialog flow.
struct TWindows {
  // Form1 is the main window, Form3 the path entry and Form2 the directory chooser; a window is
  // disabled while the one it opened is showing.
  bool Form1Enabled, Form3Visible, Form3Enabled, Form2Visible;
  std::string Edit;
  // Stays empty through the dialog steps: the path in the edit reaches GameLocation when OK
  // accepts it.
  std::string Location;
};

void ExpectWindows(const TWindows& expected) {
  EXPECT_EQ(shell::Form1->Enabled(), expected.Form1Enabled);
  EXPECT_EQ(shell::Form3->Visible(), expected.Form3Visible);
  EXPECT_EQ(shell::Form3->Enabled(), expected.Form3Enabled);
  EXPECT_EQ(shell::Form2->Visible(), expected.Form2Visible);
  EXPECT_EQ(shell::Form3->Edit1->Text(), expected.Edit);
  EXPECT_EQ(shell::GameLocation, expected.Location);
  EXPECT_FALSE(ui::headless::QuitPosted());
}

TEST_F(GameLocationTest, DialogFlowHandsTheInputFromWindowToWindow) {
  Directories = {"C:\\Hry\\Tuk", "D:\\Jinde"};
  // Set before Start, as the chooser first opens on the directory the program started in.
  WorkingDirectory = "C:\\Hry";
  Start(TextSkin(1, "C:\\Navrh"));
  shell::TForm3& form3 = *shell::Form3;
  shell::TForm2& form2 = *shell::Form2;

  ASSERT_TRUE(Click(*shell::Form1->InstT));
  ExpectWindows({false, true, true, false, "C:\\Navrh", ""});
  EXPECT_EQ(form3.ActiveControl(), form3.Edit1);
  // Click returns false here because the window is disabled, so Form1 cannot be used behind the
  // dialog.
  EXPECT_FALSE(Click(*shell::Form1->KonecT));

  ASSERT_TRUE(Click(*form3.Button1));
  ExpectWindows({false, true, false, true, "C:\\Navrh", ""});
  EXPECT_EQ(form2.ActiveControl(), form2.DirectoryListBox1);
  EXPECT_FALSE(Click(*form3.Button3));

  // Button2 of the chooser cancels: the edit keeps its text.
  ASSERT_TRUE(Click(*form2.Button2));
  ExpectWindows({false, true, true, false, "C:\\Navrh", ""});

  // First opening: the working directory the program started in.
  ASSERT_TRUE(Click(*form3.Button1));
  ASSERT_TRUE(Click(*form2.Button1));
  // OK in the chooser copies its directory into the edit, replacing the earlier text.
  ExpectWindows({false, true, true, false, "C:\\Hry", ""});

  // Selecting an entry is not opening it.
  Click(*form3.Button1);
  ASSERT_EQ(form2.DirectoryListBox1->ItemPath(2), "C:\\Hry\\Tuk");
  // SelectItem moves the highlight alone, so OK still hands over C:\Hry; OpenItem below changes
  // the directory.
  ASSERT_TRUE(ui::headless::SelectItem(*form2.DirectoryListBox1, 2));
  Click(*form2.Button1);
  ExpectWindows({false, true, true, false, "C:\\Hry", ""});
  Click(*form3.Button1);
  ASSERT_TRUE(ui::headless::OpenItem(*form2.DirectoryListBox1, 2));
  Click(*form2.Button1);
  ExpectWindows({false, true, true, false, "C:\\Hry\\Tuk", ""});

  // A drive root keeps its backslash.
  Click(*form3.Button1);
  ASSERT_TRUE(ui::headless::ChooseDrive(*form2.DriveComboBox1, 'D'));
  Click(*form2.Button1);
  ExpectWindows({false, true, true, false, "D:\\", ""});

  // OK with an empty path does nothing: the window stays open and no quit is posted.
  form3.Edit1->SetText("");
  ASSERT_TRUE(Click(*form3.Button3));
  ExpectWindows({false, true, true, false, "", ""});

  ASSERT_TRUE(Click(*form3.Button2));
  ExpectWindows({true, false, true, false, "", ""});

  // After Cancel the next opening shows what GameLocation holds: nothing.
  ASSERT_TRUE(Click(*shell::Form1->InstT));
  ExpectWindows({false, true, true, false, "", ""});
}

TEST_F(GameLocationTest, CloseShortcutCancelsTheDialogs) {
  Start(TextSkin(1, "C:\\Navrh"));
  Click(*shell::Form1->InstT);
  Click(*shell::Form3->Button1);
  // Form2 is closed first, as Form3 is disabled behind it; Alt+F4 acts like each window's cancel
  // button.
  ASSERT_TRUE(ui::headless::PressKey(*shell::Form2, ui::headless::TKey::AltF4));
  ExpectWindows({false, true, true, false, "C:\\Navrh", ""});
  ASSERT_TRUE(ui::headless::PressKey(*shell::Form3, ui::headless::TKey::AltF4));
  ExpectWindows({true, false, true, false, "C:\\Navrh", ""});
}

TEST_F(GameLocationTest, OkWithATextRunsThePatchWithItUnchanged) {
  Start(TextSkin(1, "C:\\Navrh"));
  Click(*shell::Form1->InstT);
  // Spaces count as a text: the path is not trimmed, so this is accepted where an empty one is
  // not.
  shell::Form3->Edit1->SetText("   ");
  ASSERT_TRUE(Click(*shell::Form3->Button3));
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(shell::GameLocation, "   ");
  EXPECT_FALSE(shell::Form3->Visible());
  EXPECT_TRUE(shell::Form1->Enabled());
  EXPECT_TRUE(ui::headless::QuitPosted());
}

TEST_F(GameLocationTest, DialogsAreBuiltAsDesigned) {
  Start(TextSkin());
  const shell::TForm3& form3 = *shell::Form3;
  EXPECT_EQ(form3.Caption(), "");
  EXPECT_EQ(form3.ClientWidth(), 400);
  EXPECT_EQ(form3.ClientHeight(), 88);
  EXPECT_EQ(form3.Label1->FocusControl(), form3.Edit1);
  const shell::TForm2& form2 = *shell::Form2;
  EXPECT_EQ(form2.Caption(), shell::Ansi("Výběr adresáře"));
  EXPECT_EQ(form2.ClientWidth(), 168);
  EXPECT_EQ(form2.ClientHeight(), 240);
  EXPECT_EQ(form2.DriveComboBox1->DirList(), form2.DirectoryListBox1);
  struct {
    const ui::TControl* Control;
    std::string Caption;
    int32_t Left, Top, Width, Height, TabOrder;
  } const controls[] = {
      {form3.Label1, shell::Ansi("&Zadej cestu ke hře:"), 8, 8, 93, 13, -1},
      {form3.Edit1, "", 10, 24, 385, 21, 0},
      {form3.Button1, "&Nalistovat", 10, 56, 75, 25, 1},
      {form3.Button2, shell::Ansi("Z&rušit"), 320, 56, 75, 25, 2},
      {form3.Button3, "&Ok", 240, 56, 75, 25, 3},
      {form2.DriveComboBox1, "", 6, 8, 156, 19, 0},
      {form2.DirectoryListBox1, "", 6, 32, 156, 169, 1},
      {form2.Button1, "&Ok", 6, 208, 75, 25, 2},
      {form2.Button2, shell::Ansi("&Zrušit"), 87, 208, 75, 25, 3},
  };
  for (const auto& c : controls) {
    SCOPED_TRACE(c.Caption);
    EXPECT_EQ(c.Control->Caption(), c.Caption);
    EXPECT_EQ(c.Control->Left(), c.Left);
    EXPECT_EQ(c.Control->Top(), c.Top);
    EXPECT_EQ(c.Control->Width(), c.Width);
    EXPECT_EQ(c.Control->Height(), c.Height);
    if (c.TabOrder >= 0) {
      // TabOrder is reached through TWinControl, and the cast would give a null pointer for a
      // control of another class, so the label, marked -1, skips this step.
      EXPECT_EQ(dynamic_cast<const ui::TWinControl*>(c.Control)->TabOrder(), c.TabOrder);
    }
  }
}

}  // namespace
}  // namespace shell_tests
