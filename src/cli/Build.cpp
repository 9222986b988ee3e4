// zaplata-pack build: an installer from a manifest (assembled by
// pack/InstallerAssembly); finds the installer program and reports what went in.
#include <CLI/CLI.hpp>

#include <cinttypes>
#include <memory>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/KeyOption.h"
#include "cli/PayloadFile.h"
#include "cli/ScriptReport.h"
#include "host/FileSystem.h"
#include "pack/BuildBreakdown.h"
#include "pack/InstallerAssembly.h"
#include "pack/Manifest.h"
#include "pack/ScriptBuilder.h"
#include "pack/Win1250Text.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

std::function<int()> Define(CLI::App& app);

const TCommand BuildCommand{
    "build",
    "zaplata-pack build MANIFEST -o OUT.exe [--stub PATH] [-q | -v]\n"
    "  Makes an installer from the manifest (TOML): the skin record \"HEAD\" from\n"
    "  its [window], [location], [install], [exit] and [info] tables, the patch\n"
    "  script \"DATA\" from [patch] (the old and new game directories compared, or\n"
    "  a script written by 'zaplata-pack diff'), in a container compressed unless\n"
    "  compress = false and enciphered when a key is given, after the installer\n"
    "  program. Paths in the manifest are taken from the manifest's directory.\n"
    "  The script is proved first: run with the installer's engine on a scratch\n"
    "  copy of the old directory (under TMPDIR), it must give the new one exactly,\n"
    "  or nothing is written. The payload then carries the check entry \"CHECK\":\n"
    "  the digest of every entry, each file's state before and after, the files\n"
    "  only the old version has (deleted when delete_removed = true) and the\n"
    "  space a run needs; the installer checks itself and the game with it.\n"
    "  --stub PATH   the installer program; by default zaplata.exe beside\n"
    "                zaplata-pack, then ../share/zaplata/zaplata.exe from it (an\n"
    "                installed tool), then build/win32/zaplata.exe of zaplata-pack's\n"
    "                build tree, then build/win32/zaplata.exe of the current directory\n"
    "  -o OUT.exe    the installer to write\n"
    "  -q, --quiet   print only warnings, not what the installer holds\n"
    "  -v, --verbose also say where the installer program was found, and how long\n"
    "                the script, its proof and the compressing took",
    "make an installer from a manifest",
    Define};

const TCommandRegistration Register(BuildCommand);

// Going through u8string makes the path take the bytes as UTF-8 on every platform; from a plain
// std::string, Windows would read them in the ANSI code page and miss names with accents.
fs::path PathArg(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// The way back, for messages and for functions that take names as strings. In C++20 u8string holds
// char8_t, which does not convert to std::string, hence the copy by iterators.
std::string Utf8(const fs::path& path) {
  const auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

struct TStubPlace {
  fs::path Path;
  const char* Why;
};

// The places a stub is looked for when --stub is not given, in order: an
// installed tool's own (beside it, then under ../share/zaplata), then the
// build tree's.
std::vector<TStubPlace> DefaultStubs() {
  std::vector<TStubPlace> places;
  const std::string self = pack::Utf8Text(host::ModuleFileName());
  if (!self.empty()) {
    // For a tool at /opt/z/bin/zaplata-pack the places are /opt/z/bin/zaplata.exe,
    // /opt/z/share/zaplata/zaplata.exe and /opt/z/win32/zaplata.exe. The last fits a build tree,
    // where the tool's own directory and win32 lie side by side.
    const fs::path dir = PathArg(self).parent_path();
    places.push_back({dir / "zaplata.exe", "beside zaplata-pack"});
    places.push_back({(dir.parent_path() / "share" / "zaplata" / "zaplata.exe").lexically_normal(),
                      "in the installed share/zaplata"});
    places.push_back({(dir.parent_path() / "win32" / "zaplata.exe").lexically_normal(), "in zaplata-pack's build tree"});
  }
  // Relative, so it depends on where the tool is started; it is the one place left when the tool's
  // own path is unknown.
  places.push_back({fs::path("build") / "win32" / "zaplata.exe", "in the current directory's build tree"});
  return places;
}

// Gives the path of the installer program, or throws with the places tried. A path given with
// --stub is returned unexamined, so a wrong one shows only when Run reads the file, and the
// default places are not tried in its stead.
std::string FindStub(const std::string& given, bool haveGiven) {
  const bool verbose = Verbosity() == TVerbosity::Verbose;
  if (haveGiven) {
    if (verbose) std::printf("installer program: %s (given with --stub)\n", given.c_str());
    return given;
  }
  std::string tried;
  for (const auto& place : DefaultStubs()) {
    std::error_code ec;
    // With the error code passed in, a place that cannot be looked at counts as not found and the
    // search goes on; the overload without it would throw.
    if (fs::is_regular_file(place.Path, ec)) {
      if (verbose) std::printf("installer program: %s (%s)\n", Utf8(place.Path).c_str(), place.Why);
      return Utf8(place.Path);
    }
    tried += "\n  " + Utf8(place.Path);
  }
  throw rtl::Exception("no installer program found; build it (cmake --preset win32 && cmake --build --preset win32) "
                       "or give --stub PATH. Looked for:" + tried);
}

// A share with one decimal: 1500 of 6000 gives "25.0%". A whole of zero or less gives a dash,
// which also avoids dividing by zero.
std::string Percent(int64_t part, int64_t whole) {
  if (whole <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

struct TBuildArgs {
  std::string Manifest, Out, Stub;
  // Owned by the CLI::App. Its count tells a --stub that was given from one left out, which the
  // text alone could not do when it is empty.
  CLI::Option* StubOption = nullptr;
};

int Run(const TBuildArgs& a) {
  const std::vector<std::string> args{a.Manifest};
  const std::string& out = a.Out;
  const std::string& stubArg = a.Stub;
  const bool haveStub = a.StubOption->count() > 0;
  const bool quiet = Verbosity() == TVerbosity::Quiet;
  if (out.empty()) return UsageError(BuildCommand, "-o OUT.exe is needed");

  // The manifest and the installer program are settled first, so that an error in either ends the
  // run before the costly comparing and proving.
  const pack::TManifest manifest = pack::LoadManifest(PathArg(args[0]));
  const std::string stubPath = FindStub(stubArg, haveStub);
  std::vector<uint8_t> stub;
  {
    rtl::TMemoryStream read;
    ReadWholeFile(stubPath, read);
    stub.assign(read.Memory(), read.Memory() + read.Size());
  }
  pack::TInstallerAssembly made;
  {
    // The installer goes to its file as it is made: a payload that carries a
    // big file is not held in memory beside the script it is made from.
    TProgressLine progress;
    // AssembleInstaller calls back with a function that writes the installer to a stream, and
    // WriteFileThrough runs it on OUT. The two functions in braces feed the progress line, one for
    // the comparing and one for status texts.
    made = pack::AssembleInstaller(
        manifest, stubPath, stub, [&](const std::function<void(rtl::TStream&)>& write) { WriteFileThrough(out, write); },
        {ComparingProgress(progress), [&](const std::string& s) { progress.Status(s); }});
  }

  // Without a value the script came ready from the manifest's ScriptFile, and the lines that need
  // its statistics are left out.
  const std::optional<pack::TScriptSummary>& summary = made.Summary;
  const patch::TCheckEntry& check = made.Check;
  if (quiet) {
    if (summary) PrintScriptWarnings(*summary, stderr);
    return ExitOk;
  }
  std::printf("%s: %" PRId64 " bytes (installer program %s, %" PRId64 " bytes)\n", out.c_str(), made.StubSize + made.PayloadSize,
              stubPath.c_str(), made.StubSize);
  if (summary) PrintScriptSummary(*summary, stdout);
  else std::printf("  script: %" PRId64 " bytes from %s\n", made.ScriptSize, Utf8(manifest.ScriptFile).c_str());
  std::printf("  skin record: %" PRId64 " bytes\n", made.SkinSize);
  std::printf("  check entry: %" PRId64 " bytes: %zu files checked, %zu unchanged ones to recognise the game by, %zu only in "
              "the old version (%s), %" PRId64 " bytes of free space needed\n",
              made.CheckSize, check.Files.size(), check.Unchanged.size(), check.Removed.size(),
              check.DeleteRemoved ? "deleted after a successful run" : "kept", check.SpaceNeeded);
  const int64_t payload = made.PayloadSize;
  // The share is taken of script and skin before packing: a payload of 2000000 bytes from 8000000
  // shows 25.0%. It can pass 100% when nothing is compressed, since the payload carries the check
  // entry too.
  std::printf("  payload: %" PRId64 " bytes (%s%s), %s of script and skin", payload,
              made.Compressed ? "compressed" : "not compressed", made.Enciphered ? ", enciphered" : "",
              Percent(payload, made.ScriptSize + made.SkinSize).c_str());
  if (summary && summary->NewTreeBytes > 0)
    std::printf(", %s of the new version's %" PRId64 " bytes", Percent(payload, summary->NewTreeBytes).c_str(),
                summary->NewTreeBytes);
  std::printf("\n");
  if (summary) std::printf("breakdown: %s\n", pack::BreakdownLine(pack::Breakdown(*summary, payload)).c_str());
  if (Verbosity() == TVerbosity::Verbose)
    std::printf("times: script %.2f s, proof %.2f s, then %.2f s to finish the payload, all %.2f s\n",
                made.ScriptSeconds, made.ProofSeconds, made.AfterProofSeconds, made.TotalSeconds);
  if (summary) PrintScriptWarnings(*summary, stderr);
  for (const auto& file : made.DeletedAfterRun)
    std::printf("  '%s' is only in the old tree; the installer deletes it once the run has succeeded\n", file.c_str());
  if (made.Enciphered)
    std::fprintf(stderr,
                 "warning: the payload is enciphered; an installer program that is not given this key reports it "
                 "as damaged (\"Soubor je poškozen.\")\n");
  return ExitOk;
}

std::function<int()> Define(CLI::App& app) {
  // CLI11 fills the fields by reference during the parse, after Define has returned; the shared
  // pointer held by the returned function keeps them alive until Run has read them.
  auto a = std::make_shared<TBuildArgs>();
  app.add_option("MANIFEST", a->Manifest)->required();
  // Not marked required, because Run refuses an empty name itself, with the command's usage text.
  app.add_option("-o", a->Out, "the installer to write");
  a->StubOption = app.add_option("--stub", a->Stub, "the installer program");
  return [a] { return Run(*a); };
}

}  // namespace
}  // namespace cli
