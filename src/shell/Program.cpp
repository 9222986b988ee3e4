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
  // The initialisation loads the window system's libraries, beside the load
  // of the payload; while a library starts, no thread can start, so the
  // load's threads are let run first.
  Prefetch->AwaitReading();
  ui::Application.Initialize();
  ui::Application.CreateForm(Form1);
  // Shown only on request: made once the main window is on the screen.
  ui::Application.CreateFormLater(Form2);
  ui::Application.CreateFormLater(Form3);
  ui::Application.CreateFormLater(Form4);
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
