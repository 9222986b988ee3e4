/*
 * Builds the window that asks for the game directory and connects its buttons. Browsing disables
 * this window and shows Form2, while cancelling and confirming both enable Form1 and hide this
 * window. Confirming passes the typed text on through the global GameLocation, which is set before
 * Form1->ApplyPatch starts.
 */
#include "shell/PathEntry.h"

#include "shell/DirectoryChooser.h"
#include "shell/FormDesign.h"
#include "shell/MainWindow.h"
#include "shell/OwnText.h"

namespace shell {

TForm3* Form3 = nullptr;

TForm3::TForm3() {
  SetCaption("");
  SetPosition(ui::poScreenCenter);
  SetClientWidth(400);
  SetClientHeight(88);

  Label1 = NewControl<ui::TLabel>();
  Label1->SetCaption(Ansi("&Zadej cestu ke hře:"));
  Label1->SetBounds(8, 8, 93, 13);

  Edit1 = NewControl<ui::TEdit>();
  Edit1->SetBounds(10, 24, 385, 21);
  Edit1->SetTabOrder(0);
  Label1->SetFocusControl(Edit1);

  Button1 = NewButton(*this, "&Nalistovat", 10, 56, 1, [this](ui::TObject* sender) { Button1Click(sender); });
  Button2 = NewButton(*this, Ansi("Z&rušit"), 320, 56, 2, [this](ui::TObject* sender) { Button2Click(sender); });
  Button3 = NewButton(*this, "&Ok", 240, 56, 3, [this](ui::TObject* sender) { Button3Click(sender); });

  SetActiveControl(Edit1);
  // The desktop's close shortcut cancels, so Form1 is never left disabled.
  OnCloseRequest = [this](ui::TObject* sender) { Button2Click(sender); };
}

void TForm3::Button1Click(ui::TObject*) {
  SetEnabled(false);
  Form2->Show();
}

void TForm3::Button2Click(ui::TObject*) {
  // GameLocation is not touched here, so it keeps whatever value it had.
  Form1->SetEnabled(true);
  Hide();
}

void TForm3::Button3Click(ui::TObject*) {
  GameLocation = Edit1->Text();
  // With an empty text the window stays open and Form1 is left as it is.
  if (GameLocation.empty()) return;
  Form1->SetEnabled(true);
  Hide();
  Form1->ApplyPatch();
}

}  // namespace shell
