/*
 * Checks that a progress bar accepts positions from 0 to 65535, raises a range error for others
 * and keeps its old position then, and draws no further than its maximum.
 */
#include "ui/ComCtrls.h"

#include <gtest/gtest.h>

#include "rtl/Exception.h"
#include "ui/Forms.h"
#include "ui/headless/Headless.h"

namespace {

TEST(ProgressBar, PositionRange) {
  ui::headless::Reset();
  ui::TForm form;
  auto* bar = form.NewControl<ui::TProgressBar>();
  EXPECT_EQ(bar->Min(), 0);
  EXPECT_EQ(bar->Max(), 100);
  // Two limits apply: 101 is stored as 101 but shown as 100, while 65536 is refused. The value 1
  // << 40 has only zeros in its low 32 bits, so narrowing it before the range check would let it
  // pass as 0.
  struct {
    int64_t position;
    bool raises;
    int32_t shown;
  } cases[] = {{0, false, 0},     {52, false, 52},   {100, false, 100},   {101, false, 100},
               {65535, false, 100}, {65536, true, 0}, {-1, true, 0},      {int64_t{1} << 40, true, 0}};
  for (const auto& c : cases) {
    bar->SetPosition(0);
    if (c.raises) {
      try {
        bar->SetPosition(c.position);
        ADD_FAILURE() << c.position << " did not raise";
      } catch (const rtl::ERangeError& error) {
        EXPECT_EQ(error.Message, "Value must be between 0 and 65535") << c.position;
      }
      EXPECT_EQ(bar->Position(), 0) << c.position;
    } else {
      bar->SetPosition(c.position);
      EXPECT_EQ(bar->Position(), c.position);
      EXPECT_EQ(bar->ShownPosition(), c.shown) << c.position;
    }
  }
}

}  // namespace
