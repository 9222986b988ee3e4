#include "pack/ScriptProof.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "pack/BuildError.h"
#include "pack/ScriptWriter.h"
#include "rtl/LittleEndian.h"
#include "unit/TempDir.h"

using testing_support::Pattern;
using testing_support::TTempDir;
namespace fs = std::filesystem;

namespace {

using TTreeSpec = std::map<std::string, std::string>;  // relative path with '/' -> content

void MakeTree(const TTempDir& dir, const std::string& root, const TTreeSpec& files) {
  fs::create_directories(dir.Path(root));
  for (const auto& [path, content] : files) {
    fs::create_directories(dir.Path(root + "/" + path).parent_path());
    dir.Put(root + "/" + path, content);
  }
}

TTreeSpec TreeOf(const TTempDir& dir, const std::string& root) {
  TTreeSpec files;
  for (const auto& entry : fs::recursive_directory_iterator(dir.Path(root)))
    if (entry.is_regular_file() && !entry.is_symlink())
      files[entry.path().lexically_relative(dir.Path(root)).generic_string()] = dir.Get(root + "/" +
          entry.path().lexically_relative(dir.Path(root)).generic_string());
  return files;
}

// The proof on the old tree gives what a run on the whole old tree gives,
// although it only copies the files the script can reach; and whatever the
// script does, the old tree stays as it was.
TEST(ScriptProof, ProvesAndRefusesAsARunOnTheWholeOldTreeWould) {
  const std::string a = Pattern(3000, 1), b = Pattern(5000, 2);
  const std::string moved = b.substr(2500) + b.substr(0, 2500);
  struct {
    const char* What;
    TTreeSpec Old, New;
    std::function<void(pack::TScriptWriter&)> Script;
    const char* Refusal;  // empty when the script is proven
  } const cases[] = {
      {"a file rebuilt from its backup, another written in place",
       {{"a.dat", a}, {"d/b.dat", b}, {"same.txt", "same"}},
       {{"a.dat", "new" + a.substr(3)}, {"d/b.dat", moved}, {"same.txt", "same"}},
       [&](pack::TScriptWriter& w) {
         w.File("\\d\\b.dat", 0, 1);
         w.Copy(2500, 2500);
         w.Copy(0, 2500);
         w.File("\\a.dat", 3000);
         w.Write(0, "new");
       },
       ""},
      {"a backup read by the next file's records",
       {{"a.dat", a}, {"b.dat", b}},
       {{"a.dat", b.substr(0, 100)}, {"b.dat", b}},
       [&](pack::TScriptWriter& w) {
         w.File("\\b.dat", 0, 1);
         w.Copy(0, 5000);
         w.File("\\a.dat", 0);
         w.Copy(0, 100);
       },
       ""},
      {"a record that writes to the backup by its name",
       {{"b.dat", b}},
       {{"b.dat", b}},
       [&](pack::TScriptWriter& w) {
         w.File("\\b.dat", 0, 1);
         w.Copy(0, 5000);
         w.File("\\b.dat.TempKDT", 5000);
         w.Write(0, "spoilt");
       },
       "fails on a copy of the old version at \\b.dat.TempKDT"},
      {"a file the script does not name differs", {{"a.dat", a}, {"b.dat", b}}, {{"a.dat", "x"}, {"b.dat", a}},
       [&](pack::TScriptWriter& w) {
         w.File("\\a.dat", 1);
         w.Write(0, "x");
       },
       "leaves \\b.dat different from the new version's"},
      {"an old file where the script needs a directory", {{"d", a}}, {{"d", a}, {"e/x", "x"}},
       [&](pack::TScriptWriter& w) {
         w.File("\\e\\x", 1);
         w.Write(0, "x");
         w.File("\\d\\x", 1);
         w.Write(0, "x");
       },
       "fails on a copy of the old version at \\d\\x"},
      {"a name backed up twice", {{"a.dat", a}}, {{"a.dat", a + a}},
       [&](pack::TScriptWriter& w) {
         w.File("\\a.dat", 0, 1);
         w.Copy(0, 3000);
         w.File("\\a.dat", 0, 1);
         w.Copy(0, 3000);
         w.Copy(0, 3000);
       },
       "backs up \\a.dat a second time"},
      {"a script cut short", {{"b.dat", b}}, {{"b.dat", b}},
       [&](pack::TScriptWriter& w) {
         w.File("\\b.dat", 0, 1);
         w.Raw(std::string("\xFE\xFF\x00\x00", 4));
       },
       "fails on a copy of the old version at \\b.dat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TTempDir dir;
    MakeTree(dir, "old", c.Old);
    MakeTree(dir, "new", c.New);
    rtl::TMemoryStream script;
    pack::TScriptWriter writer(script);
    c.Script(writer);
    writer.Finish();
    std::string refusal;
    try {
      pack::ProveScript(dir.Path("old"), dir.Path("new"), script, false, dir.Root);
    } catch (const pack::EBuildError& e) {
      refusal = e.what();
    }
    if (*c.Refusal)
      EXPECT_NE(refusal.find(c.Refusal), std::string::npos) << refusal;
    else
      EXPECT_EQ(refusal, "");
    EXPECT_EQ(TreeOf(dir, "old"), c.Old);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Root), fs::directory_iterator()), 2) << "scratch left behind";
  }
}

// Files rebuilt from their backups by runs that fail, one writable (linked
// into the scratch copy) and one read-only (the run fails when it deletes its
// backup): their bytes and permissions stay. Beside a link in the old tree,
// which has the old tree copied whole, the writable one is rebuilt.
TEST(ScriptProof, LeavesTheOldFilesAsTheyWereWhenTheRunFails) {
  TTempDir dir;
  const std::string b = Pattern(5000, 2);
  MakeTree(dir, "old", {{"b.dat", b}, {"r.dat", b}});
  MakeTree(dir, "new", {{"b.dat", b.substr(1000)}, {"r.dat", b.substr(1000)}});
  dir.MakeReadOnly("old/r.dat");
  const auto rebuild = [](const char* name, int32_t copied) {
    auto script = std::make_unique<rtl::TMemoryStream>();
    pack::TScriptWriter w(*script);
    w.File(name, 0, 1);
    w.Copy(1000, copied);
    w.Finish();
    return script;
  };
  const struct {
    const char* Name;
    int32_t Copied;
    const char* Refusal;
  } cases[] = {
      {"\\b.dat", 9000, "the patch script fails on a copy of the old version at \\b.dat: "},
      {"\\r.dat", 4000, "the patch script fails on a copy of the old version at \\r.dat: File access denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = std::string("old/") + (c.Name + 1);
    const fs::perms before = fs::status(dir.Path(file)).permissions();
    std::string refusal;
    try {
      pack::ProveScript(dir.Path("old"), dir.Path("new"), *rebuild(c.Name, c.Copied), false, dir.Root);
    } catch (const pack::EBuildError& e) {
      refusal = e.what();
    }
    EXPECT_EQ(refusal.substr(0, std::strlen(c.Refusal)), c.Refusal);
    EXPECT_EQ(dir.Get(file), b);
    EXPECT_EQ(fs::status(dir.Path(file)).permissions(), before);
  }

  std::error_code noLinks;
  fs::create_symlink(dir.Path("old/b.dat"), dir.Path("old/l.dat"), noLinks);
  if (noLinks) GTEST_SKIP() << "no symbolic links here: " << noLinks.message();
  fs::permissions(dir.Path("old/r.dat"), fs::perms::owner_write, fs::perm_options::add);
  rtl::TMemoryStream both;
  {
    pack::TScriptWriter w(both);
    w.File("\\b.dat", 0, 1);
    w.Copy(1000, 4000);
    w.File("\\r.dat", 0, 1);
    w.Copy(1000, 4000);
    w.Finish();
  }
  EXPECT_NO_THROW(pack::ProveScript(dir.Path("old"), dir.Path("new"), both, false, dir.Root));
  EXPECT_EQ(dir.Get("old/b.dat"), b);
}

}  // namespace

// An unchanged file that holds content on its way to another file grows far
// past its size before it becomes the backup, and that backup stays on disk
// until the run succeeds: the space the check entry asks for covers it.
TEST(ScriptProof, SpaceNeededCoversAFileGrownBeforeItBecomesTheBackup) {
  const std::string held = Pattern(100000, 3), a = Pattern(1000, 4);
  const int32_t grown = 1 << 20;
  const TTreeSpec oldTree{{"held.dat", held}, {"a.dat", a}}, newTree{{"held.dat", held}, {"a.dat", "x" + a}};
  auto spaceFor = [&](bool throughHeld) {
    TTempDir dir;
    MakeTree(dir, "old", oldTree);
    MakeTree(dir, "new", newTree);
    rtl::TMemoryStream script;
    pack::TScriptWriter w(script);
    if (throughHeld) {
      w.File("\\held.dat", static_cast<int32_t>(held.size()));
      w.Append(std::string(grown, 'z'));
      w.File("\\held.dat", 0, 1);
      w.Copy(0, static_cast<int32_t>(held.size()));
    }
    w.File("\\a.dat", 0, 1);
    w.Append("x");
    w.Copy(0, static_cast<int32_t>(a.size()));
    w.Finish();
    return pack::ProveScript(dir.Path("old"), dir.Path("new"), script, false, dir.Root).SpaceNeeded;
  };
  const int64_t plain = spaceFor(false), through = spaceFor(true);
  EXPECT_GE(through - plain, int64_t{grown} + static_cast<int64_t>(held.size())) << plain << " " << through;
}

// Parts run side by side must end where one run would: a file stays with
// every record that names it (however spelt), with the backup its copies
// read, and with whatever stands where it needs a directory. Each part is a
// script of its own holding its records unchanged, in their order.
TEST(ScriptProof, SplitsTheScriptWhereNoPartCanTellTheOthersRan) {
  using TParts = std::vector<std::vector<std::string>>;  // per part, the names of its file records
  const struct {
    const char* What;
    std::function<void(pack::TScriptWriter&)> Script;
    TParts Parts;  // empty when the script does not split
  } cases[] = {
      {"files on their own, and one that copies from the backup open before it",
       [](pack::TScriptWriter& w) {
         w.File("\\a", 1);
         w.Write(0, "a");
         w.File("\\b", 0, 1);
         w.Copy(0, 10);
         w.File("\\c", 0);
         w.Copy(10, 5);
         w.File("\\d\\e", 0, 1);
         w.Copy(0, 3);
       },
       {{"\\a"}, {"\\b", "\\c"}, {"\\d\\e"}}},
      {"a name spelt otherwise later, and a file where a directory is needed",
       [](pack::TScriptWriter& w) {
         w.File("\\x\\f", 1);
         w.Write(0, "f");
         w.File("\\y", 1);
         w.Append("y");
         w.File("\\X.\\F ", 2);
         w.File("\\y\\z", 1);
         w.File("\\q", 1);
       },
       {{"\\x\\f", "\\X.\\F "}, {"\\y", "\\y\\z"}, {"\\q"}}},
      {"a directory where a backup stands",
       [](pack::TScriptWriter& w) {
         w.File("\\g", 0, 1);
         w.File("\\h", 0, 1);
         w.File("\\g.TempKDT\\i", 0, 1);
       },
       {{"\\g", "\\g.TempKDT\\i"}, {"\\h"}}},
      {"everything through one backup",
       [](pack::TScriptWriter& w) {
         w.File("\\b", 0, 1);
         w.File("\\c", 0);
         w.File("\\d", 0);
       },
       {}},
      {"a record before the first file record",
       [](pack::TScriptWriter& w) {
         w.Other(-5);
         w.File("\\a", 1);
         w.File("\\b", 1);
       },
       {}},
      {"a script cut short",
       [](pack::TScriptWriter& w) {
         w.File("\\a", 1);
         w.File("\\b", 1);
         w.Raw(std::string("\xFE\xFF\x00", 3));
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    rtl::TMemoryStream script;
    pack::TScriptWriter writer(script);
    c.Script(writer);
    writer.Finish();
    const std::vector<pack::TScriptPart> parts = pack::SplitScript(script);
    TParts names;
    int64_t records = 0, copied = 0;
    for (const pack::TScriptPart& part : parts) {
      rtl::TMemoryStream alone;
      pack::WriteScriptPart(script, part, alone);
      // Read where it lies, in pieces that straddle the records, it is the same.
      const std::unique_ptr<rtl::TStream> view = pack::ScriptPartStream(script, part);
      EXPECT_EQ(view->Size(), alone.Size());
      std::string read;
      for (char piece[3]; const int64_t got = view->Read(piece, sizeof piece);) read.append(piece, static_cast<size_t>(got));
      EXPECT_EQ(read, std::string(reinterpret_cast<const char*>(alone.Memory()), static_cast<size_t>(alone.Size())));
      const unsigned char* p = alone.Memory();
      EXPECT_EQ(static_cast<int64_t>(rtl::LoadLE32(p)), part.Copied);
      std::vector<std::string>& inPart = names.emplace_back();
      // Walks the file records and the copy records; the cases' writes and appends are short.
      for (int64_t at = 4; at < alone.Size();) {
        const auto kind = static_cast<int16_t>(rtl::LoadLE16(p + at));
        at += 2;
        if (kind > 0) {
          inPart.emplace_back(reinterpret_cast<const char*>(p + at), static_cast<size_t>(kind));
          at += kind + 5;
        } else if (kind == -2) {
          copied += rtl::LoadLE32(p + at + 4);
          at += 8;
        } else {
          at += (kind == 0 ? 8 : 4) + static_cast<int32_t>(rtl::LoadLE32(p + at + (kind == 0 ? 4 : 0)));
        }
      }
      records += alone.Size() - 4;
    }
    EXPECT_EQ(names, c.Parts);
    if (!parts.empty()) {
      EXPECT_EQ(records, script.Size() - 4) << "every record in exactly one part";
      EXPECT_EQ(copied, static_cast<int64_t>(rtl::LoadLE32(script.Memory())));
    }
  }
}

// Digests named by reference pay only where many files share content farther
// back than the compressor sees (here the copies' digests are the old ones of
// files two thousand digests before).
TEST(ScriptProof, CheckEntryNamesRepeatedDigestsByReferenceOnlyWhereThatPays) {
  auto versionFor = [](size_t copies) {
    patch::TCheckEntry check;
    for (uint64_t k = 0; k < 2000; ++k) {
      const rtl::TDigest digest = rtl::DigestOf(&k, sizeof k);
      check.Files.push_back({"\\f" + std::to_string(k), {true, 10, digest}, {true, 11, rtl::DigestOf(&digest, 16)}});
      // A copy of the file's old content under another name, as a renamed file leaves it.
      if (k < copies) check.Files.push_back({"\\copy" + std::to_string(k), {}, {true, 10, digest}});
    }
    const pack::TContainerEntry entry = pack::CheckEntryFor(check, std::vector<pack::TContainerEntry>{{"DATA", "script"}});
    rtl::TMemoryStream bytes;
    bytes.WriteBuffer(entry.Data.data(), static_cast<int64_t>(entry.Data.size()));
    bytes.SetPosition(0);
    const patch::TCheckEntry read = patch::ReadCheckEntry(bytes);
    EXPECT_EQ(read.Files.size(), check.Files.size());
    EXPECT_EQ(read.Files.back().After, check.Files.back().After);
    return read.Version;
  };
  EXPECT_EQ(versionFor(0), patch::CheckEntryVersion - 1);
  EXPECT_EQ(versionFor(1500), patch::CheckEntryVersion);
}
