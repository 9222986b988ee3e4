// The directory chooser Form2 ("Výběr adresáře"), opened from the path entry
// window: a drive list linked to a directory list, and Ok and Cancel.
#pragma once

#include "ui/FileCtrl.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

namespace shell {

class TForm2 : public ui::TForm {
 public:
  // Builds the window as designed: client 168 x 240, the focus on the directory list.
  TForm2();

  ui::TDriveComboBox* DriveComboBox1;
  ui::TDirectoryListBox* DirectoryListBox1;
  ui::TButton* Button1;
  ui::TButton* Button2;

  // "&Ok": enables Form3, puts the opened directory into its edit box, hides this window.
  void Button1Click(ui::TObject* sender);
  // "&Zrušit": enables Form3 and hides this window.
  void Button2Click(ui::TObject* sender);
};

extern TForm2* Form2;

}  // namespace shell
