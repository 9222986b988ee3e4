/*
 * Draws a small bitmap skin and makes up two versions of a game from fixed seeds and texts, then
 * saves both as files. WriteDemoKit fills the skin structure first and writes afterwards, so a
 * location that cannot be converted is refused before the first file appears. The button places
 * are shared by the background, the glyphs and the skin record, which keeps the three aligned.
 * Equal options give equal bytes, as nothing depends on time or chance.
 */
#include "pack/DemoKit.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "pack/BitmapWriter.h"
#include "pack/BuildError.h"
#include "pack/SkinWriter.h"
#include "pack/Win1250Text.h"

namespace pack {
namespace {

namespace fs = std::filesystem;

constexpr int32_t BackgroundWidth = 640;
constexpr int32_t BackgroundHeight = 320;
constexpr int32_t GlyphWidth = 140;
constexpr int32_t GlyphHeight = 40;
// The glyphs' corners, left out when they are drawn.
constexpr uint32_t KeyColour = 0xFF00FF;

// Left and Top are pixels in the background and Colour is the face of the bright glyph; the dim
// copy in the background uses its own colours.
struct TButtonPlace {
  const char* Label;
  int32_t Left, Top;
  uint32_t Colour;
};
const TButtonPlace InstallPlace{"Instalovat", 60, 240, 0x2E8B57};
const TButtonPlace ExitPlace{"Konec", 440, 240, 0xB22222};
const TButtonPlace InfoPlace{"Info", 250, 240, 0x4169E1};

std::string Win1250(const std::string& utf8) { return Win1250Text(utf8, "'" + utf8 + "'"); }

fs::path Utf8Path(const std::string& utf8) {
  // Going through char8_t makes the path read the bytes as UTF-8; on Windows a plain std::string
  // would be taken in the system's code page.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Deterministic bytes that do not compress to nothing, like a game's code.
std::vector<uint8_t> Noise(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  // The shifts below keep a zero state at zero, so the added 1 lets seed 0 work as well.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    // Runs of repeated structure every few hundred bytes, as in real code.
    out[i] = (i % 512) < 64 ? uint8_t(i % 7) : uint8_t(x);
  }
  return out;
}

void DrawButton(TCanvas& canvas, int32_t left, int32_t top, const char* label, uint32_t face, uint32_t ink) {
  canvas.FillRect(left, top, GlyphWidth, GlyphHeight, face);
  canvas.FrameRect(left, top, GlyphWidth, GlyphHeight, ink, 2);
  const int32_t scale = 2;
  // Half of the space left over goes before the text, which centres it both ways.
  canvas.DrawText(left + (GlyphWidth - TCanvas::TextWidth(label, scale)) / 2,
                  top + (GlyphHeight - TCanvas::TextHeight(scale)) / 2, label, ink, scale);
}

std::vector<uint8_t> Background(bool info) {
  TCanvas canvas(BackgroundWidth, BackgroundHeight);
  canvas.VerticalGradient(0x10204A, 0x1E7A78);
  const std::string title = "zaplata demo";
  canvas.DrawText((BackgroundWidth - TCanvas::TextWidth(title, 5)) / 2, 50, title, 0xFFFFFF, 5);
  const std::string subtitle = "patch installer sample";
  canvas.DrawText((BackgroundWidth - TCanvas::TextWidth(subtitle, 2)) / 2, 110, subtitle, 0xC8E6F0, 2);
  canvas.FillRect(40, 150, BackgroundWidth - 80, 2, 0xC8E6F0);
  // Dim places of the buttons; the bright glyphs cover them while the pointer is there.
  for (const TButtonPlace* place : {&InstallPlace, &ExitPlace, &InfoPlace}) {
    // The place stays empty, since the skin record then has no Info button.
    if (place == &InfoPlace && !info) continue;
    DrawButton(canvas, place->Left, place->Top, place->Label, 0x303848, 0x8890A0);
  }
  return BitmapFile(canvas);
}

std::vector<uint8_t> Glyph(const TButtonPlace& place) {
  TCanvas canvas(GlyphWidth, GlyphHeight);
  DrawButton(canvas, 0, 0, place.Label, place.Colour, 0xFFFFFF);
  // Cut corners in the key colour; the bottom-left pixel makes it the transparent one.
  for (int32_t i = 0; i < 4; ++i)
    for (int32_t j = 0; j < 4 - i; ++j) {
      // Each corner loses a staircase of 4, 3, 2 and 1 pixels, ten in all, mirrored from the
      // top-left one.
      canvas.SetPixel(i, j, KeyColour);
      canvas.SetPixel(GlyphWidth - 1 - i, j, KeyColour);
      canvas.SetPixel(i, GlyphHeight - 1 - j, KeyColour);
      canvas.SetPixel(GlyphWidth - 1 - i, GlyphHeight - 1 - j, KeyColour);
    }
  return BitmapFile(canvas);
}

struct TGameFile {
  const char* Path;  // UTF-8, '/' between directories
  std::vector<uint8_t> Old, New;  // empty Old: the file is new
};

std::vector<TGameFile> Game() {
  std::vector<uint8_t> exeOld = Noise(131072, 1);
  std::vector<uint8_t> exeNew = exeOld;
  const std::vector<uint8_t> fix = Noise(3000, 2);
  // 3000 bytes are replaced in place at 70000 and 18928 appended below, so hra.exe grows from
  // 131072 to 150000 bytes while its other old bytes keep their offsets.
  std::copy(fix.begin(), fix.end(), exeNew.begin() + 70000);
  const std::vector<uint8_t> tail = Noise(18928, 3);
  exeNew.insert(exeNew.end(), tail.begin(), tail.end());
  const std::vector<uint8_t> map = Noise(40000, 4);
  const std::vector<uint8_t> save = Noise(2000, 5);
  // The list mixes the cases a patch meets: changed files, unchanged ones, and one present only in
  // the new version. Some paths hold spaces and accented letters.
  return {
      {"hra.exe", exeOld, exeNew},
      {"readme.txt", Bytes(Win1250("Ukázková hra, verze 1.0.\r\n")),
       Bytes(Win1250("Ukázková hra, verze 1.1.\r\nOpraveno: padání při ukládání.\r\n"))},
      {"data/texty.txt", Bytes(Win1250("Vítejte ve hře!\r\nStiskněte mezerník.\r\nŽluťoučký kůň úpěl ďábelské ódy.\r\n")),
       Bytes(Win1250("Vítejte ve hře!\r\nStiskněte Enter.\r\n"))},
      {"data/mapa.dat", map, map},
      {"data/nová mapa.dat", {}, Noise(12345, 6)},
      {"Uložené hry/pozice1.sav", save, save},
  };
}

void Save(const std::string& utf8Path, const std::vector<uint8_t>& bytes) {
  const fs::path path = Utf8Path(utf8Path);
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open or write leaves the stream failed, so this one test after the flush covers those
  // too.
  if (!out.flush()) throw EBuildError("cannot write " + utf8Path);
}

void WriteTree(const std::string& root, const std::vector<TGameFile>& files, bool newVersion) {
  for (const auto& file : files) {
    // A new file has no place in the old tree; saving it would leave an empty file there.
    if (!newVersion && file.Old.empty()) continue;
    Save(root + "/" + file.Path, newVersion ? file.New : file.Old);
  }
}

}  // namespace

void WriteDemoKit(const std::string& dir, const TDemoKitOptions& options) {
  TSkin skin;
  skin.LocationMode = options.Registry ? 0 : 1;
  skin.Caption = Win1250("Záplata – ukázka");
  skin.Background = Background(options.Info);
  skin.GameLocation = Win1250(options.Location);
  skin.HasInfoButton = options.Info ? 1 : 0;
  skin.GraphicButtons = options.TextButtons ? 0 : 1;
  // In Windows captions & marks the access key; the labels drawn on the glyphs go without it.
  skin.Install = {Win1250("I&nstalovat"), InstallPlace.Left, InstallPlace.Top, GlyphWidth, GlyphHeight};
  skin.Exit = {Win1250("&Konec"), ExitPlace.Left, ExitPlace.Top, GlyphWidth, GlyphHeight};
  skin.Info = {Win1250("In&fo"), InfoPlace.Left, InfoPlace.Top, GlyphWidth, GlyphHeight};
  skin.InstallGlyph = Glyph(InstallPlace);
  skin.ExitGlyph = Glyph(ExitPlace);
  if (options.Info) skin.InfoGlyph = Glyph(InfoPlace);
  skin.TransparentGlyphs = 1;

  Save(dir + "/HEAD", SkinRecord(skin));
  Save(dir + "/skin/background.bmp", skin.Background);
  Save(dir + "/skin/install.bmp", skin.InstallGlyph);
  Save(dir + "/skin/exit.bmp", skin.ExitGlyph);
  if (options.Info) Save(dir + "/skin/info.bmp", skin.InfoGlyph);
  // Both trees come from one list, so a file with equal Old and New is byte for byte the same in
  // each.
  const std::vector<TGameFile> game = Game();
  WriteTree(dir + "/old", game, false);
  WriteTree(dir + "/new", game, true);
}

}  // namespace pack
