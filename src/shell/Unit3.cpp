/*
 * Lays out the game directory window and routes its buttons: one opens Form2 over the disabled
 * window, the other two give control back to Form1. The text of Edit1 reaches the patch run only
 * through the global GameLocation, stored when the user confirms.
 */
#include "shell/Unit3.h"

#include "shell/AnsiText.h"
#include "shell/Unit1.h"
#include "shell/Unit2.h"

namespace shell {

TForm3* Form3 = nullptr;

TForm3::TForm3() {
  SetCaption("");
  SetClientWidth(400);
  SetClientHeight(88);

  Label1 = NewControl<ui::TLabel>();
  Label1->SetCaption(Ansi("&Zadej cestu ke hře:"));
  Label1->SetBounds(8, 8, 93, 13);

  Edit1 = NewControl<ui::TEdit>();
  Edit1->SetBounds(10, 24, 385, 21);
  Edit1->SetTabOrder(0);
  Label1->SetFocusControl(Edit1);

  Button1 = NewControl<ui::TButton>();
  Button1->SetCaption("&Nalistovat");
  Button1->SetBounds(10, 56, 75, 25);
  Button1->SetTabOrder(1);
  Button1->OnClick = [this](ui::TObject* sender) { Button1Click(sender); };

  Button2 = NewControl<ui::TButton>();
  Button2->SetCaption(Ansi("Z&rušit"));
  Button2->SetBounds(320, 56, 75, 25);
  Button2->SetTabOrder(2);
  Button2->OnClick = [this](ui::TObject* sender) { Button2Click(sender); };

  Button3 = NewControl<ui::TButton>();
  Button3->SetCaption("&Ok");
  // Ends at 240 + 75 = 315, 5 before Button2, whose right edge 395 lines up with that of Edit1 (10
  // + 385). Tab still reaches Button2 first.
  Button3->SetBounds(240, 56, 75, 25);
  Button3->SetTabOrder(3);
  Button3->OnClick = [this](ui::TObject* sender) { Button3Click(sender); };

  SetActiveControl(Edit1);
  // The desktop's close shortcut cancels, so Form1 is never left disabled.
  OnCloseRequest = [this](ui::TObject* sender) { Button2Click(sender); };
}

void TForm3::Button1Click(ui::TObject*) {
  SetEnabled(false);
  Form2->Show();
}

void TForm3::Button2Click(ui::TObject*) {
  Form1->SetEnabled(true);
  Hide();
}

void TForm3::Button3Click(ui::TObject*) {
  GameLocation = Edit1->Text();
  // GameLocation is already overwritten at this point, so an empty text also clears an earlier
  // value.
  if (GameLocation.empty()) return;
  Form1->SetEnabled(true);
  Hide();
  Form1->ApplyPatch();
}

}  // namespace shell
