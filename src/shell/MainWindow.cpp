#include "shell/MainWindow.h"

#include <exception>
#include <new>
#include <string>

#include "container/CorruptFile.h"
#include "container/PayloadLocation.h"
#include "container/SkinRecord.h"
#include "host/FileSystem.h"
#include "patch/CheckEntry.h"
#include "patch/JournaledRun.h"
#include "patch/PatchEngine.h"
#include "patch/PayloadCheck.h"
#include "patch/Preflight.h"
#include "rtl/CountedString.h"
#include "rtl/Exception.h"
#include "rtl/LittleEndian.h"
#include "rtl/RegIniFile.h"
#include "shell/OwnText.h"
#include "shell/FormDesign.h"
#include "shell/PathEntry.h"
#include "shell/ProgressWindow.h"
#include "ui/Dialogs.h"

namespace shell {

TForm1* Form1 = nullptr;

std::string ExeName;
uint32_t PayloadOffset = 0;
std::unique_ptr<rtl::TFileStream> ExeFile;
std::unique_ptr<container::TCollectionPrefetch> Prefetch;

const std::vector<std::string>& EntriesLeftInFile() {
  static const std::vector<std::string> names{"DATA"};
  return names;
}
std::unique_ptr<rtl::TStream> EntryStream;

int32_t ExitCode = 0;

uint16_t LocationMode = 0;
std::string GameLocation;
bool HasInfoButton = false;
bool GraphicButtons = false;
bool TransparentGlyphs = false;

namespace {

// Opening mode of the executable: read only, others may read and write.
constexpr uint16_t ExeOpenMode = rtl::fmOpenRead | rtl::fmShareDenyNone;

// Signed hit test in 64 bits: left and top edges inside, right and bottom outside.
bool Hits(const ui::TControl& glyph, int32_t x, int32_t y) {
  return glyph.Left() <= x && int64_t{x} < int64_t{glyph.Left()} + glyph.Width() && glyph.Top() <= y &&
         int64_t{y} < int64_t{glyph.Top()} + glyph.Height();
}

// The window side of a patch run. Form4 is painted whenever what it shows
// changes: every new name and every new position of the bar. A report that
// would paint the same pixels again (the same name, the same bar) is skipped,
// which matters when a run has hundreds of thousands of records.
class TProgressWindow : public patch::TPatchProgress {
 public:
  void TargetChanged(const std::string& targetPath) override {
    Form4->StaticText1->SetCaption(targetPath);
    PaintIfChanged();
  }
  void PercentChanged(int32_t percent) override {
    // Set every time: a position beyond the bar's range raises even when repeated.
    Form4->ProgressBar2->SetPosition(percent);
    PaintIfChanged();
  }
  // Within a long record the bar moves as its bytes are done.
  void Working(int32_t percent) override { PercentChanged(percent); }

 private:
  void PaintIfChanged() {
    const std::string& name = Form4->StaticText1->Caption();
    const int32_t bar = Form4->ProgressBar2->ShownPosition();
    if (painted_ && paintedBar_ == bar && paintedName_ == name) return;
    Form4->Repaint();
    painted_ = true;
    paintedName_ = name;
    paintedBar_ = bar;
  }

  // Nothing is taken as painted before the first report, so the run paints at least once.
  bool painted_ = false;
  std::string paintedName_;
  int32_t paintedBar_ = 0;
};

// What the player reads about a run of a payload with a check entry.
constexpr const char* RecoveredText = "Předchozí úprava byla přerušena; hra byla vrácena do původního stavu.";
constexpr const char* RecoveryFailedText =
    "Předchozí úprava byla přerušena a hru se nepodařilo vrátit do původního stavu. Nic dalšího se nezměnilo.";
constexpr const char* CheckFailedText = "Hru se nepodařilo zkontrolovat; nic se nezměnilo.";
constexpr const char* AlreadyPatchedText = "Hra je již opravena.";
constexpr const char* UndoneText = "Úprava se nezdařila, hra zůstala v původním stavu.";
constexpr const char* NotUndoneText =
    "Úprava se nezdařila a hru se nepodařilo vrátit do původního stavu. Spusťte opravu znovu, nejdříve hru vrátí.";
constexpr const char* DoneText = "Úprava byla dokončena.";
constexpr const char* LeftFilesText =
    "Úprava byla dokončena, jen tyto soubory se zatím nepodařilo smazat. Smaže je příští spuštění opravy:";
// A box lists at most this many files; a longer list would not fit on the screen.
constexpr size_t LeftFilesShown = 10;
constexpr const char* OutOfMemoryText = "Na opravu není dost paměti.";

// Whether a failure, or the failure nested in it, is a lack of memory.
bool OutOfMemory(const std::exception& error) {
  if (dynamic_cast<const rtl::EOutOfMemory*>(&error) || dynamic_cast<const std::bad_alloc*>(&error)) return true;
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    return OutOfMemory(cause);
  } catch (...) {
  }
  return false;
}

// The first line of the box for a folder the run refuses; the file or folder follows it.
std::string RefusalText(patch::TPreflightVerdict verdict, int64_t spaceNeeded) {
  switch (verdict) {
    case patch::TPreflightVerdict::NotTheGame:
      return Ansi("Tato složka neobsahuje hru, pro kterou je oprava určena:");
    case patch::TPreflightVerdict::OtherVersion:
      return Ansi("Soubor má jinou verzi, než oprava předpokládá:");
    case patch::TPreflightVerdict::NoSpace: {
      // Whole megabytes, rounded up, so the figure is never too small.
      const int64_t megabytes = (spaceNeeded + (1 << 20) - 1) >> 20;
      return Ansi("Na disku není dost místa: úprava potřebuje " + std::to_string(megabytes) +
                  " MB volného místa ve složce:");
    }
    case patch::TPreflightVerdict::Locked:
      return Ansi("Soubor je jen pro čtení nebo ho používá jiný program:");
    case patch::TPreflightVerdict::Run:
    case patch::TPreflightVerdict::AlreadyPatched:
      break;
  }
  return Ansi("Oprava nemůže začít:");
}

// The message of a failure as the exception box would show it.
std::string MessageOf(const std::exception& error) {
  auto* own = dynamic_cast<const rtl::Exception*>(&error);
  return ui::ExceptionBoxText(own ? own->Message : std::string(error.what()));
}

// An error box: the program's line (Windows-1250), then what it is about on a line of its own.
void ShowError(const std::string& text, const std::string& subject) {
  ui::MessageDlg(subject.empty() ? text : text + "\n" + subject, ui::mtError, {ui::mbOK}, 0);
}

void ShowInformation(const char* utf8) { ui::MessageDlg(Ansi(utf8), ui::mtInformation, {ui::mbOK}, 0); }

// The box after a run whose game is patched but which could not delete every
// backup or obsolete file: each such file with the reason, on a line of its own.
void ShowLeftFiles(const std::string& gameLocation, const std::vector<patch::TLeftFile>& left) {
  std::string text = Ansi(LeftFilesText);
  for (size_t i = 0; i < left.size() && i < LeftFilesShown; ++i)
    text += "\n" + gameLocation + left[i].Name + " (" +
            rtl::InOutErrorMessage(static_cast<int32_t>(left[i].Code)) + ")";
  if (left.size() > LeftFilesShown)
    text += "\n" + Ansi("… a další; nesmazaných souborů je celkem " + std::to_string(left.size()) + ".");
  ui::MessageDlg(text, ui::mtWarning, {ui::mbOK}, 0);
}

}  // namespace

TForm1::TForm1() {
  SetCaption("Cpt");
  SetPosition(ui::poScreenCenter);
  SetColor(ui::clBlack);
  SetClientWidth(211);
  SetClientHeight(181);

  auto makeImage = [this](int32_t left, int32_t top, int32_t width, int32_t height, bool visible) {
    ui::TImage* image = NewControl<ui::TImage>();
    image->SetBounds(left, top, width, height);
    image->SetAutoSize(true);
    image->SetVisible(visible);
    return image;
  };
  Image1 = makeImage(0, 0, 161, 49, true);
  InfoG = makeImage(120, 64, 33, 25, false);
  InstG = makeImage(120, 96, 33, 25, false);
  KonecG = makeImage(120, 128, 33, 25, false);

  InstT = NewButton(*this, "Inst", 16, 96, 0, [this](ui::TObject* sender) { InstTClick(sender); });
  KonecT = NewButton(*this, "Konec", 16, 128, 1, [this](ui::TObject* sender) { KonecTClick(sender); });
  InfoT = NewButton(*this, "Info", 16, 64, 2);

  Image1->OnMouseMove = [this](ui::TObject* sender, ui::TShiftState shift, int32_t x, int32_t y) {
    Image1MouseMove(sender, shift, x, y);
  };
  InstG->OnClick = [this](ui::TObject* sender) { InstTClick(sender); };
  KonecG->OnClick = [this](ui::TObject* sender) { KonecTClick(sender); };
  // The desktop's close shortcut leaves the program as the exit button does.
  OnCloseRequest = [this](ui::TObject* sender) { KonecTClick(sender); };

  FS.Compressed = true;
  FS.Encrypted = false;
  OnCreate = [this](ui::TObject* sender) { FormCreate(sender); };
}

void TForm1::FormCreate(ui::TObject*) {
  // Both streams are this handler's: whatever ends it, they are freed.
  struct TStreamsGuard {
    ~TStreamsGuard() {
      ExeFile.reset();
      EntryStream.reset();
    }
  } guard;

  ExeName = ui::Application.ExeName();
  EntryStream = std::make_unique<rtl::TMemoryStream>();
  ExeFile = std::make_unique<rtl::TFileStream>(ExeName, ExeOpenMode);
  // The script is decoded again from the file while the run reads it, so that
  // memory does not grow with its size; every other entry is small and kept.
  FS.LeftInFile = EntriesLeftInFile();
  try {
    // Header fields that cannot be read, or point past the file's end, are a damaged payload too.
    PayloadOffset = container::LocatePayload(*ExeFile);
    // The load begun at the program's start stands in for this one when it is of the same payload.
    const auto prefetch = std::move(Prefetch);
    if (!prefetch || !prefetch->TakeInto(FS, *ExeFile)) FS.LoadCollectionFile(*ExeFile);
    Check = patch::VerifiedCheckEntry(FS);
  } catch (const rtl::EOutOfMemory&) {
    ReportOutOfMemoryAndHalt();
  } catch (const std::bad_alloc&) {
    ReportOutOfMemoryAndHalt();
  } catch (const container::ECorruptFile&) {
    ReportCorruptAndHalt();
  } catch (const rtl::EStreamError&) {
    ReportCorruptAndHalt();
  }
  // The skin is read where the collection keeps it, not copied out.
  if (auto head = FS.OpenEntry("HEAD")) EntryStream = std::move(head);
  ExeFile.reset();
  ApplySkin();
}

void TForm1::ApplySkin() {
  // A record that ends early leaves every field it lacks at its design value.
  struct TApply : container::TSkinFields {
    TForm1& form;
    bool backgroundRead = false;
    std::optional<bool> graphic;
    explicit TApply(TForm1& f) : form(f) {}
    ui::TButton& Button(container::TSkinButton which) {
      return which == container::TSkinButton::Install ? *form.InstT
             : which == container::TSkinButton::Exit  ? *form.KonecT
                                                      : *form.InfoT;
    }
    void LocationMode(uint16_t mode) override { shell::LocationMode = mode; }
    void Caption(const std::string& text) override { form.SetCaption(text); }
    void Picture(container::TSkinPicture which, rtl::TStream& stream) override {
      using container::TSkinPicture;
      ui::TImage& image = which == TSkinPicture::Background  ? *form.Image1
                          : which == TSkinPicture::InfoGlyph ? *form.InfoG
                          : which == TSkinPicture::InstallGlyph ? *form.InstG
                                                                : *form.KonecG;
      image.LoadPicture(stream);
      if (which == TSkinPicture::Background) backgroundRead = true;
    }
    void Location(const std::string& text) override { GameLocation = text; }
    void HasInfo(bool value) override { HasInfoButton = value; }
    void Graphic(bool value) override { graphic = GraphicButtons = value; }
    void ButtonCaption(container::TSkinButton which, const std::string& text) override { Button(which).SetCaption(text); }
    void ButtonBound(container::TSkinButton which, int index, int32_t value) override {
      ui::TButton& button = Button(which);
      if (index == 0) button.SetLeft(value);
      if (index == 1) button.SetTop(value);
      if (index == 2) button.SetWidth(value);
      if (index == 3) button.SetHeight(value);
    }
    void Transparent(bool value) override { TransparentGlyphs = value; }
  } apply(*this);
  container::ReadSkinRecord(*EntryStream, apply);
  const bool backgroundRead = apply.backgroundRead;
  const std::optional<bool> graphic = apply.graphic;

  if (GraphicButtons) {
    // The glyphs keep their bitmaps' sizes; only the buttons' corners apply.
    InfoG->SetBounds(InfoT->Left(), InfoT->Top(), InfoG->Width(), InfoG->Height());
    InstG->SetBounds(InstT->Left(), InstT->Top(), InstG->Width(), InstG->Height());
    KonecG->SetBounds(KonecT->Left(), KonecT->Top(), KonecG->Width(), KonecG->Height());
    InfoG->SetTransparent(TransparentGlyphs);
    InstG->SetTransparent(TransparentGlyphs);
    KonecG->SetTransparent(TransparentGlyphs);
  }

  if (graphic) {
    if (GraphicButtons) {
      InfoT->Hide();
      InstT->Hide();
      KonecT->Hide();
    } else {
      InfoT->SetVisible(HasInfoButton);
    }
  }

  EntryStream.reset();
  if (backgroundRead) {
    SetWidth(Image1->Width() + 2 * ui::FrameBorder);
    SetHeight(Image1->Height() + 2 * ui::FrameBorder + ui::FrameTitle);
  }
}

void TForm1::ReportCorruptAndHalt() {
  ui::MessageDlg(Ansi("Soubor je poškozen."), ui::mtError, {ui::mbOK}, 0);
  ui::Halt(1);
}

void TForm1::ReportOutOfMemoryAndHalt() {
  ui::MessageDlg(Ansi(OutOfMemoryText), ui::mtError, {ui::mbOK}, 0);
  ui::Halt(2);
}

void TForm1::Image1MouseMove(ui::TObject*, ui::TShiftState, int32_t x, int32_t y) {
  if (!GraphicButtons) return;
  enum class THover { None, Info, Install, Exit } hover = THover::None;
  // Tested in this order, so Exit wins over Install and Install over Info.
  if (Hits(*InfoG, x, y)) hover = THover::Info;
  if (Hits(*InstG, x, y)) hover = THover::Install;
  if (Hits(*KonecG, x, y)) hover = THover::Exit;
  InfoG->SetVisible(hover == THover::Info && HasInfoButton);
  InstG->SetVisible(hover == THover::Install);
  KonecG->SetVisible(hover == THover::Exit);
}

void TForm1::KonecTClick(ui::TObject*) { ui::Application.Terminate(); }

void TForm1::InstTClick(ui::TObject*) {
  if (LocationMode != 0) {
    Form3->Edit1->SetText(GameLocation);
    GameLocation.clear();
    SetEnabled(false);
    Form3->Show();
    return;
  }

  // Key path before the last backslash, value name (at most 255 characters) after it.
  std::string valueName;
  const size_t backslash = GameLocation.rfind('\\');
  if (backslash == std::string::npos) {
    valueName = GameLocation.substr(0, 255);
    GameLocation.clear();
  } else {
    valueName = GameLocation.substr(backslash + 1, 255);
    GameLocation.resize(backslash);
  }
  {
    rtl::TRegIniFile registry;
    GameLocation = registry.ReadString(GameLocation, valueName, "");
  }
  if (GameLocation.empty()) {
    ui::MessageDlg(Ansi("Hra není správně nainstalována."), ui::mtWarning, {ui::mbOK}, 0);
    return;
  }
  ApplyPatch();
}

void TForm1::ApplyPatch() {
  SetEnabled(false);
  Form4->Show();
  const TRunEnd end = Check ? RunChecked() : RunPlain();
  EntryStream.reset();
  // Form1 takes input again before Form4 goes, so the keyboard passes to it.
  SetEnabled(true);
  Form4->Hide();
  ExitCode = end == TRunEnd::Patched || end == TRunEnd::AlreadyPatched ? 0 : 2;
  // A refused folder changed nothing: in dialog mode the player may name another one.
  if (end == TRunEnd::Refused && LocationMode != 0) return;
  InstT->SetEnabled(false);
  InstG->SetEnabled(false);
  if (ExitCode == 0) ui::Application.Terminate();
}

void TForm1::OpenScript() {
  // Read from the program's file as the run goes; a payload without a script runs an empty one.
  EntryStream = FS.OpenEntry("DATA");
  if (!EntryStream) EntryStream = std::make_unique<rtl::TMemoryStream>();
}

TForm1::TRunEnd TForm1::RunPlain() {
  try {
    OpenScript();
    TProgressWindow progress;
    patch::RunPatchScript(*EntryStream, GameLocation, progress);
  } catch (const std::exception& error) {
    // The engine has closed its streams; after the box the user may leave by the exit button.
    if (OutOfMemory(error))
      ShowError(Ansi(OutOfMemoryText), "");
    else
      ui::Application.ShowException(error);
    return TRunEnd::Failed;
  }
  return TRunEnd::Patched;
}

TForm1::TRunEnd TForm1::RunChecked() {
  const patch::TCheckEntry& check = *Check;
  // Looking at a large game takes a while: the window says where.
  Form4->StaticText1->SetCaption(GameLocation);
  Form4->Repaint();

  try {
    // A run whose clean-up alone was cut short left the game patched: the check says so.
    if (patch::RecoverInterruptedRun(GameLocation) == patch::Undone) ShowInformation(RecoveredText);
  } catch (const std::exception& error) {
    ShowError(Ansi(RecoveryFailedText), MessageOf(error));
    return TRunEnd::Failed;
  }

  // The files the look opens for writing stay open for the run, which takes
  // them instead of opening each again; whatever it leaves is closed here.
  const host::TParkedFilesCloser kept;
  patch::TPreflightResult preflight;
  try {
    preflight = patch::Preflight(check, GameLocation, true);
  } catch (const std::exception& error) {
    ShowError(Ansi(CheckFailedText), MessageOf(error));
    return TRunEnd::Refused;
  }
  if (preflight.Verdict == patch::TPreflightVerdict::AlreadyPatched) {
    ShowInformation(AlreadyPatchedText);
    return TRunEnd::AlreadyPatched;
  }
  if (preflight.Verdict != patch::TPreflightVerdict::Run) {
    ShowError(RefusalText(preflight.Verdict, check.SpaceNeeded), preflight.Subject);
    return TRunEnd::Refused;
  }

  std::vector<patch::TLeftFile> left;
  try {
    OpenScript();
    TProgressWindow progress;
    left = patch::RunPatchScriptJournaled(*EntryStream, GameLocation, progress, check);
  } catch (const patch::ERunUndone& error) {
    ShowError(Ansi(UndoneText), OutOfMemory(error) ? Ansi(OutOfMemoryText) : MessageOf(error));
    return TRunEnd::Failed;
  } catch (const std::exception& error) {
    // The undo itself failed; the journal stays, and the next start finishes the undo.
    ShowError(Ansi(NotUndoneText), MessageOf(error));
    return TRunEnd::Failed;
  }
  if (left.empty())
    ShowInformation(DoneText);
  else
    ShowLeftFiles(GameLocation, left);
  return TRunEnd::Patched;
}

}  // namespace shell
