#include "pack/ScriptBuilder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "pack/BuildError.h"
#include "pack/Lh5Encoder.h"
#include "pack/ScriptProof.h"
#include "patch/JournaledRun.h"
#include "patch/PatchEngine.h"
#include "rtl/LittleEndian.h"
#include "unit/TempDir.h"

using testing_support::Pattern;
using testing_support::TTempDir;
namespace fs = std::filesystem;

namespace {

using TTreeSpec = std::map<std::string, std::string>;  // relative UTF-8 path with '/' -> content

// A path from UTF-8 text, whatever the system's narrow code page.
fs::path U8(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// Writes the given files below dir/root and leaves other files there alone. A file that exists is
// truncated and rewritten, so a second call puts a patched file back to its old content, but a
// caller that needs a clean tree has to remove it first.
void MakeTree(const TTempDir& dir, const std::string& root, const TTreeSpec& files) {
  // The root is made even for an empty spec, so a case with no old files still has an old
  // directory to compare against.
  fs::create_directories(dir.Root / root);
  for (const auto& [path, content] : files) {
    const fs::path file = dir.Root / U8(root + "/" + path);
    fs::create_directories(file.parent_path());
    // Binary mode keeps line ends and zero bytes as given. The stream is a temporary, so the file
    // is flushed and closed at the end of this statement, before anything reads it.
    std::ofstream(file, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  }
}

// Reads a tree back in the form MakeTree takes, so the two can be compared as maps. Empty
// directories leave no trace in the result, since regular files alone become entries.
TTreeSpec ReadTree(const fs::path& root) {
  TTreeSpec files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // The generic form uses '/' on every system and the text is UTF-8, so the keys equal those of
    // the specs, Czech names included.
    const auto u8 = entry.path().lexically_relative(root).generic_u8string();
    files[std::string(u8.begin(), u8.end())] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// Where two trees differ, in a line: the first file that is missing, extra or
// different, and the first offset at which it differs; empty when they are equal.
std::string TreeDifference(const TTreeSpec& got, const TTreeSpec& want) {
  for (const auto& [path, content] : want) {
    const auto it = got.find(path);
    if (it == got.end()) return "'" + path + "' is missing";
    if (it->second != content) {
      // Stops at the first unequal byte or at the end of the shorter content. "abc" against "abcd"
      // therefore reports byte 3, which is the shorter length.
      size_t at = 0;
      while (at < content.size() && at < it->second.size() && content[at] == it->second[at]) ++at;
      return "'" + path + "' has " + std::to_string(it->second.size()) + " bytes instead of " +
             std::to_string(content.size()) + ", differing from byte " + std::to_string(at);
    }
  }
  for (const auto& [path, content] : got)
    if (!want.count(path)) return "'" + path + "' should not be there";
  return "";
}

// Keeps the last percentage the engine reported. It stays at -1 when none came, so a run without
// progress can't pass for one that ended at 100.
class TLastPercent : public patch::TPatchProgress {
 public:
  void TargetChanged(const std::string&) override {}
  void PercentChanged(int32_t percent) override { Last = percent; }
  int32_t Last = -1;
};

// What a script holds, read back record by record.
struct TScriptShape {
  // The total the script states in its first four bytes, kept apart from the sum over its copy
  // records so that tests can hold one against the other.
  int32_t CopyTotalField = 0;
  // 64 bits wide, so adding up 32-bit lengths doesn't wrap and hide a mismatch with the header
  // field.
  int64_t CopySum = 0;
  int Files = 0, Backups = 0, Copies = 0, Appends = 0, Writes = 0, Others = 0;
};

// Walks the script by its own record lengths, independently of the engine. Four bytes of copy
// total come first, then records that each open with a signed 16-bit kind, all little-endian. One
// wrong length puts every later read out of step, which is why the final check on the end position
// matters. The script must hold at least the four header bytes.
TScriptShape ReadShape(const std::string& script) {
  TScriptShape shape;
  const auto* p = reinterpret_cast<const unsigned char*>(script.data());
  size_t at = 4;
  shape.CopyTotalField = static_cast<int32_t>(rtl::LoadLE32(p));
  while (at < script.size()) {
    const auto kind = static_cast<int16_t>(rtl::LoadLE16(p + at));
    at += 2;
    // A positive kind is itself the length of the file name. The name and four more bytes follow,
    // then one flag byte that is 1 when the record makes a backup. A kind of 5 thus takes 2 + 5 +
    // 4 + 1 = 12 bytes.
    if (kind > 0) {
      ++shape.Files;
      at += static_cast<size_t>(kind) + 4;
      shape.Backups += p[at++] == 1;
    } else if (kind == 0) {
      ++shape.Writes;
      // Two 32-bit fields come before the data, and the second is its length. A write of 5 bytes
      // takes 2 + 8 + 5 = 15 bytes.
      at += 8 + rtl::LoadLE32(p + at + 4);
    } else if (kind == -1) {
      ++shape.Appends;
      at += 4 + rtl::LoadLE32(p + at);
    } else if (kind == -2) {
      ++shape.Copies;
      // The second field of a copy is its length. No data follows, so a copy record takes 10 bytes
      // however much it copies.
      shape.CopySum += rtl::LoadLE32(p + at + 4);
      at += 8;
    } else {
      // Any other kind is taken as two bytes with nothing after them, as with the -3 record of a
      // script that changes nothing.
      ++shape.Others;
    }
  }
  EXPECT_EQ(at, script.size()) << "records end exactly at the script's end";
  return shape;
}

std::string Script(rtl::TMemoryStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

// Random bytes with some structure, so scattered edits land in varied places.
std::string Noise(size_t size, unsigned seed) {
  // The sequence of mt19937 is fixed by the C++ standard, so a seed gives the same bytes
  // everywhere and the size bounds in the tests hold from run to run. With one seed, a shorter
  // result is the beginning of a longer one, so contents meant to be unrelated need different
  // seeds.
  std::mt19937 random(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(random());
  return s;
}

// Edits at random places: overwrites, insertions and deletions of a few bytes.
std::string ScatterEdits(std::string s, int edits, unsigned seed) {
  std::mt19937 random(seed);
  for (int k = 0; k < edits; ++k) {
    // The text must not be empty, as its size is the divisor here. It is read anew in each round
    // because the edits before may have changed it.
    const size_t at = random() % s.size();
    const size_t len = 1 + random() % 40;
    switch (random() % 3) {
      // The length is cut at the end of the text, so an overwrite never makes the text longer. At
      // 10 bytes before the end, a length of 40 becomes 10.
      case 0: s.replace(at, std::min(len, s.size() - at), Noise(std::min(len, s.size() - at), seed + k)); break;
      case 1: s.insert(at, Noise(len, seed + 1000 + k)); break;
      default: s.erase(at, len); break;
    }
  }
  return s;
}

// One old and new tree with what the builder must report for them. The four counts are exact and
// the two byte figures are bounds. In the "renamed" case the new name counts as added and the old
// one as removed but kept, the script may take 100 bytes, and the whole 1 << 20 bytes must come
// from the other file.
struct TRoundTrip {
  const char* Name;
  TTreeSpec Old, New;
  uint32_t Added, Changed, Unchanged, RemovedButKept;
  int64_t MaxScript;  // the most bytes the script may take (0: no bound)
  int64_t MinAcross = 0;  // the fewest bytes it must copy from other files' old content
};

std::vector<TRoundTrip> RoundTrips() {
  const std::string text = Pattern(30000, 5);
  const std::string binary = Noise(1 << 20, 7);
  const std::string a = binary.substr(0, 300000), b = binary.substr(300000, 300000), c = binary.substr(600000, 300000);
  const std::string d = Noise(300000, 8);
  TTreeSpec smalls = {{"big.pak", binary.substr(0, 200000)}};
  for (int k = 0; k < 8; ++k) smalls["s" + std::to_string(k)] = Noise(12000, 40 + k);
  std::string inPlace = binary;
  for (size_t at = 1000; at < inPlace.size(); at += 77777) inPlace[at] ^= 0x5A;
  // A block of another file that the file's own old version holds only in
  // short pieces: 40 bytes of it at a time, with bytes of its own between.
  std::string lookalike;
  for (int k = 0; k < 1000; ++k) lookalike += a.substr((k * 7919) % 290000, 40) + Noise(6, 500 + k);
  const std::string lender = Noise(20000, 9) + lookalike + Noise(20000, 10);
  std::string dated, redated;
  for (int k = 0; k < 300; ++k) {
    const std::string line = Noise(120, 600 + k);
    dated += line + " (c) 2024\n";
    redated += line + " (c) 2025\n";
  }
  return {
      {"new files, nested directories", {{"keep.txt", "same"}},
       {{"keep.txt", "same"}, {"a/b/c/new.bin", text}, {"a/empty.dat", ""}, {"top.txt", "x"}}, 3, 0, 1, 0, 0},
      {"scattered overwrites keep the length", {{"data.pak", binary}}, {{"data.pak", inPlace}}, 0, 1, 0, 0, 1000},
      {"grown at the end", {{"f.txt", text}}, {{"f.txt", text + "more text at the end"}}, 0, 1, 0, 0, 200},
      {"grown at the front", {{"f.txt", text}}, {{"f.txt", "a new first line\n" + text}}, 0, 1, 0, 0, 200},
      {"shrunk", {{"f.txt", text}}, {{"f.txt", text.substr(0, 12345)}}, 0, 1, 0, 0, 100},
      {"middle cut out", {{"f.txt", text}}, {{"f.txt", text.substr(0, 9000) + text.substr(21000)}}, 0, 1, 0, 0, 100},
      {"emptied and filled", {{"was.txt", text}, {"empty.txt", ""}}, {{"was.txt", ""}, {"empty.txt", text}}, 0, 2, 0, 0, 0},
      {"renamed", {{"old name.dat", binary}}, {{"new name.dat", binary}}, 1, 0, 0, 1, 100, 1 << 20},
      {"moved to another directory", {{"a/x.pak", binary}, {"a/keep", "k"}}, {{"b/c/x.pak", binary}, {"a/keep", "k"}},
       1, 0, 1, 1, 100, 1 << 20},
      {"content moved between paks", {{"p1.pak", a + b}, {"p2.pak", c}}, {{"p1.pak", a + "tail"}, {"p2.pak", c + b}},
       0, 2, 0, 0, 300, 300000},
      {"two files swap their contents", {{"a", a}, {"b", b}}, {{"a", b}, {"b", a}}, 0, 2, 0, 0, 300000 + 300, 300000},
      {"a file split in two", {{"whole.pak", a + b}}, {{"part1.pak", a}, {"part2.pak", b}}, 2, 0, 0, 1, 300, 600000},
      {"two merged into one", {{"a.pak", a}, {"b.pak", b}}, {{"ab.pak", a + b}}, 1, 0, 0, 2, 300, 600000},
      {"content copied into many files", {{"src.pak", a}},
       {{"src.pak", a}, {"c1", a.substr(0, 100000) + "one"}, {"c2", "two" + a.substr(50000, 100000)},
        {"c3", a.substr(200000) + a.substr(0, 1000)}},
       3, 0, 1, 0, 600, 300000},
      // The second is built from the first once that is written: the first
      // becomes the backup, gets its bytes back and lends them.
      {"a new file that repeats another new file", {{"keep", "same"}},
       {{"keep", "same"}, {"n1.bin", d}, {"n2.bin", "head" + d.substr(1000, 200000) + "tail"}}, 2, 0, 1, 0,
       300000 + 400, 200000},
      {"a file deleted whose content moved", {{"gone.pak", a}, {"k.pak", c}}, {{"k.pak", c + a + "end"}},
       0, 1, 0, 1, 300, 300000},
      {"a file deleted whose content moved into the middle", {{"gone.pak", a}, {"k.pak", c}},
       {{"k.pak", c.substr(0, 1000) + a + c.substr(1000)}}, 0, 1, 0, 1, 300, 300000},
      // Each pak takes a block of the one before it into its middle, and one
      // block goes to two of them: the blocks wait at the end of paks opened
      // later, and where the cycle closes, so does the rest of the pak.
      {"blocks moved around a cycle of paks, into the middle", {{"p0", a}, {"p1", b}, {"p2", c}, {"p3", d}},
       {{"p0", a.substr(0, 250000) + d.substr(0, 40000) + a.substr(290000)},
        {"p1", b.substr(0, 100000) + a.substr(100000, 40000) + b.substr(140000)},
        {"p2", c.substr(0, 100000) + b.substr(100000, 40000) + c.substr(140000, 100000) + a.substr(100000, 40000) +
                   c.substr(240000)},
        {"p3", d.substr(0, 150000) + c.substr(100000, 40000) + d.substr(190000)}},
       0, 4, 0, 0, 1000, 5 * 40000 - 100},
      {"a block moved in that the file's own old version holds in short pieces", {{"f.pak", a}, {"lender", lender}},
       {{"f.pak", a.substr(0, 150000) + lookalike + a.substr(150000)}, {"lender", lender}}, 0, 1, 1, 0, 1000, 45000},
      // Pieces of a few KB from many files, each sharing an anchor or two with its source.
      {"pieces of many files inserted into a pak", smalls,
       [&] {
         TTreeSpec next = smalls;
         std::string& pak = next["big.pak"];
         for (int k = 7; k >= 0; --k) pak.insert(20000 * (k + 1), smalls.at("s" + std::to_string(k)).substr(5000, 3000));
         return next;
       }(),
       0, 1, 8, 0, 0, 24000},
      {"binary with scattered edits, insertions and deletions", {{"game.exe", binary}, {"same.dll", text}},
       {{"game.exe", ScatterEdits(binary, 60, 11)}, {"same.dll", text}}, 0, 1, 1, 0, 8000},
      // Rebuilt for the line put in front, with a copy for all the rest: the
      // changed years are written over it.
      {"a year changed all through a file, a line put in front", {{"notes.txt", dated}},
       {{"notes.txt", "a new first line\n" + redated}}, 0, 1, 0, 0, 300 * 12 + 100},
      {"blocks moved around", {{"f", binary.substr(0, 300000)}},
       {{"f", binary.substr(200000, 100000) + binary.substr(0, 100000) + "glue" + binary.substr(100000, 100000)}},
       0, 1, 0, 0, 200},
      {"unchanged", {{"a", text}, {"d/b", binary}}, {{"a", text}, {"d/b", binary}}, 0, 0, 2, 0, 6},
      {"removed but kept", {{"a", text}, {"gone/b", "bye"}}, {{"a", text}}, 0, 0, 1, 1, 6},
      {"Czech names", {{"Úroveň 1/kůň.txt", text}},
       {{"Úroveň 1/kůň.txt", text + "ě"}, {"Úroveň 2/Příšerně žluťoučký kůň.bmp", "úpěl ďábelské ódy"}}, 1, 1, 0, 0, 0},
      {"tiny files", {{"a", "abc"}, {"b", "x"}}, {{"a", "abd"}, {"b", "xy"}}, 0, 2, 0, 0, 0},
  };
}

TEST(ScriptBuilder, RoundTripsBringTheOldTreeToTheNewOne) {
  for (const auto& c : RoundTrips()) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    MakeTree(dir, "old", c.Old);
    MakeTree(dir, "new", c.New);
    MakeTree(dir, "game", c.Old);

    rtl::TMemoryStream stream;
    const pack::TScriptSummary summary = pack::BuildPatchScript(dir.Path("old"), dir.Path("new"), stream);
    EXPECT_EQ(summary.FilesAdded, c.Added);
    EXPECT_EQ(summary.FilesChanged, c.Changed);
    EXPECT_EQ(summary.FilesUnchanged, c.Unchanged);
    EXPECT_EQ(summary.RemovedButKept.size(), c.RemovedButKept);
    EXPECT_EQ(summary.ScriptSize, stream.Size());
    if (c.MaxScript) {
      EXPECT_LE(stream.Size(), c.MaxScript);
    }

    const std::string script = Script(stream);
    const TScriptShape shape = ReadShape(script);
    EXPECT_EQ(shape.CopyTotalField, shape.CopySum);
    EXPECT_EQ(shape.CopySum, summary.CopyTotal);
    EXPECT_EQ(shape.Files, static_cast<int>(summary.FileRecords));
    EXPECT_GE(shape.Files, static_cast<int>(summary.FilesAdded + summary.FilesChanged));
    EXPECT_GE(summary.CrossFileBytes, c.MinAcross);

    rtl::TMemoryStream again;
    pack::BuildPatchScript(dir.Path("old"), dir.Path("new"), again);
    EXPECT_EQ(Script(again), script) << "the same trees give the same script";

    // The build's own proof takes it too, and the run as the installer makes
    // it (journaled, every backup kept until the end) brings the game there.
    patch::TCheckEntry check;
    ASSERT_NO_THROW(check = pack::ProveScript(dir.Path("old"), dir.Path("new"), stream, false, dir.Root));

    TLastPercent progress;
    stream.SetPosition(0);
    EXPECT_EQ(patch::RunPatchScriptJournaled(stream, dir.Name("game"), progress, check).size(), 0u);
    EXPECT_EQ(progress.Last, 100);

    TTreeSpec expected = c.New;
    for (const auto& [path, content] : c.Old) expected.emplace(path, content);  // the script removes nothing
    EXPECT_EQ(TreeDifference(ReadTree(dir.Path("game")), expected), "");
  }
}

// Staged pieces grow old files before they become backups: a run stopped at
// any change must still be undone to the old tree, the grown files cut back.
TEST(ScriptBuilder, StagedPiecesAreUndoneFromAnyStop) {
  const std::string a = Noise(60000, 21), b = Noise(60000, 22), c = Noise(60000, 23);
  const TTreeSpec oldTree = {{"p0", a}, {"p1", b}, {"p2", c}, {"gone", Noise(20000, 24)}};
  // A cycle (p0 takes from p2, p2 from p1, p1 from p0) and a removed file lending a block.
  const TTreeSpec newTree = {
      {"p0", a.substr(0, 20000) + c.substr(0, 9000) + a.substr(29000)},
      {"p1", b.substr(0, 20000) + a.substr(20000, 9000) + b.substr(29000)},
      {"p2", c.substr(0, 20000) + b.substr(20000, 9000) + c.substr(29000, 11000) +
                 oldTree.at("gone").substr(100, 9000) + c.substr(40000)}};
  TTempDir dir;
  MakeTree(dir, "old", oldTree);
  MakeTree(dir, "new", newTree);
  rtl::TMemoryStream stream;
  const auto summary = pack::BuildPatchScript(dir.Path("old"), dir.Path("new"), stream);
  // Four blocks of 9000 bytes move between files: one into p0, one into p1 and two into p2. The
  // 100 bytes of slack allow for a few at the edges being carried.
  ASSERT_GE(summary.CrossFileBytes, 4 * 9000 - 100) << "every block comes, the cycle's too";
  ASSERT_LT(stream.Size(), 2000) << "what follows the cycle's last block comes staged too";
  const patch::TCheckEntry check = pack::ProveScript(dir.Path("old"), dir.Path("new"), stream, false, dir.Root);
  // The script removes nothing, so the lending file is still there after a complete run, though
  // the new tree lacks it.
  TTreeSpec patched = newTree;
  patched["gone"] = oldTree.at("gone");
  TLastPercent progress;
  // Stops the run after 0 changes, then 1, 2 and so on, until a run gets through without the
  // simulated crash. That run ends the loop, so every stopping point is covered without knowing
  // their number beforehand.
  for (int64_t n = 0;; ++n) {
    SCOPED_TRACE("stopped after " + std::to_string(n) + " changes");
    // Each round starts from an exact old tree. MakeTree alone would leave behind files that an
    // earlier round had added.
    fs::remove_all(dir.Path("game"));
    MakeTree(dir, "game", oldTree);
    stream.SetPosition(0);
    try {
      patch::RunPatchScriptJournaledUntil(stream, dir.Name("game"), progress, check, n);
    } catch (const patch::ESimulatedCrash&) {
      EXPECT_EQ(patch::RecoverInterruptedRun(dir.Name("game")), patch::Undone);
      EXPECT_EQ(TreeDifference(ReadTree(dir.Path("game")), oldTree), "");
      continue;
    }
    EXPECT_EQ(TreeDifference(ReadTree(dir.Path("game")), patched), "");
    // Guards against a loop that ended almost at once and so tried hardly any stops.
    EXPECT_GT(n, 10);
    break;
  }
}

// A large file is searched for repeats of its first half only where its
// anchors show some: one that repeats a part of it still is built from it.
TEST(ScriptBuilder, ALargeFileRepeatingPartOfItsFirstHalfIsBuiltFromIt) {
  const std::string head = Noise(5 << 20, 41);
  const std::string repeating = head + Noise(1 << 20, 42) + head.substr(1 << 20, 3 << 20);
  for (const bool repeats : {true, false}) {
    SCOPED_TRACE(repeats ? "repeating" : "repeating nothing");
    TTempDir dir;
    MakeTree(dir, "old", {{"keep", "same"}});
    MakeTree(dir, "new", {{"keep", "same"}, {"a.pak", repeats ? repeating : Noise(9 << 20, 43)}});
    rtl::TMemoryStream stream;
    const auto summary = pack::BuildPatchScript(dir.Path("old"), dir.Path("new"), stream);
    EXPECT_EQ(summary.SelfRepeatFiles, repeats ? 1u : 0u);
    if (repeats) {
      EXPECT_LT(stream.Size(), (6 << 20) + 1000);
    }
    EXPECT_NO_THROW(pack::ProveScript(dir.Path("old"), dir.Path("new"), stream, false, dir.Root));
  }
}

// A finished new file lent as the backup is emptied and copied back, and so
// is the head of a file that repeats it farther back than the compressor
// reaches: a run stopped anywhere in between must still be undone.
TEST(ScriptBuilder, AFileBuiltFromAFinishedNewFileIsUndoneFromAnyStop) {
  const std::string n = Noise(30000, 31), m = Noise(20000, 33), p = Noise(16000, 35), q = Noise(10000, 34);
  const TTreeSpec oldTree = {{"keep", "same"}, {"b.bin", Noise(5000, 32)}};
  std::string edited = n;
  for (int k = 0; k < 30; ++k) edited.insert(static_cast<size_t>(k) * 1000 + 50, Noise(200, 800 + k));
  const struct {
    const char* Name;
    TTreeSpec Old, New;
    uint32_t pack::TScriptSummary::*Counter;
    uint32_t Count;
    int64_t Carried;  // what the script must carry at most, records aside
  } cases[] = {
      {"a file repeating another", oldTree,
       {{"keep", "same"}, {"a.bin", n}, {"b.bin", n.substr(2000, 20000) + "end"}},
       &pack::TScriptSummary::BuiltFromNewFiles, 1, 30000},
      // y.bin repeats what z.bin gains, x.bin what y.bin adds to it: the
      // groups go against the order of the names.
      {"a chain of files repeating each other", {{"keep", "same"}, {"z.bin", n}},
       {{"keep", "same"}, {"z.bin", n + p}, {"y.bin", p + q}, {"x.bin", q + "tail"}},
       &pack::TScriptSummary::BuiltFromNewFiles, 2, 16000 + 10000 + 200},
      // c.bin's backup opens and empties it; it is built from a.bin, whose
      // rebuild goes into an unchanged file that lends it.
      {"changed files repeating one another",
       {{"keep", "same"}, {"a.bin", "A" + n}, {"c.bin", "C" + n}, {"d.bin", "D" + n}},
       {{"keep", "same"}, {"a.bin", "A" + edited}, {"c.bin", "C" + edited}, {"d.bin", "D" + edited}},
       &pack::TScriptSummary::BuiltFromNewFiles, 2, 30 * (200 + 17) + 3},
      {"a changed file repeating its first part", oldTree, {{"keep", "same"}, {"b.bin", m + m.substr(500, 15000)}},
       &pack::TScriptSummary::SelfRepeatFiles, 1, 20000},
      // x.bin repeats its first part and is what y.bin repeats: it lends its
      // content to y.bin, and is not also built from its first part, which
      // would back its name up twice.
      {"a file repeating its first part that another repeats", oldTree,
       {{"keep", "same"}, {"b.bin", Noise(5000, 32)}, {"x.bin", m.substr(0, 10000) + "z" + m.substr(0, 10000) + q},
        {"y.bin", q + "y" + q}},
       &pack::TScriptSummary::BuiltFromNewFiles, 1, 30001},
      {"an added file repeating its first part", oldTree,
       {{"keep", "same"}, {"b.bin", Noise(5000, 32)}, {"a.bin", m + "x" + m}},
       &pack::TScriptSummary::SelfRepeatFiles, 1, 20001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    MakeTree(dir, "old", c.Old);
    MakeTree(dir, "new", c.New);
    rtl::TMemoryStream stream;
    const auto summary = pack::BuildPatchScript(dir.Path("old"), dir.Path("new"), stream);
    ASSERT_EQ(summary.*c.Counter, c.Count);
    ASSERT_LT(stream.Size(), c.Carried + 400);
    const patch::TCheckEntry check = pack::ProveScript(dir.Path("old"), dir.Path("new"), stream, false, dir.Root);
    TLastPercent progress;
    for (int64_t stop = 0;; ++stop) {
      SCOPED_TRACE("stopped after " + std::to_string(stop) + " changes");
      fs::remove_all(dir.Path("game"));
      MakeTree(dir, "game", c.Old);
      stream.SetPosition(0);
      try {
        patch::RunPatchScriptJournaledUntil(stream, dir.Name("game"), progress, check, stop);
      } catch (const patch::ESimulatedCrash&) {
        EXPECT_EQ(patch::RecoverInterruptedRun(dir.Name("game")), patch::Undone);
        EXPECT_EQ(TreeDifference(ReadTree(dir.Path("game")), c.Old), "");
        continue;
      }
      EXPECT_EQ(TreeDifference(ReadTree(dir.Path("game")), c.New), "");
      break;
    }
  }
}

// An edit that keeps the length can be written over the old file, so no backup is needed. An
// insertion shifts everything behind it, so the file is rebuilt from a backup with at least two
// copies, one for the text on each side. Both scripts must stay under 100 bytes for a file of
// 50000.
TEST(ScriptBuilder, ChangedFilesUseInPlaceWritesOrBackupCopiesAsTheEditsNeed) {
  const std::string text = Pattern(50000, 3);
  std::string overwritten = text;
  overwritten.replace(20000, 5, "HELLO");
  struct {
    const char* name;
    std::string changed;
    int backups, copiesAtLeast;
  } const cases[] = {
      {"same length", overwritten, 0, 0},
      {"insertion", text.substr(0, 20000) + "HELLO" + text.substr(20000), 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    MakeTree(dir, "old", {{"f", text}});
    MakeTree(dir, "new", {{"f", c.changed}});
    rtl::TMemoryStream stream;
    pack::BuildPatchScript(dir.Path("old"), dir.Path("new"), stream);
    const TScriptShape shape = ReadShape(Script(stream));
    EXPECT_EQ(shape.Backups, c.backups);
    EXPECT_GE(shape.Copies, c.copiesAtLeast);
    EXPECT_LT(stream.Size(), 100);
  }
}

TEST(ScriptBuilder, ShortRunsTheCarriedBytesJustRepeatAreCarriedNotCopied) {
  // Each block of the new file carries a near copy of a 40-byte run and then
  // the run itself, which the old file also holds: compressed, the run costs
  // less carried after its near copy than as a copy record.
  std::string before, after;
  for (unsigned k = 0; k < 20; ++k) {
    const std::string run = Noise(40, 100 + k);
    std::string near = run;
    // One changed byte in the middle leaves 20 equal bytes before it and 19 after it, so the run
    // that follows is cheap to compress once its near copy has been carried.
    near[20] ^= 0x55;
    before += Noise(500, 200 + k) + run;
    after += Noise(300, 300 + k) + near + run;
  }
  TTempDir dir;
  MakeTree(dir, "old", {{"f.bin", before}});
  MakeTree(dir, "new", {{"f.bin", after}});
  MakeTree(dir, "game", {{"f.bin", before}});
  rtl::TMemoryStream stream;
  pack::BuildPatchScript(dir.Path("old"), dir.Path("new"), stream);
  const TScriptShape shape = ReadShape(Script(stream));
  EXPECT_EQ(shape.Copies, 0);
  TLastPercent progress;
  stream.SetPosition(0);
  patch::RunPatchScript(stream, dir.Name("game"), progress);
  EXPECT_EQ(TreeDifference(ReadTree(dir.Path("game")), {{"f.bin", after}}), "");
}

// A large file of blocks that recur far apart, every line ending changed:
// rebuilt from its old version alone it takes a copy per line; in chunks,
// each chunk copies whole blocks from those before it, held on the way by
// unchanged files that get their bytes back.
TEST(ScriptBuilder, ADenseFileCopiesWhatItsEarlierChunksRepeat) {
  std::vector<std::string> blocks;
  for (unsigned b = 0; b < 150; ++b) {
    std::string block;
    for (unsigned line = 0; line < 30; ++line) {
      std::string text = Noise(40, 1000 + b * 64 + line);
      // Only the letters a to z remain, so no line holds a stray line end. The cast to unsigned
      // char keeps the remainder from going negative where char is signed.
      for (char& c : text) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
      block += text + "\n";
    }
    blocks.push_back(block);
  }
  std::mt19937 random(5);
  std::string before, after;
  // A block is 30 lines of 41 bytes, 1230 in all, so about 1100 blocks drawn from 150 fill the
  // file and each tends to recur several times.
  while (after.size() < (1u << 20) + 300000) {
    const std::string& block = blocks[random() % blocks.size()];
    after += block;
    // Only the old version gets "\r\n". A run shared by both versions therefore breaks at every
    // line end, which is what makes the file dense in copies.
    for (const char c : block) before += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  // Compares scripts by their compressed size, since carried text that repeats costs far less
  // there than its raw length suggests.
  auto payload = [](rtl::TMemoryStream& stream) {
    return pack::EncodeLh5(static_cast<const uint8_t*>(stream.Memory()), static_cast<size_t>(stream.Size())).size();
  };
  // The baseline: the same file in a tree of its own, with no unchanged files that could hold
  // chunks on the way.
  TTempDir alone;
  MakeTree(alone, "old", {{"doc.txt", before}});
  MakeTree(alone, "new", {{"doc.txt", after}});
  rtl::TMemoryStream plain;
  pack::BuildPatchScript(alone.Path("old"), alone.Path("new"), plain);

  TTreeSpec oldTree = {{"doc.txt", before}}, newTree = {{"doc.txt", after}};
  for (const char* kept : {"a/keep.ini", "b.cfg", "c/d/e.txt"}) oldTree[kept] = newTree[kept] = std::string("kept ") + kept;
  TTempDir dir;
  MakeTree(dir, "old", oldTree);
  MakeTree(dir, "new", newTree);
  MakeTree(dir, "game", oldTree);
  rtl::TMemoryStream stream;
  const auto summary = pack::BuildPatchScript(dir.Path("old"), dir.Path("new"), stream);
  // The file's backup, each helper twice (its chunk appended, then as the
  // backup), and the file after each helper, to take that helper's chunk.
  EXPECT_EQ(summary.FileRecords, 10u) << "four chunks, three helpers";
  EXPECT_LT(payload(stream), payload(plain) * 3 / 4);
  const TScriptShape shape = ReadShape(Script(stream));
  EXPECT_EQ(shape.CopyTotalField, shape.CopySum);
  rtl::TMemoryStream again;
  pack::BuildPatchScript(dir.Path("old"), dir.Path("new"), again);
  EXPECT_EQ(Script(again), Script(stream)) << "the same trees give the same script";
  // Favouring the install weighs the bytes copied again more: fewer of them, for a larger payload.
  rtl::TMemoryStream light;
  const auto lighter = pack::BuildPatchScript(dir.Path("old"), dir.Path("new"), light, {}, pack::InstallerCountLimit,
                                              pack::TPatchFavour::LightestInstall);
  // The two settings are held against each other both ways. The lighter install copies fewer bytes
  // in total and pays with a larger payload, which must still beat the baseline.
  EXPECT_LT(lighter.CopyTotal, summary.CopyTotal);
  EXPECT_GT(payload(light), payload(stream));
  EXPECT_LT(payload(light), payload(plain)) << "still in chunks: two of them, one helper";
  EXPECT_NO_THROW(pack::ProveScript(dir.Path("old"), dir.Path("new"), light, false, dir.Root));

  const patch::TCheckEntry check = pack::ProveScript(dir.Path("old"), dir.Path("new"), stream, false, dir.Root);
  TLastPercent progress;
  stream.SetPosition(0);
  patch::RunPatchScriptJournaled(stream, dir.Name("game"), progress, check);
  EXPECT_EQ(progress.Last, 100);
  EXPECT_EQ(TreeDifference(ReadTree(dir.Path("game")), newTree), "");
}

TEST(ScriptBuilder, IdenticalTreesGiveAScriptThatChangesNothing) {
  TTempDir dir;
  MakeTree(dir, "old", {{"a", "1"}});
  MakeTree(dir, "new", {{"a", "1"}});
  // MakeTree can't express an empty directory, so these two are made by hand. The script doesn't
  // create them, and each one has to be named in a warning.
  fs::create_directories(dir.Path("new/empty/inner"));
  rtl::TMemoryStream stream;
  const auto summary = pack::BuildPatchScript(dir.Path("old"), dir.Path("new"), stream);
  // The installer reads at least one record, so the script holds one that does nothing.
  EXPECT_EQ(Script(stream), std::string("\0\0\0\0\xFD\xFF", 6));
  ASSERT_EQ(summary.Warnings.size(), 3u);
  EXPECT_NE(summary.Warnings[0].find("'empty'"), std::string::npos) << summary.Warnings[0];
  EXPECT_NE(summary.Warnings[1].find("'empty/inner'"), std::string::npos) << summary.Warnings[1];
  EXPECT_NE(summary.Warnings[2].find("changes nothing"), std::string::npos);
}

TEST(ScriptBuilder, ProgressCoversTheNewTree) {
  TTempDir dir;
  MakeTree(dir, "old", {{"a", Pattern(1000)}});
  MakeTree(dir, "new", {{"a", Pattern(1000, 2)}, {"b", Pattern(500)}});
  std::vector<std::pair<int64_t, std::string>> reports;
  rtl::TMemoryStream stream;
  pack::BuildPatchScript(dir.Path("old"), dir.Path("new"), stream,
                         [&](int64_t done, int64_t total, const std::string& file) {
                           // The total is the size of the new files, 1000 + 500. The old tree's
                           // bytes aren't counted.
                           EXPECT_EQ(total, 1500);
                           reports.emplace_back(done, file);
                         });
  // Files are compared side by side, so they report in any order, but the count only grows.
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front().first, 0);
  for (size_t k = 1; k < reports.size(); ++k) EXPECT_GE(reports[k].first, reports[k - 1].first);
  EXPECT_EQ(reports.back().first, 1500);
}

TEST(ScriptBuilder, NamesBecomeBackslashedWindows1250) {
  // The name gets a leading backslash, '/' becomes '\', and each Czech letter becomes a single
  // byte: Ú is DA, ň is F2 and ů is F9 in Windows-1250.
  EXPECT_EQ(pack::ScriptFileName(u8"Úroveň 1/kůň.txt"), "\\\xDA" "rove\xF2" " 1\\k\xF9\xF2" ".txt");
  EXPECT_EQ(pack::ScriptFileName("a/b/c.d"), "\\a\\b\\c.d");
}

// Each path has one fault, and the message must name it. The device names show that neither an
// extension nor lower case gets around the rule. The limit of 32767 matches the file record, where
// the length of the name is the positive 16-bit kind.
TEST(ScriptBuilder, NamesTheInstallerCannotTakeAreRefusedWithTheReason) {
  struct {
    std::string path;
    const char* reason;
  } const cases[] = {
      {"data/日本.txt", "'日' (U+65E5) has no Windows-1250 form"},
      {"a:b", "':' is not allowed"},
      {"what?.txt", "'?' is not allowed"},
      {std::string("ctl\x01.txt"), "control character"},
      {"dir./f", "cannot end in a dot"},
      {"f ", "cannot end in a dot or a space"},
      {"sub/CON.txt", "device name"},
      {"lpt1", "device name"},
      {"save.tempkdt", "backup files"},
      {std::string(40000, 'n'), "at most 32767"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    try {
      pack::ScriptFileName(U8(c.path));
      ADD_FAILURE() << "accepted";
    } catch (const pack::EBuildError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
  // Names that merely begin like a device name are ordinary ones and must be accepted.
  EXPECT_NO_THROW(pack::ScriptFileName("COM10.txt"));
  EXPECT_NO_THROW(pack::ScriptFileName("console.txt"));
}

TEST(ScriptBuilder, TreesWindowsCannotHoldAreRefused) {
  struct {
    const char* name;
    TTreeSpec old, changed;
    const char* reason;
  } const cases[] = {
      {"letter case", {}, {{"Readme.txt", "a"}, {"README.TXT", "b"}}, "differ only in letter case"},
      {"file over directory", {{"x/f", "1"}}, {{"x", "2"}}, "directory in the old one"},
      {"directory over file", {{"x", "1"}}, {{"x/f", "2"}}, "file in the old one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    MakeTree(dir, "old", c.old);
    MakeTree(dir, "new", c.changed);
    // Where case is ignored, the second file overwrites the first and the tree holds one file
    // instead of two. The clash can't be set up there, so the case is skipped.
    if (ReadTree(dir.Path("new")).size() < c.changed.size()) continue;  // a file system that ignores case
    rtl::TMemoryStream stream;
    try {
      pack::BuildPatchScript(dir.Path("old"), dir.Path("new"), stream);
      ADD_FAILURE() << "accepted";
    } catch (const pack::EBuildError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
  TTempDir dir;
  MakeTree(dir, "new", {{"a", "1"}});
  rtl::TMemoryStream stream;
  // A missing old directory must be an error. Taken as an empty tree, it would give a patch that
  // adds every file.
  EXPECT_THROW(pack::BuildPatchScript(dir.Path("missing"), dir.Path("new"), stream), pack::EBuildError);
}

}  // namespace

namespace {

// Builds the script for old -> new under the given count limit and applies it to a copy of old.
std::string BuildAndApply(TTempDir& dir, int64_t limit, pack::TScriptSummary& summary) {
  rtl::TMemoryStream stream;
  summary = pack::BuildPatchScript(dir.Path("old"), dir.Path("new"), stream, {}, limit);
  // The limit applies to the bytes copied and the bytes of the script together, not to either
  // alone.
  EXPECT_LE(summary.CopyTotal + summary.ScriptSize, limit);
  TLastPercent progress;
  stream.SetPosition(0);
  patch::RunPatchScript(stream, dir.Name("game"), progress);
  return TreeDifference(ReadTree(dir.Path("game")), ReadTree(dir.Path("new")));
}

TEST(ScriptBuilder, APatchOverTheCountLimitIsWrittenInPlaceWhereThatFits) {
  const std::string binary = Noise(100000, 21);
  std::string edited = binary;
  for (size_t at : {1000, 40000, 70000}) edited[at] ^= 0x33;
  // Ten bytes inserted near the end shift only the tail. Written in place, the file needs the
  // three single bytes and the 3010 from 97000 on, well under 20000, while a rebuild copies nearly
  // all of its 100000 bytes and goes over.
  edited.insert(97000, "0123456789");
  TTempDir dir;
  MakeTree(dir, "old", {{"f.pak", binary}});
  MakeTree(dir, "new", {{"f.pak", edited}});
  MakeTree(dir, "game", {{"f.pak", binary}});
  pack::TScriptSummary summary;
  EXPECT_EQ(BuildAndApply(dir, pack::InstallerCountLimit, summary), "");
  EXPECT_EQ(summary.BackupFiles, 1u) << "without a limit in sight the file is rebuilt: the smaller script";

  // Writes the old content over the file patched by the first run, so the second script finds the
  // file it was built for.
  MakeTree(dir, "game", {{"f.pak", binary}});
  EXPECT_EQ(BuildAndApply(dir, 20000, summary), "");
  EXPECT_EQ(summary.BackupFiles, 0u);
  EXPECT_EQ(summary.CopyTotal, 0);
}

// Every fragment in "said" must appear in the message. In the first case 5000 + 600 bytes and the
// 4 of the header make 5604, which is 2604 over the limit of 3000. The 9000 zero bytes of
// zeros.pak don't count towards that sum. In the second, a byte added at the front shifts the
// whole file, so neither writing it again nor copying its 4000 bytes fits into 2000.
TEST(ScriptBuilder, APatchNothingFitsIsRefusedWithItsLargestFilesAndHowFarOver) {
  struct {
    const char* name;
    TTreeSpec old, changed;
    int64_t limit;
    std::vector<std::string> said;
  } const cases[] = {
      {"added files, refused before any matching", {{"a", "1"}},
       {{"a", "1"}, {"big.pak", std::string(5000, 'b')}, {"small.pak", std::string(600, 's')},
        {"zeros.pak", std::string(9000, '\0')}},
       3000, {"at least 5604 bytes, 2604 more than", "'big.pak' (5000 bytes), 'small.pak' (600 bytes)"}},
      {"a changed file even in place", {{"f.pak", Noise(4000, 3)}}, {{"f.pak", "x" + Noise(4000, 3)}}, 2000,
       {"more than its 32-bit progress count takes (2000)", "'f.pak'"}},
      {"a changed file that differs everywhere, refused before any matching", {{"f.pak", std::string(3000, '\0')}},
       {{"f.pak", std::string(3000, 'x')}}, 2000, {"at least 3004 bytes, 1004 more than", "'f.pak' (3000 bytes)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    MakeTree(dir, "old", c.old);
    MakeTree(dir, "new", c.changed);
    rtl::TMemoryStream stream;
    try {
      pack::BuildPatchScript(dir.Path("old"), dir.Path("new"), stream, {}, c.limit);
      ADD_FAILURE() << "accepted";
    } catch (const pack::EBuildError& e) {
      for (const auto& part : c.said) EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
    }
  }
}

}  // namespace
