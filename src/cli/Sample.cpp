// zaplata-pack sample: a demo kit made entirely by the project's own writers:
// a drawn skin (background, glyphs, the skin record) and an old and a new
// version of a small game, for trying out and testing the installer.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/PayloadFile.h"
#include "pack/BitmapWriter.h"
#include "pack/SkinWriter.h"
#include "pack/Win1250Text.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

int RunSample(const std::vector<std::string>& args);

const TCommand Sample{
    "sample",
    "zaplata-pack sample DIR [--registry LOCATION | --location DIR] [--text-buttons] [--info]\n"
    "  Writes a demo kit into DIR (created when missing):\n"
    "    DIR/HEAD                  the skin record, ready to be the entry \"HEAD\"\n"
    "    DIR/skin/background.bmp   640 x 320, 24 bits: the main window's background\n"
    "    DIR/skin/install.bmp      140 x 40 Install glyph, shown at 60,240 on hover\n"
    "    DIR/skin/exit.bmp         140 x 40 Exit glyph, shown at 440,240 on hover\n"
    "    DIR/skin/info.bmp         Info glyph at 250,240 (only with --info)\n"
    "    DIR/old/                  the game before the patch\n"
    "    DIR/new/                  the game after the patch\n"
    "  The game: hra.exe (binary, grows and changes in the middle), readme.txt and\n"
    "  data/texty.txt (Windows-1250 text, changed), data/mapa.dat (unchanged),\n"
    "  data/nová mapa.dat (new), Uložené hry/pozice1.sav (unchanged).\n"
    "  The skin: caption \"Záplata – ukázka\", buttons \"I&nstalovat\" at 60,240 and\n"
    "  \"&Konec\" at 440,240 (140 x 40), graphic buttons with transparent corners.\n"
    "  By default it asks for the game directory, suggesting C:\\Hry\\Ukázka;\n"
    "  --location DIR suggests DIR instead, --registry LOCATION reads the directory\n"
    "  from the value LOCATION (key path\\value name under HKEY_LOCAL_MACHINE).\n"
    "  --text-buttons uses push buttons instead of glyphs; --info adds an Info button\n"
    "  at 250,240. LOCATION and DIR are UTF-8 and must have a Windows-1250 form.",
    "write a demo skin and game for trying the installer",
    RunSample};
const TCommandRegistration SampleRegistration(Sample);

constexpr int32_t BackgroundWidth = 640;
constexpr int32_t BackgroundHeight = 320;
constexpr int32_t GlyphWidth = 140;
constexpr int32_t GlyphHeight = 40;
// The glyphs' corners, left out when they are drawn.
constexpr uint32_t KeyColour = 0xFF00FF;

struct TButtonPlace {
  const char* Label;
  int32_t Left, Top;
  uint32_t Colour;
};
const TButtonPlace InstallPlace{"Instalovat", 60, 240, 0x2E8B57};
const TButtonPlace ExitPlace{"Konec", 440, 240, 0xB22222};
const TButtonPlace InfoPlace{"Info", 250, 240, 0x4169E1};

std::string Win1250(const std::string& utf8) { return pack::Win1250Text(utf8, "'" + utf8 + "'"); }

fs::path Utf8Path(const std::string& utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Deterministic bytes that do not compress to nothing, like a game's code.
std::vector<uint8_t> Noise(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    // Runs of repeated structure every few hundred bytes, as in real code.
    out[i] = (i % 512) < 64 ? uint8_t(i % 7) : uint8_t(x);
  }
  return out;
}

void DrawButton(pack::TCanvas& canvas, int32_t left, int32_t top, const char* label, uint32_t face, uint32_t ink) {
  canvas.FillRect(left, top, GlyphWidth, GlyphHeight, face);
  canvas.FrameRect(left, top, GlyphWidth, GlyphHeight, ink, 2);
  const int32_t scale = 2;
  canvas.DrawText(left + (GlyphWidth - pack::TCanvas::TextWidth(label, scale)) / 2,
                  top + (GlyphHeight - pack::TCanvas::TextHeight(scale)) / 2, label, ink, scale);
}

std::vector<uint8_t> Background(bool info) {
  pack::TCanvas canvas(BackgroundWidth, BackgroundHeight);
  canvas.VerticalGradient(0x10204A, 0x1E7A78);
  const std::string title = "zaplata demo";
  canvas.DrawText((BackgroundWidth - pack::TCanvas::TextWidth(title, 5)) / 2, 50, title, 0xFFFFFF, 5);
  const std::string subtitle = "patch installer sample";
  canvas.DrawText((BackgroundWidth - pack::TCanvas::TextWidth(subtitle, 2)) / 2, 110, subtitle, 0xC8E6F0, 2);
  canvas.FillRect(40, 150, BackgroundWidth - 80, 2, 0xC8E6F0);
  // Dim places of the buttons; the bright glyphs cover them while the pointer is there.
  for (const TButtonPlace* place : {&InstallPlace, &ExitPlace, &InfoPlace}) {
    if (place == &InfoPlace && !info) continue;
    DrawButton(canvas, place->Left, place->Top, place->Label, 0x303848, 0x8890A0);
  }
  return pack::BitmapFile(canvas);
}

std::vector<uint8_t> Glyph(const TButtonPlace& place) {
  pack::TCanvas canvas(GlyphWidth, GlyphHeight);
  DrawButton(canvas, 0, 0, place.Label, place.Colour, 0xFFFFFF);
  // Cut corners in the key colour; the bottom-left pixel makes it the transparent one.
  for (int32_t i = 0; i < 4; ++i)
    for (int32_t j = 0; j < 4 - i; ++j) {
      canvas.SetPixel(i, j, KeyColour);
      canvas.SetPixel(GlyphWidth - 1 - i, j, KeyColour);
      canvas.SetPixel(i, GlyphHeight - 1 - j, KeyColour);
      canvas.SetPixel(GlyphWidth - 1 - i, GlyphHeight - 1 - j, KeyColour);
    }
  return pack::BitmapFile(canvas);
}

struct TGameFile {
  const char* Path;  // UTF-8, '/' between directories
  std::vector<uint8_t> Old, New;  // empty Old: the file is new
};

std::vector<TGameFile> Game() {
  std::vector<uint8_t> exeOld = Noise(131072, 1);
  std::vector<uint8_t> exeNew = exeOld;
  const std::vector<uint8_t> fix = Noise(3000, 2);
  std::copy(fix.begin(), fix.end(), exeNew.begin() + 70000);
  const std::vector<uint8_t> tail = Noise(18928, 3);
  exeNew.insert(exeNew.end(), tail.begin(), tail.end());
  const std::vector<uint8_t> map = Noise(40000, 4);
  const std::vector<uint8_t> save = Noise(2000, 5);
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
  fs::create_directories(Utf8Path(utf8Path).parent_path());
  WriteWholeFile(utf8Path, bytes.data(), int64_t(bytes.size()));
}

void WriteTree(const std::string& root, const std::vector<TGameFile>& files, bool newVersion) {
  for (const auto& file : files) {
    if (!newVersion && file.Old.empty()) continue;
    Save(root + "/" + file.Path, newVersion ? file.New : file.Old);
  }
}

int RunSample(const std::vector<std::string>& args) {
  std::string dir, registry, location = "C:\\Hry\\Ukázka";
  bool textButtons = false, info = false, haveRegistry = false, haveLocation = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--registry" || a == "--location") {
      if (i + 1 == args.size()) return UsageError(Sample, a + " needs a value");
      (a == "--registry" ? registry : location) = args[++i];
      (a == "--registry" ? haveRegistry : haveLocation) = true;
    } else if (a == "--text-buttons") {
      textButtons = true;
    } else if (a == "--info") {
      info = true;
    } else if (!a.empty() && a[0] == '-') {
      return UsageError(Sample, "unknown option " + a);
    } else if (dir.empty()) {
      dir = a;
    } else {
      return UsageError(Sample, "expected one DIR");
    }
  }
  if (dir.empty()) return UsageError(Sample, "expected DIR");
  if (haveRegistry && haveLocation) return UsageError(Sample, "--registry and --location exclude each other");

  pack::TSkin skin;
  skin.LocationMode = haveRegistry ? 0 : 1;
  skin.Caption = Win1250("Záplata – ukázka");
  skin.Background = Background(info);
  skin.GameLocation = Win1250(haveRegistry ? registry : location);
  skin.HasInfoButton = info ? 1 : 0;
  skin.GraphicButtons = textButtons ? 0 : 1;
  skin.Install = {Win1250("I&nstalovat"), InstallPlace.Left, InstallPlace.Top, GlyphWidth, GlyphHeight};
  skin.Exit = {Win1250("&Konec"), ExitPlace.Left, ExitPlace.Top, GlyphWidth, GlyphHeight};
  skin.Info = {Win1250("In&fo"), InfoPlace.Left, InfoPlace.Top, GlyphWidth, GlyphHeight};
  skin.InstallGlyph = Glyph(InstallPlace);
  skin.ExitGlyph = Glyph(ExitPlace);
  if (info) skin.InfoGlyph = Glyph(InfoPlace);
  skin.TransparentGlyphs = 1;

  Save(dir + "/HEAD", pack::SkinRecord(skin));
  Save(dir + "/skin/background.bmp", skin.Background);
  Save(dir + "/skin/install.bmp", skin.InstallGlyph);
  Save(dir + "/skin/exit.bmp", skin.ExitGlyph);
  if (info) Save(dir + "/skin/info.bmp", skin.InfoGlyph);
  const std::vector<TGameFile> game = Game();
  WriteTree(dir + "/old", game, false);
  WriteTree(dir + "/new", game, true);
  return ExitOk;
}

}  // namespace

}  // namespace cli
