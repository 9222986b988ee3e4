// The skin record (the entry "HEAD") read by the installer's start-up under
// the headless widget layer: an installer file with the fuzzed record is
// written to a scratch directory and started, then the pointer is moved over
// the corners of every glyph and the window is drawn. The window must carry
// what a plain reading of the record gives, field by field up to the first
// bitmap the loader refuses; a skin record can never make the payload
// damaged, and no glyph may show in text mode.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/MemoryRegistry.h"
#include "image/Bitmap.h"
#include "pack/ContainerWriter.h"
#include "pack/ScriptWriter.h"
#include "rtl/LittleEndian.h"
#include "shell/DirectoryChooser.h"
#include "shell/MainWindow.h"
#include "shell/PathEntry.h"
#include "shell/Program.h"
#include "shell/ProgressWindow.h"
#include "ui/headless/Headless.h"
#include "FuzzSupport.h"
#include "unit/PeImage.h"

namespace fs = std::filesystem;

namespace {

// An executable image whose headers put the payload at 0x400.
std::string Image() { return testing_support::StartUpImage(); }

std::string IdleScript() {
  rtl::TMemoryStream script;
  pack::TScriptWriter writer(script);
  writer.Other(-3);
  writer.Finish();
  return fuzz::Contents(script);
}

const std::string& ExePath() {
  static const fuzz::TScratchDirectory scratch("zaplata-fuzz-skin");
  static const std::string path = (scratch.Path / "setup.exe").string();
  return path;
}

void ResetShell() {
  ui::headless::Reset();
  shell::ResetProgramState();
}

struct TButtonState {
  std::string Caption;
  int32_t Left, Top, Width, Height;
};

// What the window must show after the start-up, read from the record in the
// order the skin is applied; fields the record cannot deliver keep their
// design values, and a refused bitmap ends the reading where it stands.
struct TExpectedSkin {
  bool Skip = false;  // a picture too large to fuzz efficiently
  uint16_t LocationMode = 0;
  std::string Caption = "Cpt";
  std::string GameLocation;
  bool HasInfo = false, Graphic = false, Transparent = false;
  TButtonState Install{"Inst", 16, 96, 75, 25}, Exit{"Konec", 16, 128, 75, 25}, Info{"Info", 16, 64, 75, 25};
};

template <class T>
bool ReadInt(rtl::TMemoryStream& s, T& value) {
  unsigned char bytes[sizeof(T)];
  if (s.Read(bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes)) return false;
  uint32_t v = 0;
  for (size_t i = sizeof(T); i-- > 0;) v = v << 8 | bytes[i];
  value = static_cast<T>(v);
  return true;
}

bool ReadText(rtl::TMemoryStream& s, std::string& text) {
  uint16_t length;
  if (!ReadInt(s, length)) return false;
  std::string bytes(length, '\0');
  if (s.Read(bytes.data(), length) != length) return false;
  text = std::move(bytes);
  return true;
}

void ReadButton(rtl::TMemoryStream& s, TButtonState& button) {
  ReadText(s, button.Caption);
  int32_t value;
  if (ReadInt(s, value)) button.Left = value;
  if (ReadInt(s, value)) button.Top = value;
  if (ReadInt(s, value)) button.Width = std::max(value, 0);
  if (ReadInt(s, value)) button.Height = std::max(value, 0);
}

// Steps over a bitmap as the loader does; false when it refuses it.
bool SkipBitmap(rtl::TMemoryStream& s, TExpectedSkin& expected) {
  if (s.Position() >= s.Size()) return true;
  const int64_t at = s.Position();
  if (fuzz::DeclaredPixels(s.Memory() + at, static_cast<size_t>(s.Size() - at)) > fuzz::MaxFuzzedPixels)
    expected.Skip = true;
  if (expected.Skip) return false;
  try {
    ui::TBitmap bitmap;
    bitmap.LoadFromStream(s);
  } catch (const rtl::Exception&) {
    return false;
  }
  return true;
}

TExpectedSkin ReadSkin(const std::string& record) {
  TExpectedSkin e;
  rtl::TMemoryStream s;
  fuzz::Fill(s, record);
  ReadInt(s, e.LocationMode);
  ReadText(s, e.Caption);
  if (!SkipBitmap(s, e)) return e;
  ReadText(s, e.GameLocation);
  uint8_t flag;
  if (ReadInt(s, flag)) e.HasInfo = flag != 0;
  if (ReadInt(s, flag)) e.Graphic = flag != 0;
  ReadButton(s, e.Install);
  ReadButton(s, e.Exit);
  if (e.HasInfo) ReadButton(s, e.Info);
  if (!e.Graphic) return e;
  if (e.HasInfo && !SkipBitmap(s, e)) return e;
  if (!SkipBitmap(s, e) || !SkipBitmap(s, e)) return e;
  if (ReadInt(s, flag)) e.Transparent = flag != 0;
  return e;
}

bool Shows(const ui::TButton& button, const TButtonState& state) {
  return button.Caption() == state.Caption && button.Left() == state.Left && button.Top() == state.Top &&
         button.Width() == state.Width && button.Height() == state.Height;
}

int VisibleGlyphs() {
  return int(shell::Form1->InfoG->Visible()) + int(shell::Form1->InstG->Visible()) +
         int(shell::Form1->KonecG->Visible());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string head(reinterpret_cast<const char*>(data), size);
  const TExpectedSkin expected = ReadSkin(head);
  if (expected.Skip) return 0;
  rtl::TMemoryStream payload;
  pack::WriteContainer(payload, {{"DATA", IdleScript()}, {"HEAD", head}}, {});
  {
    std::ofstream exe(ExePath(), std::ios::binary | std::ios::trunc);
    const std::string bytes = Image() + fuzz::Contents(payload);
    exe.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  host::TMemoryRegistry registry;
  host::SetMachineRegistry(&registry);
  ui::headless::Reset(ExePath());
  ui::headless::SetDirectories({"C:\\"}, "C:\\");
  try {
    shell::RunInstaller();
  } catch (const ui::headless::EHalt&) {
    FUZZ_CHECK(!"a skin record ended the program as a damaged payload");
  }
  FUZZ_CHECK(shell::Form1 != nullptr && shell::EntryStream == nullptr);

  shell::TForm1& form = *shell::Form1;
  FUZZ_CHECK(shell::LocationMode == expected.LocationMode);
  FUZZ_CHECK(form.Caption() == expected.Caption);
  FUZZ_CHECK(shell::GameLocation == expected.GameLocation);
  FUZZ_CHECK(shell::HasInfoButton == expected.HasInfo && shell::GraphicButtons == expected.Graphic);
  FUZZ_CHECK(shell::TransparentGlyphs == expected.Transparent);
  FUZZ_CHECK(Shows(*form.InstT, expected.Install) && Shows(*form.KonecT, expected.Exit));
  FUZZ_CHECK(Shows(*form.InfoT, expected.Info));
  for (ui::TControl* glyph : {static_cast<ui::TControl*>(form.InfoG), static_cast<ui::TControl*>(form.InstG),
                              static_cast<ui::TControl*>(form.KonecG)}) {
    const int64_t left = glyph->Left(), top = glyph->Top();
    const int64_t right = left + glyph->Width(), bottom = top + glyph->Height();
    for (int64_t x : {left, right - 1, right})
      for (int64_t y : {top, bottom - 1, bottom}) {
        if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) continue;
        ui::headless::MovePointer(form, static_cast<int32_t>(x), static_cast<int32_t>(y));
        FUZZ_CHECK(VisibleGlyphs() <= 1);
        FUZZ_CHECK(shell::GraphicButtons || VisibleGlyphs() == 0);
      }
  }
  const ui::TFrame frame = ui::headless::Render(form);
  FUZZ_CHECK(frame.Pixels.size() == size_t(frame.Width()) * size_t(frame.Height()));

  host::SetMachineRegistry(nullptr);
  ResetShell();
  return 0;
}
