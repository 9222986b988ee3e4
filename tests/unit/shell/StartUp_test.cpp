// Start-up: the payload found after the image, a damaged one ending the
// process before any window shows, and the outcomes that leave the design look.
#include "ShellFixture.h"
#include "patch/CheckEntry.h"

namespace shell_tests {
namespace {

using StartUpTest = ShellTest;

// Checks the first window against its built-in look, so a test can tell that no skin was applied.
// The three pictures ending in G are hidden, and each sits beside the button with the same Top.
void ExpectDesignLook(const shell::TForm1& form) {
  EXPECT_EQ(form.Caption(), "Cpt");
  EXPECT_EQ(form.ClientWidth(), 211);
  EXPECT_EQ(form.ClientHeight(), 181);
  EXPECT_EQ(form.Color(), ui::clBlack);
  struct {
    const ui::TControl* Control;
    const char* Caption;
    int32_t Left, Top, Width, Height;
    bool Visible;
  } const design[] = {
      {form.Image1, "", 0, 0, 161, 49, true},        {form.InfoG, "", 120, 64, 33, 25, false},
      {form.InstG, "", 120, 96, 33, 25, false},      {form.KonecG, "", 120, 128, 33, 25, false},
      {form.InstT, "Inst", 16, 96, 75, 25, true},    {form.KonecT, "Konec", 16, 128, 75, 25, true},
      {form.InfoT, "Info", 16, 64, 75, 25, true},
  };
  // The caption names the row in the trace, so the pictures, whose caption is empty, can't be told
  // apart in a failure message.
  for (const auto& d : design) {
    SCOPED_TRACE(d.Caption);
    EXPECT_EQ(d.Control->Caption(), d.Caption);
    EXPECT_EQ(d.Control->Left(), d.Left);
    EXPECT_EQ(d.Control->Top(), d.Top);
    EXPECT_EQ(d.Control->Width(), d.Width);
    EXPECT_EQ(d.Control->Height(), d.Height);
    EXPECT_EQ(d.Control->Visible(), d.Visible);
  }
  // Tab order differs from the order on screen: InfoT is the highest button (Top 64) but comes
  // last.
  EXPECT_EQ(form.InstT->TabOrder(), 0);
  EXPECT_EQ(form.KonecT->TabOrder(), 1);
  EXPECT_EQ(form.InfoT->TabOrder(), 2);
}

// Start gives back the exit code when the program halts and nullopt when start-up runs through.
TEST_F(StartUpTest, LoadsThePayloadAfterTheImageAndCreatesTheWindowsInOrder) {
  EXPECT_EQ(Start(TextSkin()), std::nullopt);
  EXPECT_EQ(shell::ExeName, ExePath);
  EXPECT_EQ(shell::PayloadOffset, 0x400u);
  // Both pointers must be null again once start-up is over, while the entries stay reachable
  // through Form1->FS.
  EXPECT_EQ(shell::ExeFile, nullptr);
  EXPECT_EQ(shell::EntryStream, nullptr);
  EXPECT_EQ(shell::Form1->FS.EntryCount(), 2u);
  EXPECT_EQ(ui::Application.MainForm(), shell::Form1);
  ASSERT_NE(shell::Form2, nullptr);
  ASSERT_NE(shell::Form3, nullptr);
  ASSERT_NE(shell::Form4, nullptr);
  EXPECT_TRUE(shell::Form1->Visible());
  EXPECT_FALSE(shell::Form2->Visible());
  EXPECT_FALSE(shell::Form3->Visible());
  EXPECT_FALSE(shell::Form4->Visible());
  EXPECT_EQ(shell::Form1->Caption(), "Patch");
  EXPECT_TRUE(Boxes().empty());
}

// Each case must end with exit code 1 and one box. Form1 exists even so, because its reference is
// set before its creation handler runs; the other three stay null because the halt leaves start-up
// before their turn.
TEST_F(StartUpTest, DamagedPayloadShowsTheBoxAndHaltsBeforeAnyWindow) {
  const std::string good = Container({{"HEAD", Bytes(pack::SkinRecord(TextSkin()))}, {"DATA", IdleScript()}});
  std::string badSignature = good;
  badSignature[2] = 9;
  struct {
    const char* Name;
    std::string Payload;
  } const cases[] = {
      {"signature", badSignature},
      {"cut inside an entry's data", good.substr(0, good.size() - 5)},
      {"nothing after the image", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(StartWithPayload(c.Payload), 1);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Error|" + shell::Ansi("Soubor je poškozen.")});
    ASSERT_NE(shell::Form1, nullptr);
    EXPECT_FALSE(shell::Form1->Visible());
    EXPECT_EQ(shell::Form2, nullptr);
    EXPECT_EQ(shell::Form3, nullptr);
    EXPECT_EQ(shell::Form4, nullptr);
    // Clears the windows and boxes of this case before the next one. The framework calls TearDown
    // again after the body, so it has to bear being run twice.
    TearDown();
  }
}

// The check entry of a payload made of entries, as the builder writes it.
std::string CheckFor(const std::vector<pack::TContainerEntry>& entries) {
  patch::TCheckEntry check;
  // Name, size and digest are recorded for each entry, in the order given.
  for (const auto& e : entries)
    check.Entries.push_back({e.Name, static_cast<int64_t>(e.Data.size()), rtl::DigestOf(e.Data.data(), e.Data.size())});
  rtl::TMemoryStream out;
  patch::WriteCheckEntry(check, out);
  // The bytes are copied with an explicit length, because they may contain zeros and the stream is
  // gone after the return.
  return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

TEST_F(StartUpTest, EntryThatDiffersFromTheCheckEntryIsADamagedPayloadBeforeAnyWindow) {
  const std::vector<pack::TContainerEntry> entries = {{"DATA", IdleScript()},
                                                      {"HEAD", Bytes(pack::SkinRecord(TextSkin()))}};
  std::vector<pack::TContainerEntry> good = entries;
  // The check entry is computed before it is added, so it doesn't cover itself.
  good.push_back({"CHECK", CheckFor(entries)});
  EXPECT_EQ(Start(good), std::nullopt);
  EXPECT_TRUE(shell::Form1->Check.has_value());
  EXPECT_TRUE(shell::Form1->Visible());
  TearDown();

  std::vector<pack::TContainerEntry> flipped = good;
  // Flips the lowest bit of one byte in HEAD (index 1). Name and size still match and CHECK keeps
  // the old digest, so only the digest comparison can notice the change.
  flipped[1].Data[3] ^= 1;
  EXPECT_EQ(Start(flipped), 1);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Error|" + shell::Ansi("Soubor je poškozen.")});
  EXPECT_FALSE(shell::Form1->Visible());
  EXPECT_EQ(shell::Form2, nullptr);
}

TEST_F(StartUpTest, HeaderThatPointsOutsideTheFileCountsAsDamaged) {
  std::string image = Image();
  // Overwrites four bytes at offset 564 (484 + 80) with a value of almost 2 GB, far beyond the end
  // of the small file written next.
  rtl::StoreLE32(&image[484 + 40 * 2], 0x7FFFFF00);
  Dir.Put("setup.exe", image + Container({{"HEAD", ""}}));
  // Start isn't used here because the image itself is altered, so the test sets the executable
  // path and runs the installer directly.
  ui::headless::Reset(ExePath);
  try {
    shell::RunInstaller();
    // In the headless build a halt arrives as an EHalt exception; a normal return means the damage
    // went unnoticed.
    ADD_FAILURE() << "no halt";
  } catch (const ui::headless::EHalt& halt) {
    EXPECT_EQ(halt.ExitCode, 1);
  }
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Error|" + shell::Ansi("Soubor je poškozen.")});
  EXPECT_EQ(shell::Form2, nullptr);
}

// A container without HEAD is valid: no box, no halt, and the skin settings keep their defaults.
TEST_F(StartUpTest, CollectionWithoutHeadKeepsTheDesignLook) {
  EXPECT_EQ(Start({{"DATA", IdleScript()}}), std::nullopt);
  EXPECT_TRUE(Boxes().empty());
  ExpectDesignLook(*shell::Form1);
  // The outer size is the client size plus the frame: 211 + 4 = 215 and 181 + 24 = 205.
  EXPECT_EQ(shell::Form1->Width(), 215);
  EXPECT_EQ(shell::Form1->Height(), 205);
  EXPECT_EQ(shell::LocationMode, 0);
  EXPECT_EQ(shell::GameLocation, "");
  EXPECT_FALSE(shell::GraphicButtons);
  EXPECT_NE(shell::Form4, nullptr);
}

// A file that can't be opened is treated differently from a damaged one: the error goes to the
// ordinary exception box, titled with the application's title instead of "Error", and the
// remaining windows are still created.
TEST_F(StartUpTest, UnopenableExecutableIsShownAndTheProgramRunsOn) {
  ui::headless::Reset(Dir.Name("missing.exe"));
  ASSERT_NO_THROW(shell::RunInstaller());
  EXPECT_EQ(Boxes(), std::vector<std::string>{ui::Application.Title() + "|Cannot open file " + Dir.Name("missing.exe") + "."});
  ExpectDesignLook(*shell::Form1);
  EXPECT_EQ(shell::Form1->FS.EntryCount(), 0u);
  EXPECT_TRUE(shell::Form1->Visible());
  EXPECT_NE(shell::Form4, nullptr);
  EXPECT_EQ(shell::EntryStream, nullptr);
}

TEST_F(StartUpTest, ExitButtonAndCloseShortcutTerminate) {
  Start(TextSkin());
  EXPECT_TRUE(ui::headless::Click(*shell::Form1->KonecT));
  EXPECT_TRUE(ui::headless::QuitPosted());
  // Input is ignored once the program has been told to quit, so the shortcut needs a fresh start.
  TearDown();
  Start(TextSkin());
  EXPECT_TRUE(ui::headless::PressKey(*shell::Form1, ui::headless::TKey::AltF4));
  EXPECT_TRUE(ui::headless::QuitPosted());
}

}  // namespace
}  // namespace shell_tests
