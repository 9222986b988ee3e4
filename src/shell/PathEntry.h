// The path entry window Form3: the game directory typed or chosen, with
// browse, cancel and Ok.
#pragma once

#include "ui/Forms.h"
#include "ui/StdCtrls.h"

namespace shell {

class TForm3 : public ui::TForm {
 public:
  // Builds the window as designed: no caption, client 400 x 88, the focus on Edit1.
  TForm3();

  ui::TLabel* Label1;
  ui::TEdit* Edit1;
  ui::TButton* Button1;
  ui::TButton* Button2;
  ui::TButton* Button3;

  // "&Nalistovat": disables this window and shows the directory chooser.
  void Button1Click(ui::TObject* sender);
  // "Z&rušit": enables Form1 and hides this window; GameLocation stays empty.
  void Button2Click(ui::TObject* sender);
  // "&Ok": takes the text as GameLocation; when it is not empty, enables Form1,
  // hides this window and runs ApplyPatch (and raises what that raises).
  void Button3Click(ui::TObject* sender);
};

extern TForm3* Form3;

}  // namespace shell
