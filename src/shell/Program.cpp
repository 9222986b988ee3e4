#include "shell/Program.h"

#include <memory>

#include "shell/DirectoryChooser.h"
#include "shell/MainWindow.h"
#include "shell/PathEntry.h"
#include "shell/ProgressWindow.h"
#include "ui/Forms.h"

namespace shell {

int RunInstaller() {
  // The payload is loaded while the windows are being set up; the main
  // window's creation takes the result over where it would load it.
  Prefetch = std::make_unique<container::TCollectionPrefetch>(ui::Application.ExeName(), EntriesLeftInFile());
  ui::Application.Initialize();
  ui::Application.CreateForm(Form1);
  ui::Application.CreateForm(Form2);
  ui::Application.CreateForm(Form3);
  ui::Application.CreateForm(Form4);
  ui::Application.Run();
  return ExitCode;
}

void ResetProgramState() {
  Form1 = nullptr;
  Form2 = nullptr;
  Form3 = nullptr;
  Form4 = nullptr;
  ExeName.clear();
  PayloadOffset = 0;
  ExeFile.reset();
  Prefetch.reset();
  EntryStream.reset();
  ExitCode = 0;
  LocationMode = 0;
  GameLocation.clear();
  HasInfoButton = false;
  GraphicButtons = false;
  TransparentGlyphs = false;
}

}  // namespace shell
