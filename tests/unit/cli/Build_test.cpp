#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "pack/BitmapWriter.h"
#include "pack/ScriptWriter.h"
#include "unit/PeImage.h"
#include "unit/TempDir.h"
#include "unit/cli/PackRunner.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunPack;
using testing_support::TTempDir;

// The range constructor takes the length from the vector, so zero bytes inside an image survive.
std::string Str(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Going through char8_t makes the path UTF-8 whatever the locale, which the accented names need.
// Parent directories are made first, because opening an ofstream does not create them. The stream
// is a temporary, so the file is closed when the statement ends.
void PutU8(const TTempDir& dir, const std::string& relative, const std::string& bytes) {
  const fs::path path = dir.Root / fs::path(std::u8string(relative.begin(), relative.end()));
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Returns a failure message instead of a bool: compared by EXPECT_EQ, it prints the missing part
// together with the whole text that was searched. A part that is found gives no message.
std::string Contains(const std::string& text, const std::string& part) {
  return text.find(part) == std::string::npos ? "'" + part + "' missing from:\n" + text : "";
}

// A kit: a skin, two versions of a game and a manifest over them, plus a stub.
class Build : public ::testing::Test {
 protected:
  // The trees differ in one file of each kind: hra.exe is changed, data/mapa.dat unchanged,
  // starý.txt only in old and nová.sav only in new. That is where "1 added, 1 changed, 1
  // unchanged, 1 removed" comes from.
  void SetUp() override {
    pack::TCanvas picture(32, 16, 0x204060);
    dir.Put("skin.bmp", Str(pack::BitmapFile(picture)));
    std::string binary = testing_support::Pattern(200000, 4);
    PutU8(dir, "old/hra.exe", binary);
    PutU8(dir, "old/data/mapa.dat", "unchanged map");
    PutU8(dir, "old/starý.txt", "removed in the new version");
    // The 20 inserted bytes move everything from offset 120000 on, so the new file has 200020
    // bytes and its tail matches the old one only at shifted offsets. The flipped bit at 500 adds
    // a second, separate change in the front part.
    binary.insert(120000, "a patch inserts this");
    binary[500] ^= 1;
    PutU8(dir, "new/hra.exe", binary);
    PutU8(dir, "new/data/mapa.dat", "unchanged map");
    PutU8(dir, "new/Uložené hry/nová.sav", "new file");
    dir.Put("stub.exe", Str(testing_support::MinimalPeImage()));
    WriteManifest("");
  }

  // The [patch] table comes last, so that lines given in patchExtra, such as "compress = false",
  // land in it. A caller that passes its own source must repeat the old and new lines, since it
  // replaces the default. Each call overwrites m.toml as a whole.
  void WriteManifest(const std::string& patchExtra, const std::string& source = "old = \"old\"\nnew = \"new\"\n") {
    dir.Put("m.toml", "[window]\ncaption = \"Záplata\"\nbackground = \"skin.bmp\"\n"
                      "[location]\nregistry = 'SOFTWARE\\Hra\\Cesta'\n"
                      "[install]\ncaption = \"&Instalovat\"\nrect = [1, 2, 75, 25]\n"
                      "[exit]\ncaption = \"&Konec\"\nrect = [1, 30, 75, 25]\n"
                      "[patch]\n" + source + patchExtra);
  }

  // Uses whatever m.toml and stub.exe hold at the time of the call and writes setup.exe, replacing
  // the result of an earlier build. Extra arguments go after the fixed ones.
  testing_support::TRunResult BuildInstaller(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"build", dir.Name("m.toml"), "-o", dir.Name("setup.exe"), "--stub",
                                     dir.Name("stub.exe")};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunPack(dir, args);
  }

  // Applies the installer's script to a copy of the old tree and compares the result with the new one.
  void ExpectAppliesToNew(const std::string& installer, const std::vector<std::string>& keyArgs = {}) {
    fs::remove_all(dir.Path("game"));
    fs::copy(dir.Path("old"), dir.Path("game"), fs::copy_options::recursive);
    std::vector<std::string> args = {"apply", dir.Name(installer), "--game-dir", dir.Name("game")};
    args.insert(args.end(), keyArgs.begin(), keyArgs.end());
    const auto r = RunPack(dir, args);
    ASSERT_EQ(r.Exit, 0) << r.Err;
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path("new"))) {
      if (!entry.is_regular_file()) continue;
      const fs::path relative = entry.path().lexically_relative(dir.Path("new"));
      // A file missing from game reads as empty and so counts as different, because the kit's new
      // tree holds no empty file.
      std::ifstream a(entry.path(), std::ios::binary), b(dir.Path("game") / relative, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}))
          << relative;
    }
    // The walk above covers only files of the new tree, so the file that exists only in old needs
    // its own check.
    EXPECT_TRUE(fs::exists(dir.Root / "game" / u8"starý.txt")) << "the script removes nothing";
  }

  TTempDir dir;
};

TEST_F(Build, InstallerIsTheStubThenAPayloadThatBringsOldToNew) {
  REQUIRE_PACK_TOOL();
  const auto r = BuildInstaller();
  ASSERT_EQ(r.Exit, 0) << r.Err;
  const std::string installer = dir.Get("setup.exe");
  EXPECT_EQ(installer.substr(0, dir.Get("stub.exe").size()), dir.Get("stub.exe"));
  // The payload begins right where the stub ends, and its first byte is the compression mark: '&'
  // here, a space in an uncompressed one.
  EXPECT_EQ(installer[dir.Get("stub.exe").size()], '&') << "compressed by default";
  EXPECT_EQ(Contains(r.Out, "files: 1 added, 1 changed, 1 unchanged, 1 removed but kept"), "");
  EXPECT_EQ(Contains(r.Out, "payload: "), "");
  // Works out the last output line from the real file: the installer less its stub, in units of
  // 1,000,000 bytes with two decimals. A payload of 1234567 bytes would give "payload 1.23 MB".
  const std::string payloadMB = [&] {
    char text[32];
    std::snprintf(text, sizeof text, "payload %.2f MB\n",
                  static_cast<double>(installer.size() - dir.Get("stub.exe").size()) / 1e6);
    return std::string(text);
  }();
  EXPECT_EQ(Contains(r.Out, "\nbreakdown: data "), "");
  EXPECT_EQ(Contains(r.Out, payloadMB), "") << "the breakdown ends the output with the payload's size";
  EXPECT_EQ(r.Out.substr(r.Out.size() - payloadMB.size()), payloadMB);
  EXPECT_EQ(Contains(r.Err, "warning: 'starý.txt' is only in the old tree"), "");
  ExpectAppliesToNew("setup.exe");

  // --quiet empties standard output but must keep the warning on standard error. The rebuild also
  // shows that nothing variable, such as the time, gets into the file.
  const auto quiet = BuildInstaller({"--quiet"});
  ASSERT_EQ(quiet.Exit, 0) << quiet.Err;
  EXPECT_EQ(quiet.Out, "");
  EXPECT_EQ(Contains(quiet.Err, "warning: 'starý.txt' is only in the old tree"), "");
  EXPECT_EQ(dir.Get("setup.exe"), installer) << "the same trees give the same installer";

  const auto inspect = RunPack(dir, {"inspect", dir.Name("setup.exe")});
  ASSERT_EQ(inspect.Exit, 0) << inspect.Err;
  EXPECT_EQ(Contains(inspect.Out, "caption: \"Záplata\""), "");
  EXPECT_EQ(Contains(inspect.Out, "location: registry value (HKEY_LOCAL_MACHINE) \"SOFTWARE\\Hra\\Cesta\""), "");
  EXPECT_EQ(Contains(inspect.Out, "records: 2 file"), "");
  // The script names files from the game's root with backslashes. The 8 bytes are the text "new
  // file", which has no old version to copy from and is therefore written whole.
  EXPECT_EQ(Contains(inspect.Out, "\\Uložené hry\\nová.sav: length 8, write 1 (8 bytes)"), "");
  EXPECT_EQ(Contains(inspect.Out, "(the sum of the copy lengths)"), "");
}

// Builds once from the trees and once from a script made by diff; equal bytes prove that both ways
// lead to the same installer. The second goes to again.exe so that setup.exe stays for the
// comparison.
TEST_F(Build, ScriptFromDiffGivesTheSamePayloadAsTheTrees) {
  REQUIRE_PACK_TOOL();
  ASSERT_EQ(BuildInstaller().Exit, 0);
  const auto diff = RunPack(dir, {"diff", dir.Name("old"), dir.Name("new"), "-o", dir.Name("patch.dat")});
  ASSERT_EQ(diff.Exit, 0) << diff.Err;
  EXPECT_EQ(Contains(diff.Out, "files: 1 added, 1 changed, 1 unchanged, 1 removed but kept"), "");
  WriteManifest("", "old = \"old\"\nnew = \"new\"\nscript = \"patch.dat\"\n");
  const auto r = RunPack(dir, {"build", dir.Name("m.toml"), "-o", dir.Name("again.exe"), "--stub", dir.Name("stub.exe")});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(dir.Get("again.exe"), dir.Get("setup.exe"));
}

TEST_F(Build, KeyEnciphersAndUncompressedStaysPlain) {
  REQUIRE_PACK_TOOL();
  WriteManifest("compress = false\nkey = \"klíč\"\n");
  const auto r = BuildInstaller();
  ASSERT_EQ(r.Exit, 0) << r.Err;
  const std::string installer = dir.Get("setup.exe");
  // A space marks an uncompressed payload and '*' an enciphered one, so the two settings show up
  // independently in the first two bytes.
  EXPECT_EQ(installer.substr(dir.Get("stub.exe").size(), 2), " *");
  EXPECT_EQ(Contains(r.Err, "warning: the payload is enciphered"), "");
  ExpectAppliesToNew("setup.exe", {"--key", "klíč"});
}

TEST_F(Build, FailuresSayWhatIsWrongAndWriteNothing) {
  REQUIRE_PACK_TOOL();
  dir.Put("installer.exe", Str(testing_support::MinimalPeImage()) + "&  payload");
  PutU8(dir, "bad.toml", "[window]\ncaption = \"☺\"\n");
  // Exit 1 stands for bad input and exit 2 for a bad command line. Every case that names an output
  // uses out.exe, so one check after each run is enough.
  struct {
    const char* name;
    std::vector<std::string> args;
    int exit;
    const char* message;
  } const cases[] = {
      {"stub with a payload", {"build", dir.Name("m.toml"), "-o", dir.Name("out.exe"), "--stub", dir.Name("installer.exe")},
       1, "cannot carry a payload: 10 bytes follow the last section's data"},
      {"missing stub", {"build", dir.Name("m.toml"), "-o", dir.Name("out.exe"), "--stub", dir.Name("none.exe")}, 1,
       "none.exe"},
      {"manifest mistake", {"build", dir.Name("bad.toml"), "-o", dir.Name("out.exe"), "--stub", dir.Name("stub.exe")}, 1,
       "bad.toml:2: window.caption: the character '☺' (U+263A) has no Windows-1250 form"},
      {"no output", {"build", dir.Name("m.toml")}, 2, "-o OUT.exe is needed"},
      {"diff of a missing tree", {"diff", dir.Name("none"), dir.Name("new"), "-o", dir.Name("out.exe")}, 1,
       "is not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = RunPack(dir, c.args);
    EXPECT_EQ(r.Exit, c.exit);
    EXPECT_EQ(Contains(r.Err, c.message), "");
    EXPECT_FALSE(dir.Exists("out.exe"));
  }
}

// Gives the bytes of a script assembled by the callback. Finish has to run before the stream is
// read, and the explicit length keeps zero bytes in the result.
std::string ScriptBytes(const std::function<void(pack::TScriptWriter&)>& build) {
  rtl::TMemoryStream s;
  pack::TScriptWriter w(s);
  build(w);
  w.Finish();
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

TEST_F(Build, PayloadCarriesTheCheckEntryOfItsProof) {
  REQUIRE_PACK_TOOL();
  const auto r = BuildInstaller();
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(Contains(r.Out, "check entry: "), "");
  EXPECT_EQ(Contains(r.Out, "2 files checked, 1 unchanged ones to recognise the game by, 1 only in the old version (kept)"),
            "");
  const auto inspect = RunPack(dir, {"inspect", dir.Name("setup.exe")});
  EXPECT_EQ(Contains(inspect.Out, "CHECK\t"), "");
  EXPECT_EQ(Contains(inspect.Out, "    check entry, version 2:\n      entry \"DATA\": "), "");
  EXPECT_EQ(Contains(inspect.Out, "2 files checked, 1 unchanged ones"), "");
  // The proof ran in a scratch directory and left the trees as they were.
  EXPECT_EQ(dir.Get("old/hra.exe"), testing_support::Pattern(200000, 4));
  ExpectAppliesToNew("setup.exe");
  const auto verify = RunPack(dir, {"verify", dir.Name("setup.exe"), "--game-dir", dir.Name("game")});
  EXPECT_EQ(verify.Exit, 0) << verify.Out << verify.Err;
  EXPECT_EQ(Contains(verify.Out, "summary: wholly new"), "");

  WriteManifest("delete_removed = true\n");
  const auto deleting = BuildInstaller();
  ASSERT_EQ(deleting.Exit, 0) << deleting.Err;
  EXPECT_EQ(Contains(deleting.Out, "1 only in the old version (deleted after a successful run)"), "");
  EXPECT_EQ(Contains(deleting.Out, "'starý.txt' is only in the old tree; the installer deletes it"), "");
  EXPECT_EQ(deleting.Err.find("warning: 'starý.txt'"), std::string::npos) << deleting.Err;
}

// The build tries a ready-made script on a copy of the old version before it accepts it. The cases
// cover scripts that fail to run, that run but leave a file old, and that make a file too many;
// each must be refused with its own reason.
TEST_F(Build, ScriptThatDoesNotBringOldToNewIsRefusedWithTheReason) {
  REQUIRE_PACK_TOOL();
  ASSERT_EQ(RunPack(dir, {"diff", dir.Name("old"), dir.Name("new"), "-o", dir.Name("good.dat")}).Exit, 0);
  const std::string good = dir.Get("good.dat");
  const std::string extraRecords = ScriptBytes([](pack::TScriptWriter& w) {
    // The literal is split because a hex escape takes every hex digit after it: unsplit, the 'c'
    // would become part of \xED.
    w.File("\\nav\xED" "c.txt", 1);  // the script's names are Windows-1250
    // Dropping the first four bytes leaves bare records, which can be appended to a complete
    // script.
    w.Write(0, "x");
  }).substr(4);
  struct {
    const char* What;
    std::string Script;
    const char* Reason;
  } const cases[] = {
      {"cut short", good.substr(0, good.size() - 3), "the patch script fails on a copy of the old version"},
      {"six random bytes", "\x01\x02\x03\x04\x05\x06", "the patch script fails on a copy of the old version"},
      {"a name that climbs out", ScriptBytes([](pack::TScriptWriter& w) {
         w.File("\\..\\x", 1);
         w.Write(0, "x");
       }),
       "fails on a copy of the old version: File is corrupt."},
      {"a copy with no backup", ScriptBytes([](pack::TScriptWriter& w) {
         w.File("\\hra.exe", 0);
         w.Copy(0, 10);
       }),
       "fails on a copy of the old version at \\hra.exe: File is corrupt."},
      {"only the new file", ScriptBytes([](pack::TScriptWriter& w) {
         // A correct record for nová.sav alone: the script runs without error, yet hra.exe stays
         // at its old version, so only the comparison with the new tree can catch it.
         w.File("\\Ulo\x9E" "en\xE9 hry\\nov\xE1.sav", 8);
         w.Write(0, "new file");
       }),
       "leaves \\hra.exe different from the new version's"},
      {"one file more", good + extraRecords, "makes \\navíc.txt, which the new version does not have"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    dir.Put("patch.dat", c.Script);
    WriteManifest("", "old = \"old\"\nnew = \"new\"\nscript = \"patch.dat\"\n");
    // Clears the output before each build, so that its absence afterwards speaks for this case
    // alone.
    fs::remove(dir.Path("setup.exe"));
    const auto r = BuildInstaller();
    EXPECT_EQ(r.Exit, 1);
    EXPECT_EQ(Contains(r.Err, c.Reason), "");
    EXPECT_FALSE(dir.Exists("setup.exe"));
  }
}

// Tries a link whose target lies inside the new tree first, as proof that links as such are
// accepted. The second link points to secret.txt, which lies beside the trees, and both build and
// diff must then refuse.
TEST_F(Build, LinkThatLeavesTheNewTreeIsRefused) {
  REQUIRE_PACK_TOOL();
  dir.Put("secret.txt", "not the game's");
  fs::create_symlink(dir.Path("new/data/mapa.dat"), dir.Path("new/inside.lnk"));
  ASSERT_EQ(BuildInstaller().Exit, 0) << "a link inside the tree is packed as its target";
  fs::create_symlink(dir.Path("secret.txt"), dir.Path("new/data/heslo.txt"));
  // The successful build above left a setup.exe, which would make the check for its absence fail.
  fs::remove(dir.Path("setup.exe"));
  const auto r = BuildInstaller();
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(Contains(r.Err, "heslo.txt is a symbolic link to "), "");
  EXPECT_EQ(Contains(r.Err, "outside the new version's tree"), "");
  EXPECT_FALSE(dir.Exists("setup.exe"));
  const auto diff = RunPack(dir, {"diff", dir.Name("old"), dir.Name("new"), "-o", dir.Name("patch.dat")});
  EXPECT_EQ(diff.Exit, 1);
  EXPECT_EQ(Contains(diff.Err, "heslo.txt is a symbolic link to "), "");
  EXPECT_FALSE(dir.Exists("patch.dat"));
}

// Leaves out --stub, so the tool has to find an installer program itself. Which result is right
// depends on the machine: with a win32 build beside the native one the installer must start with
// that program's bytes, otherwise the build must fail with a message.
TEST_F(Build, DefaultStubIsTheWindowsBuildBesideTheNativeOne) {
  REQUIRE_PACK_TOOL();
  const auto r = RunPack(dir, {"build", dir.Name("m.toml"), "-o", dir.Name("setup.exe")});
  const char* buildDir = std::getenv("ZAPLATA_BUILD_DIR");
  // The win32 directory is a sibling of the native build directory, hence the step up through
  // parent_path. Without the variable the path stays empty and the failure branch applies.
  const fs::path stub = buildDir ? fs::path(buildDir).parent_path() / "win32" / "zaplata.exe" : fs::path();
  if (buildDir && fs::exists(stub)) {
    ASSERT_EQ(r.Exit, 0) << r.Err;
    std::ifstream in(stub, std::ios::binary);
    const std::string stubBytes(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(dir.Get("setup.exe").substr(0, stubBytes.size()), stubBytes);
  } else {
    EXPECT_EQ(r.Exit, 1);
    EXPECT_EQ(Contains(r.Err, "no installer program found"), "");
  }
}

// Installs the native build under a prefix in the temporary directory and runs the copy from
// there, to show that an installed tool looks for its stub relative to its own place.
TEST_F(Build, InstalledToolBuildsWithTheStubUnderShareAndSaysSo) {
  REQUIRE_PACK_TOOL();
  const char* buildDir = std::getenv("ZAPLATA_BUILD_DIR");
  if (!buildDir || !fs::exists(fs::path(buildDir).parent_path() / "win32" / "zaplata.exe"))
    GTEST_SKIP() << "the win32 build is needed for the installed stub";
  const std::string prefix = dir.Name("prefix");
  ASSERT_EQ(std::system(("cmake --install '" + std::string(buildDir) + "' --prefix '" + prefix + "' >/dev/null").c_str()),
            0);
  for (const char* file : {"bin/zaplata-pack", "share/zaplata/zaplata.exe", "share/zaplata/examples/demo/manifest.toml"})
    EXPECT_TRUE(fs::is_regular_file(dir.Path(std::string("prefix/") + file))) << file;
  testing_support::TRunResult r;
  {
    // The installed tool, not the one under test: it must find its own stub.
    const std::string tool = prefix + "/bin/zaplata-pack";
    // RunPack can't be used, since it runs the tool named by ZAPLATA_PACK. The outputs go to the
    // same .out and .err files and are read back in the same way.
    const std::string command = "'" + tool + "' build '" + dir.Name("m.toml") + "' -o '" + dir.Name("setup.exe") +
                                "' -v >'" + dir.Name(".out") + "' 2>'" + dir.Name(".err") + "'";
    r.Exit = WEXITSTATUS(std::system(command.c_str()));
    r.Out = dir.Get(".out");
    r.Err = dir.Get(".err");
  }
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(Contains(r.Out, "installer program: " + prefix + "/share/zaplata/zaplata.exe (in the installed share/zaplata)\n"),
            "");
}

}  // namespace
