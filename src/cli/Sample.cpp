// zaplata-pack sample: writes the demo kit (pack/DemoKit) into a directory:
// a drawn skin (background, glyphs, the skin record) and an old and a new
// version of a small game, for trying out and testing the installer.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "pack/DemoKit.h"

namespace cli {

namespace {

// Declared ahead of its body because the Sample table below stores a pointer to it.
std::function<int()> DefineSample(CLI::App& app);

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
    DefineSample};
// Constructed during static initialization, after Sample, since objects in one source file are
// initialized in the order they are defined. Keep it below Sample.
const TCommandRegistration SampleRegistration(Sample);

// Runs before the command line is parsed: it only binds options to variables and returns the
// action to run later, so option values may be read only inside the returned function.
std::function<int()> DefineSample(CLI::App& app) {
  struct TSampleArgs {
    std::string Dir, Registry, Location;
    pack::TDemoKitOptions Options;
  };
  // Shared ownership keeps the bound variables alive after this function returns; the parser
  // writes into them and the returned function reads them.
  auto a = std::make_shared<TSampleArgs>();
  app.add_option("DIR", a->Dir)->required();
  CLI::Option* registry = app.add_option("--registry", a->Registry, "read the game directory from this value");
  CLI::Option* location = app.add_option("--location", a->Location, "suggest this game directory");
  // Both options end up in the single Location field, so the parser rejects a command line that
  // gives the two together.
  registry->excludes(location);
  app.add_flag("--text-buttons", a->Options.TextButtons, "push buttons instead of glyphs");
  app.add_flag("--info", a->Options.Info, "an Info button");
  return [a, registry, location] {
    pack::TDemoKitOptions options = a->Options;
    // Registry tells how Location is to be read: as a registry value when true, as a directory
    // when false. For example, --registry Software\Hra\Dir sets it to true with that text as
    // Location, while --location D:\Hra leaves it false. With neither option, Location keeps the
    // default from TDemoKitOptions.
    options.Registry = registry->count() > 0;
    if (options.Registry) options.Location = a->Registry;
    if (location->count() > 0) options.Location = a->Location;
    pack::WriteDemoKit(a->Dir, options);
    return ExitOk;
  };
}

}  // namespace

}  // namespace cli
