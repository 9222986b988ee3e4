/*
 * Sends pointer and keyboard input to a form and reads from a log which control answered. A
 * pointer event goes to the topmost visible control under it, and a click needs press and release
 * on the same control of the same form. Letters are resolved through the '&' marks in captions,
 * Tab through the tab order. A disabled form or control, and a program told to quit, take no
 * input. Handlers only append to the log, so tests compare its last entry or check that it stayed
 * empty.
 */
#include "ui/Input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"
#include "ui/headless/Headless.h"

namespace {

using ui::headless::TKey;

// Helpers add controls in call order, which matters: among overlapping pictures the later one is
// on top.
class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::headless::Reset();
    form.SetClientWidth(400);
    form.SetClientHeight(300);
  }
  void TearDown() override { ui::headless::Reset(); }

  // A picture that records the clicks and pointer moves it gets.
  ui::TImage* Picture(const char* name, int32_t left, int32_t top, int32_t width, int32_t height) {
    // The handlers keep the name pointer itself, not a copy, so callers must pass strings that
    // outlive the form, such as literals.
    auto* image = form.NewControl<ui::TImage>();
    image->SetBounds(left, top, width, height);
    image->OnClick = [this, name](ui::TObject*) { log.push_back(std::string("click ") + name); };
    // The coordinates logged are relative to the picture's own top left corner, not to the form.
    image->OnMouseMove = [this, name](ui::TObject*, ui::TShiftState, int32_t x, int32_t y) {
      log.push_back(std::string("move ") + name + " " + std::to_string(x) + "," + std::to_string(y));
    };
    return image;
  }
  ui::TButton* Button(const char* caption, int32_t left, int32_t top) {
    auto* button = form.NewControl<ui::TButton>();
    button->SetCaption(caption);
    button->SetBounds(left, top, 75, 25);
    // The caption is logged as given, '&' included, so the tests expect entries such as "click
    // &Nalistovat".
    button->OnClick = [this, caption](ui::TObject*) { log.push_back(std::string("click ") + caption); };
    return button;
  }
  // Empty when nothing has been logged, which lets a test expect "no event" with the same
  // comparison.
  std::string Last() const { return log.empty() ? "" : log.back(); }

  ui::TForm form;
  std::vector<std::string> log;
};

// The two smaller pictures overlap from 50 to 109 in both directions. At 109,109 the upper one
// wins and reports 109 - 50 = 59; it ends at 149, so 150,150 falls through to the background.
TEST_F(InputTest, PointerGoesToTopmostVisibleControlButtonsAbovePictures) {
  ui::TImage* background = Picture("background", 0, 0, 400, 300);
  ui::TImage* lower = Picture("lower", 10, 10, 100, 100);
  ui::TImage* upper = Picture("upper", 50, 50, 100, 100);
  ui::TButton* button = Button("button", 60, 60);  // created last, but a button is above all pictures
  Picture("above button", 60, 60, 30, 30);
  form.Show();

  struct {
    int32_t x, y;
    const char* expected;
  } cases[] = {
      {5, 5, "move background 5,5"},
      {10, 10, "move lower 0,0"},
      {109, 109, "move upper 59,59"},  // overlap: the later picture wins
      {149, 149, "move upper 99,99"},  // right and bottom edges are outside
      {150, 150, "move background 150,150"},
      {60, 60, ""},                    // the button has no mouse-move handler
  };
  for (const auto& c : cases) {
    // Cleared for every point, or the row for the button, which expects no entry, would see the
    // previous move.
    log.clear();
    EXPECT_TRUE(ui::headless::MovePointer(form, c.x, c.y));
    EXPECT_EQ(Last(), c.expected) << c.x << "," << c.y;
  }

  EXPECT_EQ(form.ControlAtPoint(60, 60), button);
  ui::headless::ClickAt(form, 60, 60);
  EXPECT_EQ(Last(), "click button");

  // The point 120,120 lay in the upper picture alone, as the lower one ends at 109, so the
  // background gets it now.
  upper->Hide();
  ui::headless::MovePointer(form, 120, 120);
  EXPECT_EQ(Last(), "move background 120,120") << "hidden pictures take no pointer";
  button->Hide();
  // With button and upper picture hidden, 100,70 is inside the lower picture but right of the
  // small one, which ends at 89.
  ui::headless::ClickAt(form, 100, 70);
  EXPECT_EQ(Last(), "click lower");
  (void)background;
  (void)lower;
}

// The press is remembered per form and compared on release with the control under the pointer.
TEST_F(InputTest, ReleaseClicksOnlyTheControlPressedOnItsOwnForm) {
  Button("a", 10, 10);
  Button("b", 100, 10);
  ui::TForm other;
  other.SetClientWidth(400);
  other.SetClientHeight(300);
  form.Show();
  other.Show();

  ui::PointerDown(form, 20, 20);
  ui::PointerUp(form, 110, 20);
  EXPECT_EQ(Last(), "") << "released over another button";
  ui::PointerDown(form, 20, 20);
  // The release goes to the other form, so the press on the first one is neither clicked nor
  // cleared.
  ui::PointerUp(other, 20, 20);
  EXPECT_EQ(Last(), "") << "released on another form";
  EXPECT_NE(form.PressedControl(), nullptr) << "each form keeps its own press";
  ui::PointerDown(form, 20, 20);
  EXPECT_EQ(form.PressedControl(), form.ControlAtPoint(20, 20));
  // The place may differ from the press as long as the control is the same: 30,30 is still inside
  // button a, which covers 10 to 84 across and 10 to 34 down.
  ui::PointerUp(form, 30, 30);
  EXPECT_EQ(Last(), "click a");
  EXPECT_EQ(form.PressedControl(), nullptr);
}

// Disabling the form blocks everything, the close shortcut included. Disabling just the button
// blocks its click and its accelerator, while the form still answers Alt+F4.
TEST_F(InputTest, DisabledFormAndControlsTakeNoInput) {
  Picture("picture", 0, 0, 100, 100);
  ui::TButton* button = Button("&Ok", 200, 200);
  bool closed = false;
  form.OnCloseRequest = [&](ui::TObject*) { closed = true; };
  form.Show();
  form.SetEnabled(false);
  EXPECT_FALSE(ui::headless::MovePointer(form, 10, 10));
  EXPECT_FALSE(ui::headless::ClickAt(form, 10, 10));
  EXPECT_FALSE(ui::headless::Click(*button));
  EXPECT_FALSE(ui::headless::PressAlt(form, 'o'));
  EXPECT_FALSE(ui::headless::PressKey(form, TKey::Tab));
  EXPECT_FALSE(ui::headless::PressKey(form, TKey::AltF4));
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(closed);

  form.SetEnabled(true);
  button->SetEnabled(false);
  EXPECT_FALSE(ui::headless::Click(*button));
  EXPECT_FALSE(ui::headless::PressAlt(form, 'o'));
  ui::headless::PressKey(form, TKey::AltF4);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(log.empty());
}

// A doubled '&' is a literal one and is consumed as a pair, so "A&&&B" reads as '&' followed by
// the accelerator B. The first mark wins, but later single marks are removed from the shown text
// as well. A mark at the very end is dropped and gives 0, meaning none.
TEST_F(InputTest, AcceleratorParsing) {
  struct {
    const char* caption;
    // Unsigned, because a byte above 0x7F would be negative where plain char is signed and would
    // not equal 0xC8.
    unsigned char accelerator;
    const char* shown;
  } cases[] = {
      {"I&nstalovat", 'N', "Instalovat"},
      {"&Konec", 'K', "Konec"},
      {"Z&rušit", 'R', "Zrušit"},
      {"A&&B", 0, "A&B"},
      {"A&&&B", 'B', "A&B"},
      {"&&&&x", 0, "&&x"},
      {"End&", 0, "End"},
      {"No accelerator", 0, "No accelerator"},
      {"&a&b", 'A', "ab"},
      {"\x9a&\xe8", 0xC8, "\x9a\xe8"},  // Windows-1250 c with caron upper-cases to its capital
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::AcceleratorOf(c.caption), c.accelerator) << c.caption;
    EXPECT_EQ(ui::StripAccelerators(c.caption), c.shown) << c.caption;
  }
}

// A button's accelerator clicks it, while a label's moves the focus to the control the label is
// tied to. Letter case makes no difference.
TEST_F(InputTest, AltLetterClicksButtonsAndFocusesLabelControls) {
  auto* label = form.NewControl<ui::TLabel>();
  label->SetCaption("&Zadej cestu ke hře:");
  auto* edit = form.NewControl<ui::TEdit>();
  ui::TButton* browse = Button("&Nalistovat", 10, 56);
  ui::TButton* ampersand = Button("A&&B", 100, 56);
  ui::TButton* hidden = Button("&Hidden", 200, 56);
  hidden->Hide();
  label->SetFocusControl(edit);
  form.Show();
  // The label comes first but takes no focus, so the edit box gets it on Show.
  EXPECT_EQ(form.ActiveControl(), edit);

  EXPECT_TRUE(ui::headless::PressAlt(form, 'n'));
  EXPECT_EQ(Last(), "click &Nalistovat");
  log.clear();
  EXPECT_FALSE(ui::headless::PressAlt(form, 'b')) << "&& is no accelerator";
  EXPECT_FALSE(ui::headless::PressAlt(form, 'h')) << "hidden buttons do not answer";
  EXPECT_TRUE(log.empty());

  // In the edit box letters are text; on a button the bare letter is the accelerator.
  EXPECT_TRUE(ui::headless::Type(form, "n"));
  EXPECT_EQ(edit->Text(), "n");
  EXPECT_TRUE(log.empty());
  // The focused button has no accelerator of its own; the bare letter is looked up across the form
  // and clicks the other button.
  ampersand->SetFocus();
  EXPECT_TRUE(ui::headless::Type(form, "N"));
  EXPECT_EQ(Last(), "click &Nalistovat");
  EXPECT_TRUE(ui::headless::PressAlt(form, 'Z'));
  EXPECT_EQ(form.ActiveControl(), edit);
  (void)browse;
}

// The order is second, third, fourth, first. With third hidden, four Tabs from second visit
// fourth, first, second again after the wrap, and fourth.
TEST_F(InputTest, TabOrderSkipsHiddenAndDisabledControlsAndWraps) {
  ui::TButton* first = Button("first", 0, 0);
  ui::TButton* second = Button("second", 0, 30);
  ui::TButton* third = Button("third", 0, 60);
  ui::TButton* fourth = Button("fourth", 0, 90);
  first->SetTabOrder(3);
  second->SetTabOrder(0);
  third->SetTabOrder(1);
  fourth->SetTabOrder(2);
  third->Hide();
  form.Show();
  EXPECT_EQ(form.ActiveControl(), second) << "the first in Tab order gets the focus";
  std::vector<ui::TWinControl*> visited;
  for (int i = 0; i < 4; ++i) {
    ui::headless::PressKey(form, TKey::Tab);
    visited.push_back(form.ActiveControl());
  }
  EXPECT_EQ(visited, (std::vector<ui::TWinControl*>{fourth, first, second, fourth}));
  fourth->SetEnabled(false);
  EXPECT_EQ(form.ActiveControl(), nullptr) << "a disabled control gives up the focus";
  // With no control focused, going backwards starts at the end of the order, which is first. The
  // next step back passes over the disabled fourth and the hidden third.
  ui::headless::PressKey(form, TKey::ShiftTab);
  EXPECT_EQ(form.ActiveControl(), first);
  ui::headless::PressKey(form, TKey::ShiftTab);
  EXPECT_EQ(form.ActiveControl(), second);
}

// Even the focused button doesn't answer Enter or Escape, so a dialog can't rely on a default or
// cancel button here.
TEST_F(InputTest, EnterAndEscapeClickNothing) {
  ui::TButton* ok = Button("&Ok", 0, 0);
  form.Show();
  EXPECT_EQ(form.ActiveControl(), ok);
  EXPECT_FALSE(ui::headless::PressKey(form, TKey::Enter));
  EXPECT_FALSE(ui::headless::PressKey(form, TKey::Escape));
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(ui::headless::PressKey(form, TKey::AltF4)) << "no close handler: nothing happens";
  EXPECT_TRUE(form.Visible());
}

// Terminate changes the Application that all tests share, so the tests after this one depend on
// Reset to get input working again.
TEST_F(InputTest, InputAfterTerminateIsIgnored) {
  ui::TButton* ok = Button("&Ok", 0, 0);
  form.Show();
  ui::Application.Terminate();
  EXPECT_FALSE(ui::headless::Click(*ok));
  EXPECT_TRUE(log.empty());
}

}  // namespace
