// The target kept open across the records of one file writes the same tree,
// fails the same way and reports the same progress as reopening it for every
// record; long records report progress between their pieces.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "patch/ScriptRun.h"
#include "pack/ScriptWriter.h"
#include "rtl/Exception.h"
#include "unit/TempDir.h"

using pack::TScriptWriter;
using testing_support::Pattern;
using testing_support::TTempDir;

namespace {

// Keeps the two kinds of report apart. Target paths and percentages share Events in arrival order,
// while reports made inside a record go to Working_, so a test can count either kind without the
// other disturbing it.
class TRecorder : public patch::TPatchProgress {
 public:
  void TargetChanged(const std::string& targetPath) override {
    Events.push_back(targetPath);
    if (OnTarget) OnTarget(targetPath);
  }
  void PercentChanged(int32_t percent) override { Events.push_back(std::to_string(percent) + "%"); }
  void Working(int32_t percent) override { Working_.push_back(percent); }
  std::vector<std::string> Events;
  std::vector<int32_t> Working_;
  // Optional hook, run from within TargetChanged after the path is recorded. It lets a test touch
  // the file system while the script is still running.
  std::function<void(const std::string&)> OnTarget;
};

// Finish must run before the bytes are taken. The string is built with an explicit length because
// scripts contain zero bytes, which would end a plain C string early.
std::string Script(const std::function<void(TScriptWriter&)>& build) {
  rtl::TMemoryStream stream;
  TScriptWriter writer(stream);
  build(writer);
  writer.Finish();
  return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

// Keys are relative with forward slashes, so trees from two different temporary roots compare
// equal. Directories get a marker value, so an empty one that is missing or extra still shows up
// as a difference.
std::map<std::string, std::string> Tree(const TTempDir& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.Root)) {
    const std::string rel = std::filesystem::relative(e.path(), dir.Root).generic_string();
    tree[rel] = e.is_directory() ? "<dir>" : dir.Get(rel);
  }
  return tree;
}

struct TOutcome {
  std::map<std::string, std::string> Tree;
  std::vector<std::string> Events;
  // Empty when the script ran to its end.
  std::string Failure;
};

// Each call builds its own directory with the same three seed files, so two runs differ only in
// keepOpen. setUp runs after the seeding and can therefore replace seed files; onTarget fires
// during the run.
TOutcome RunOnce(const std::string& script, bool keepOpen, const std::function<void(TTempDir&)>& setUp,
                 const std::function<void(TTempDir&, const std::string&)>& onTarget) {
  TTempDir dir;
  std::filesystem::create_directories(dir.Path("game/sub"));
  dir.Put("game/a", Pattern(150000, 1));
  dir.Put("game/sub/b", Pattern(70000, 2));
  dir.Put("game/c", "0123456789");
  if (setUp) setUp(dir);
  TRecorder progress;
  if (onTarget) progress.OnTarget = [&](const std::string& t) { onTarget(dir, t); };
  TOutcome outcome;
  rtl::TMemoryStream entry;
  entry.WriteBuffer(script.data(), static_cast<int64_t>(script.size()));
  // Writing leaves the position at the end, so without the rewind the run would start reading past
  // the script.
  entry.SetPosition(0);
  patch::TRunOptions options;
  options.KeepTargetOpen = keepOpen;
  try {
    patch::RunScript(entry, dir.Name("game"), progress, options);
  } catch (const rtl::Exception& e) {
    // The exception's type goes in front of the message, so equal messages from different classes
    // still count as different failures.
    outcome.Failure = typeid(e).name() + std::string(": ") + e.Message;
  }
  // Whatever the run held is closed: every file opens exclusively.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.Root))
    if (e.is_regular_file()) {
      // Runs after a failed script too, so a handle left open by an exception is caught. Opening
      // for reading also works on a file the case has made read-only.
      EXPECT_NO_THROW(rtl::TFileStream(e.path().string(), rtl::fmOpenRead)) << e.path();
    }
  outcome.Tree = Tree(dir);
  outcome.Events = progress.Events;
  return outcome;
}

TEST(KeptTarget, SameTreeFailureAndProgressAsReopeningPerRecord) {
  const std::string big = Pattern(200000, 7);
  struct {
    const char* what;
    std::function<void(TScriptWriter&)> build;
    std::function<void(TTempDir&)> setUp;
    std::function<void(TTempDir&, const std::string&)> onTarget;
  } const cases[] = {
      {"targets switch between records of several files",
       [&](TScriptWriter& w) {
         w.File("\\a", 150000);
         w.Write(10, "xyz");
         w.Write(149999, "tail");
         w.File("\\new\\n", 0);
         w.Append(big);
         w.Append("!");
         w.File("\\a", 5);  // the same file again after another
         w.Append("again");
         w.Write(2, "W");
       }, nullptr, nullptr},
      {"copies across backups of two files, one without its own backup",
       [&](TScriptWriter& w) {
         w.File("\\a", 0, 1);
         w.Copy(100, 100000);
         w.Append("mid");
         w.Copy(0, 10);
         w.File("\\x", 0);  // no backup: copies read a's backup
         w.Copy(5000, 70000);
         w.File("\\sub\\b", 0, 1);
         w.Copy(60000, 10000);
         w.Write(0, "B");
       }, nullptr, nullptr},
      {"bytes written over copies still gathered, and over bytes already written out",
       [&](TScriptWriter& w) {
         w.File("\\a", 0, 1);
         w.Copy(100, 5000);
         w.Write(10, "XY");
         w.Write(4998, "ZZ");  // the copy's last bytes: the next copy goes on after them
         w.Copy(6000, 300);
         w.Write(5001, "q");
         w.Write(3, "r");      // no longer in the last piece
         w.Copy(0, 140000);
         w.Write(5300 + 100000, "far");
         w.Write(9, "s");
         w.File("\\sub\\b", 70000);  // in place
         w.Write(100, "abcdef");
         w.Write(102, "Z");
       }, nullptr, nullptr},
      {"fails midway on a copy beyond the backup's end",
       [&](TScriptWriter& w) {
         w.File("\\c", 0, 1);
         w.Copy(0, 4);
         w.Append("++");
         w.Copy(8, 5);
         w.Append("never");
       }, nullptr, nullptr},
      {"fails midway on a script cut inside a long write",
       [&](TScriptWriter& w) {
         w.File("\\n", 0);
         w.Append("start");
         w.Raw(std::string("\0\0\0\0\0\0", 6));
         w.Raw(std::string("\x40\x0D\x03\0", 4));  // 200,000 bytes announced
         w.Raw(big.substr(0, 130000));
       }, nullptr, nullptr},
      {"fails when the next file's target turns read-only",
       [&](TScriptWriter& w) {
         w.File("\\a", 100);
         w.Append("one");
         w.File("\\c", 10);
         w.Append("two");
       },
       nullptr,
       [](TTempDir& dir, const std::string& target) {
         if (target.size() >= 2 && target.substr(target.size() - 2) == "\\c") dir.MakeReadOnly("game/c");
       }},
  };
  const bool readOnlyHolds = TTempDir().ReadOnlyHolds();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what).find("read-only") != std::string::npos && !readOnlyHolds) continue;
    const std::string script = Script(c.build);
    const TOutcome reopened = RunOnce(script, false, c.setUp, c.onTarget);
    const TOutcome kept = RunOnce(script, true, c.setUp, c.onTarget);
    EXPECT_EQ(kept.Tree, reopened.Tree);
    EXPECT_EQ(kept.Failure, reopened.Failure);
    EXPECT_EQ(kept.Failure.empty(), std::string(c.what).rfind("fails", 0) != 0) << kept.Failure;
    EXPECT_EQ(kept.Events.size(), reopened.Events.size());
    // The paths differ by their temporary roots; the rest must match.
    for (size_t i = 0; i < std::min(kept.Events.size(), reopened.Events.size()); ++i)
      if (kept.Events[i].back() == '%') {
        EXPECT_EQ(kept.Events[i], reopened.Events[i]) << i;
      }
  }
}

TEST(KeptTarget, ClosedBeforeTheNextFileRecord) {
  TTempDir dir;
  TRecorder progress;
  std::vector<bool> previousFree;
  // Called when the second file is announced. Opening the first for writing succeeds only if the
  // run has already let go of it; the probe's own handle closes at the end of the try block.
  progress.OnTarget = [&](const std::string& target) {
    if (target.size() < 4 || target.substr(target.size() - 4) != "\\two") return;
    try {
      rtl::TFileStream exclusive(dir.Name("game/one"), rtl::fmOpenWrite);
      previousFree.push_back(true);
    } catch (const rtl::EFOpenError&) {
      previousFree.push_back(false);
    }
  };
  const std::string script = Script([](TScriptWriter& w) {
    w.File("\\one", 0);
    w.Append("1");
    w.File("\\two", 0);
    w.Append("2");
  });
  rtl::TMemoryStream entry;
  entry.WriteBuffer(script.data(), static_cast<int64_t>(script.size()));
  entry.SetPosition(0);
  patch::RunScript(entry, dir.Name("game"), progress, patch::TRunOptions{});
  // Exactly one true entry is required, so the test also fails if the second target is never
  // announced, which would leave the vector empty.
  EXPECT_EQ(previousFree, std::vector<bool>{true});
}

TEST(KeptTarget, LongRecordsReportBetweenPiecesAndKeepTheRecordPercentages) {
  TTempDir dir;
  std::filesystem::create_directories(dir.Path("game"));
  dir.Put("game/old", Pattern(300000, 3));
  TRecorder progress;
  const std::string script = Script([](TScriptWriter& w) {
    w.File("\\old", 0, 1);
    w.Copy(0, 300000);            // five pieces: four reports between them
    w.Write(0, Pattern(61440));   // one piece: none
    w.Append(Pattern(130000, 5)); // three pieces: two
  });
  rtl::TMemoryStream entry;
  entry.WriteBuffer(script.data(), static_cast<int64_t>(script.size()));
  entry.SetPosition(0);
  patch::RunScript(entry, dir.Name("game"), progress, patch::TRunOptions{});
  // With pieces of 61,440 bytes, 300,000 takes five and 130,000 takes three, so 4 + 0 + 2 reports.
  // ASSERT stops here on a mismatch because the first element is read below.
  ASSERT_EQ(progress.Working_.size(), 6u);
  // Copied bytes count as work although the script holds only their offset and length, so they are
  // added to the script's own size.
  const int64_t total = 300000 + static_cast<int64_t>(script.size());
  const int64_t head = 4 + 2 + 4 + 4 + 1;  // CopyTotal and the file record ("\old")
  // The first report comes after one piece: 15 bytes of head, 10 that introduce the copy and
  // 61,440 copied, 61,465 in all.
  EXPECT_EQ(progress.Working_[0], patch::ProgressPercentage(static_cast<int32_t>(head + 2 + 8 + 61440), static_cast<int32_t>(total)));
  for (size_t i = 1; i < progress.Working_.size(); ++i) EXPECT_LE(progress.Working_[i - 1], progress.Working_[i]);
  std::vector<std::string> percents;
  for (const auto& e : progress.Events)
    if (e.back() == '%') percents.push_back(e);
  // Still four, however many pieces the records were split into.
  EXPECT_EQ(percents.size(), 4u);
  EXPECT_EQ(percents.back(), "100%");
}

}  // namespace
