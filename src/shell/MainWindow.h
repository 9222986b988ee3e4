// The main window: finds the payload in the program's own file and loads it,
// builds its look from the skin record, shows the glyph under the pointer, and
// runs the install flow and the patch run. Also the shell's process-wide state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "container/CollectionPrefetch.h"
#include "container/StreamCollection.h"
#include "patch/CheckEntry.h"
#include "rtl/Streams.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

namespace shell {

class TForm1 : public ui::TForm {
 public:
  // Builds the window as designed (caption "Cpt", black, client 211 x 181) with
  // its controls; FormCreate runs once the application has constructed it.
  TForm1();

  // Background and glyphs, in creation order (later ones lie above).
  ui::TImage* Image1;
  ui::TImage* InfoG;
  ui::TImage* InstG;
  ui::TImage* KonecG;
  // The push buttons, in tab order.
  ui::TButton* InstT;
  ui::TButton* KonecT;
  ui::TButton* InfoT;
  // The payload's entries, loaded once at start-up and kept to the end; the
  // script "DATA" is left in the program's file and read from there by the run.
  container::TLumoStreams FS;
  // The payload's check entry, once every entry has matched it; nothing for a
  // payload without one, which then runs as it always has.
  std::optional<patch::TCheckEntry> Check;

  // Loads the payload from the program's own file, verifies its entries against
  // its check entry when it has one, and applies the skin record of its entry
  // "HEAD". Ends the process through ReportCorruptAndHalt when the payload is
  // damaged (an entry that differs from the check entry included), through
  // ReportOutOfMemoryAndHalt when memory runs out while loading it; raises
  // rtl::EFOpenError when the file cannot be opened,
  // and the bitmap loader's errors, which leave the rest of the skin unapplied.
  void FormCreate(ui::TObject* sender);
  // Shows "Soubor je poškozen." in an error box, then ends the process with exit code 1.
  [[noreturn]] void ReportCorruptAndHalt();
  // Shows "Na opravu není dost paměti." in an error box, then ends the process with exit code 2.
  [[noreturn]] void ReportOutOfMemoryAndHalt();
  // Shows the glyph under the pointer (x, y relative to Image1) in graphic mode.
  void Image1MouseMove(ui::TObject* sender, ui::TShiftState shift, int32_t x, int32_t y);
  // Asks the application to terminate.
  void KonecTClick(ui::TObject* sender);
  // Finds the game directory: from the registry (LocationMode 0), then runs
  // ApplyPatch or warns; otherwise opens Form3. Raises rtl::ERegistryException
  // for a registry value that is not text.
  void InstTClick(ui::TObject* sender);
  // Runs the entry "DATA" against GameLocation while Form4 shows the file and the
  // percentage, then terminates the application (ExitCode 0). With a check
  // entry, first undoes an interrupted earlier run, then checks the folder:
  // an already patched game is reported and the application terminated; a
  // folder the run cannot start on is refused with a box naming the file or
  // folder, nothing changed (the install button stays on in dialog mode); a
  // failed run is undone and reported; a finished one is reported before the
  // end, in a warning box listing the backups and obsolete files it could not
  // delete when there are any (the next run deletes them). Any failure is shown in a box and sets ExitCode to 2, after which
  // Form1 takes input again with the install button off.
  void ApplyPatch();

 private:
  // How one ApplyPatch ended, for the windows and the exit code.
  enum class TRunEnd { Patched, AlreadyPatched, Refused, Failed };

  // The second half of FormCreate: the skin record in EntryStream.
  void ApplySkin();
  // Opens the script for the run, the entry "DATA", as EntryStream: read from
  // the program's file as the run goes. Raises EFOpenError when the file
  // cannot be opened again.
  void OpenScript();
  // The run as described, for a payload without a check entry.
  TRunEnd RunPlain();
  // Recovery, preflight and the journaled run, for a payload with a check entry.
  TRunEnd RunChecked();
};

extern TForm1* Form1;

// Full path of the running executable, set at the start of FormCreate.
extern std::string ExeName;
// Where the payload begins in the executable.
extern uint32_t PayloadOffset;
// The executable, open only while the payload is being loaded.
extern std::unique_ptr<rtl::TFileStream> ExeFile;
// The entries the start-up leaves in the program's file: the script, which the
// run reads from there. The early load and FormCreate use the same list.
const std::vector<std::string>& EntriesLeftInFile();
// The payload's load begun at the program's start, taken over by FormCreate.
extern std::unique_ptr<container::TCollectionPrefetch> Prefetch;
// The entry the step at hand reads: "HEAD" at start-up (viewed where the
// collection keeps it), "DATA" in the patch run (read from the program's file).
extern std::unique_ptr<rtl::TStream> EntryStream;

// The exit code the program ends with once the message loop ends: 0, or 2
// after a failed patch run.
extern int32_t ExitCode;

// Skin state. LocationMode 0: the game directory comes from the registry value
// GameLocation names (key path, backslash, value name); otherwise the user
// enters it, GameLocation being the suggestion.
extern uint16_t LocationMode;
extern std::string GameLocation;
extern bool HasInfoButton;
extern bool GraphicButtons;
extern bool TransparentGlyphs;

}  // namespace shell
