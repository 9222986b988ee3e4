/*
 * Lays out the chooser and hands its result to Form3, which is expected to be disabled while this
 * window is open. Both ways out enable Form3 again and only hide this window, so it can be shown
 * again; Ok alone changes Form3's text.
 */
#include "shell/DirectoryChooser.h"

#include "shell/FormDesign.h"
#include "shell/OwnText.h"
#include "shell/PathEntry.h"

namespace shell {

TForm2* Form2 = nullptr;

TForm2::TForm2() {
  SetCaption(Ansi("Výběr adresáře"));
  SetPosition(ui::poScreenCenter);
  SetClientWidth(168);
  SetClientHeight(240);

  DriveComboBox1 = NewControl<ui::TDriveComboBox>();
  DriveComboBox1->SetBounds(6, 8, 156, 19);
  DriveComboBox1->SetTabOrder(0);

  DirectoryListBox1 = NewControl<ui::TDirectoryListBox>();
  DirectoryListBox1->SetBounds(6, 32, 156, 169);
  DirectoryListBox1->SetItemHeight(16);
  DirectoryListBox1->SetTabOrder(1);
  // Needs both controls to exist, hence after the list is created.
  DriveComboBox1->SetDirList(DirectoryListBox1);

  Button1 = NewButton(*this, "&Ok", 6, 208, 2, [this](ui::TObject* sender) { Button1Click(sender); });
  Button2 = NewButton(*this, Ansi("&Zrušit"), 87, 208, 3, [this](ui::TObject* sender) { Button2Click(sender); });

  SetActiveControl(DirectoryListBox1);
  // The desktop's close shortcut cancels, so Form3 is never left disabled.
  OnCloseRequest = [this](ui::TObject* sender) { Button2Click(sender); };
}

void TForm2::Button1Click(ui::TObject*) {
  // Enabled before this window hides, so that Form3 can take the input focus back.
  Form3->SetEnabled(true);
  Form3->Edit1->SetText(DirectoryListBox1->Directory());
  Hide();
}

void TForm2::Button2Click(ui::TObject*) {
  Form3->SetEnabled(true);
  Hide();
}

}  // namespace shell
