// zaplata-pack sample: writes the demo kit (pack/DemoKit) into a directory:
// a drawn skin (background, glyphs, the skin record) and an old and a new
// version of a small game, for trying out and testing the installer.
#include <string>
#include <vector>

#include "cli/Command.h"
#include "pack/DemoKit.h"

namespace cli {

namespace {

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

int RunSample(const std::vector<std::string>& args) {
  std::string dir;
  pack::TDemoKitOptions options;
  bool haveRegistry = false, haveLocation = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--registry" || a == "--location") {
      if (i + 1 == args.size()) return UsageError(Sample, a + " needs a value");
      options.Location = args[++i];
      (a == "--registry" ? haveRegistry : haveLocation) = true;
    } else if (a == "--text-buttons") {
      options.TextButtons = true;
    } else if (a == "--info") {
      options.Info = true;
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
  options.Registry = haveRegistry;
  pack::WriteDemoKit(dir, options);
  return ExitOk;
}

}  // namespace

}  // namespace cli
