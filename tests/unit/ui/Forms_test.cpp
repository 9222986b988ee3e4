/*
 * Exercises the life of forms under the shared Application object: creation at once or delayed
 * until Run, error boxes, halting, placement and painting. CreateForm stores the caller's pointer
 * before construction, then runs OnCreate under a guard that shows exceptions and goes on. Run
 * creates the forms still waiting and shows only the main form. Halt passes through that guard as
 * an exception of its own. Reset before and after each test clears the state that Application and
 * the headless screen share.
 */
#include "ui/Forms.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "rtl/Exception.h"
#include "ui/headless/Headless.h"

namespace {

using ui::headless::ShownBoxes;

class FormsTest : public ::testing::Test {
 protected:
  // The box caption expected later, "muj.setup", is this file name without its last extension
  // only.
  void SetUp() override { ui::headless::Reset("C:\\Hry\\Patch\\muj.setup.exe"); }
  void TearDown() override { ui::headless::Reset(); }
};

// Shared by the form constructors and handlers below. It outlives a test, so each test that reads
// it clears it first.
std::vector<std::string> events;

struct TFirstForm;
struct TSecondForm;
// Declared ahead of the classes, because TFirstForm's constructor compares its own address with
// this pointer.
TFirstForm* firstForm = nullptr;
TSecondForm* secondForm = nullptr;

// Logs before throwing, so the list shows both that OnCreate ran and whether the reference was set
// by then.
struct TFirstForm : ui::TForm {
  TFirstForm() {
    events.push_back(firstForm == this ? "first constructed, reference set" : "first constructed, no reference");
    OnCreate = [this](ui::TObject*) {
      events.push_back(firstForm == this ? "first created" : "first created, no reference");
      throw rtl::Exception("Cannot open file C:\\x");
    };
  }
};

struct TSecondForm : ui::TForm {
  TSecondForm() {
    events.push_back("second constructed");
    OnCreate = [](ui::TObject*) { events.push_back("second created"); };
  }
};

// The exception from the first form's OnCreate costs one box, yet that form remains the main form
// and the second is still created.
TEST_F(FormsTest, CreateFormSetsReferenceFirstShowsOnCreateErrorsAndGoesOn) {
  events.clear();
  ui::Application.Initialize();
  ui::Application.CreateForm(firstForm);
  ui::Application.CreateForm(secondForm);
  EXPECT_EQ(events, (std::vector<std::string>{"first constructed, reference set", "first created",
                                              "second constructed", "second created"}));
  EXPECT_EQ(ui::Application.MainForm(), firstForm);
  ASSERT_EQ(ShownBoxes().size(), 1u);
  EXPECT_EQ(ShownBoxes()[0].Caption, "muj.setup");
  EXPECT_EQ(ShownBoxes()[0].Text, "Cannot open file C:\\x.");
  EXPECT_EQ(ShownBoxes()[0].Type, ui::mtError);

  // Creating a form doesn't show it; Run does, and for the main form alone.
  EXPECT_FALSE(firstForm->Visible());
  ui::Application.Run();
  EXPECT_TRUE(firstForm->Visible());
  EXPECT_FALSE(secondForm->Visible());
  EXPECT_FALSE(ui::headless::QuitPosted());
  ui::Application.Terminate();
  EXPECT_TRUE(ui::headless::QuitPosted());
  EXPECT_TRUE(ui::Application.Terminated());
}

// The second form is asked for first but stays null until Run, so the event order equals that of
// the previous test.
TEST_F(FormsTest, FormsCreatedLaterWaitForTheLoopAndComeInTheirOrder) {
  events.clear();
  ui::Application.Initialize();
  ui::Application.CreateFormLater(secondForm);
  ui::Application.CreateForm(firstForm);
  EXPECT_TRUE(ui::Application.FormsWaiting());
  EXPECT_EQ(secondForm, nullptr);
  // The first form made, not the first asked for, is the main form.
  EXPECT_EQ(ui::Application.MainForm(), firstForm);
  ui::Application.Run();
  EXPECT_FALSE(ui::Application.FormsWaiting());
  ASSERT_NE(secondForm, nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"first constructed, reference set", "first created",
                                              "second constructed", "second created"}));
  EXPECT_TRUE(firstForm->Visible());
  EXPECT_FALSE(secondForm->Visible());
  // Nothing is waiting any more, so a further call must add no fifth event.
  ui::Application.CreateWaitingForms();
  EXPECT_EQ(events.size(), 4u);

  // Forms still waiting when the forms are freed are forgotten with them.
  secondForm = nullptr;
  // The pointer was set to null by hand, so if it is still null at the end, the forgotten request
  // created nothing.
  ui::Application.DestroyForms();
  ui::Application.CreateFormLater(secondForm);
  ui::Application.DestroyForms();
  EXPECT_FALSE(ui::Application.FormsWaiting());
  ui::Application.CreateWaitingForms();
  EXPECT_EQ(secondForm, nullptr);
}

struct THaltingForm : ui::TForm {
  THaltingForm() {
    OnCreate = [](ui::TObject*) {
      ui::MessageDlg("Soubor je poškozen.", ui::mtError, {ui::mbOK});
      ui::Halt(1);
    };
  }
};

// EHalt must not be taken for an ordinary error on its way out: the single box, captioned "Error",
// is the one from MessageDlg, and no exception box follows it.
TEST_F(FormsTest, HaltLeavesCreationThroughEveryGuard) {
  THaltingForm* form = nullptr;
  try {
    ui::Application.CreateForm(form);
    FAIL() << "Halt returned";
  } catch (const ui::headless::EHalt& halt) {
    EXPECT_EQ(halt.ExitCode, 1);
  }
  ASSERT_EQ(ShownBoxes().size(), 1u);
  EXPECT_EQ(ShownBoxes()[0].Caption, "Error");
  EXPECT_EQ(ShownBoxes()[0].Text, "Soubor je poškozen.");
}

// Only the last character decides: a full stop is added when its code is above that of '.' (0x2E).
// So '/' (0x2F) and '5' (0x35) get one, while '-' (0x2D) and '.' itself don't. An empty message
// stays empty.
TEST_F(FormsTest, ExceptionBoxAppendsFullStopAfterCharactersSortingAfterIt) {
  struct {
    std::string message, shown;
  } cases[] = {
      {"Stream read error", "Stream read error."},
      {"Done.", "Done."},
      {"Really?", "Really?."},  // '?' sorts after '.'
      {"Wait!", "Wait!"},      // '!' sorts before '.'
      {"Value 5", "Value 5."},
      {"Path C:\\", "Path C:\\."},
      {"a-", "a-"},
      {"a/", "a/."},
      {"hře", "hře."},  // a Windows-1250 byte above 0x7F
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::ExceptionBoxText(c.message), c.shown) << c.message;
}

// Both the library's own exceptions and standard ones end in a box, and the second event still
// runs after the first has failed. The title set here replaces the one taken from the file name.
TEST_F(FormsTest, HandleEventShowsStandardExceptionsAndGoesOn) {
  ui::Application.SetTitle("Hra");
  ui::Application.HandleEvent([] { throw rtl::ERangeError(0, 65535); });
  ui::Application.HandleEvent([] { throw std::runtime_error("bad"); });
  ASSERT_EQ(ShownBoxes().size(), 2u);
  EXPECT_EQ(ShownBoxes()[0].Caption, "Hra");
  EXPECT_EQ(ShownBoxes()[0].Text, "Value must be between 0 and 65535.");
  EXPECT_EQ(ShownBoxes()[1].Text, "bad.");
}

// The frame takes 4 from the width and 24 from the height: 644 x 344 leaves 640 x 320. An outer
// size smaller than the frame gives a client size of 0, not a negative one.
TEST_F(FormsTest, OuterSizeUsesNotionalFrameAndCentresOnce) {
  ui::TForm form;
  struct {
    int32_t width, height, clientWidth, clientHeight;
  } cases[] = {{644, 344, 640, 320}, {5, 25, 1, 1}, {2, 10, 0, 0}};
  for (const auto& c : cases) {
    form.SetWidth(c.width);
    form.SetHeight(c.height);
    EXPECT_EQ(form.ClientWidth(), c.clientWidth) << c.width;
    EXPECT_EQ(form.ClientHeight(), c.clientHeight) << c.height;
  }
  // The same sum the other way round: 496 + 4 = 500 and 47 + 24 = 71.
  form.SetClientWidth(496);
  form.SetClientHeight(47);
  EXPECT_EQ(form.Width(), 500);
  EXPECT_EQ(form.Height(), 71);

  form.Show();  // the headless screen is 1024 x 768
  // Gives Left 262 and Top 348, since 697 / 2 is rounded down.
  EXPECT_EQ(form.Left(), (1024 - 500) / 2);
  EXPECT_EQ(form.Top(), (768 - 71) / 2);
  form.Hide();
  form.SetClientWidth(2000);
  form.Show();
  EXPECT_EQ(form.Left(), (1024 - 500) / 2) << "later shows keep the place";

  // With the frame this form is 3004 x 1024, so centring would give negative places; they are held
  // at 0 to keep the top left corner on the screen.
  ui::TForm wide;
  wide.SetClientWidth(3000);
  wide.SetClientHeight(1000);
  wide.Show();
  EXPECT_EQ(wide.Left(), 0);
  EXPECT_EQ(wide.Top(), 0);
}

// Two calls in a row count as two paints: they aren't merged, and Show adds none of its own.
TEST_F(FormsTest, RepaintPaintsAtOnce) {
  ui::TForm form;
  form.Show();
  form.Repaint();
  form.Repaint();
  EXPECT_EQ(ui::headless::PaintCount(form), 2);
}

}  // namespace
