#include "shell/ProgressWindow.h"

#include "shell/OwnText.h"

namespace shell {

TForm4* Form4 = nullptr;

TForm4::TForm4() {
  SetCaption(Ansi("Průběh úpravy"));
  SetPosition(ui::poScreenCenter);
  SetClientWidth(496);
  SetClientHeight(47);

  StaticText1 = NewControl<ui::TStaticText>();
  StaticText1->SetBounds(8, 7, StaticText1->Width(), StaticText1->Height());
  StaticText1->SetCaption("");

  ProgressBar2 = NewControl<ui::TProgressBar>();
  ProgressBar2->SetBounds(8, 24, 481, 16);
  ProgressBar2->SetRange(0, 100);
  // No close handler: the desktop's close shortcut does nothing here.
}

}  // namespace shell
