// The progress window Form4 ("Průběh úpravy"): the file being worked on and
// the percentage of the patch run. The run drives it; it has no code of its own.
#pragma once

#include "ui/ComCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

namespace shell {

class TForm4 : public ui::TForm {
 public:
  // Builds the window as designed: client 496 x 47, empty text, bar at 0 of 0..100.
  TForm4();

  ui::TStaticText* StaticText1;
  ui::TProgressBar* ProgressBar2;
};

extern TForm4* Form4;

}  // namespace shell
