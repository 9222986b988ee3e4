// zaplata-pack apply as a process: what it prints and how it exits.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <sys/wait.h>

#include "pack/ContainerWriter.h"
#include "pack/ScriptWriter.h"
#include "unit/TempDir.h"

using testing_support::TTempDir;

namespace {

// Runs the pack tool's apply command through a shell and checks its exit status, its printed text
// and the files it leaves. A test builds a script in memory, has it wrapped in a container on
// disk, and passes that path with a game directory to RunPack, which hands back status and output
// together. All paths lie in the fixture's temporary directory, which is fresh for each test, so
// nothing carries over from one test to the next.
struct TResult {
  int Exit;
  std::string Output;  // stdout and stderr together
};

// The tool under test: $ZAPLATA_PACK, or the one built beside the tests directory.
std::string PackTool() {
  if (const char* pack = std::getenv("ZAPLATA_PACK")) return pack;
  // Resolving the link gives the test binary's real path; the two parent steps drop its file name
  // and its directory, so /b/tests/t leads to /b/zaplata-pack.
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "zaplata-pack";
}

// The arguments reach the shell as they stand, so callers must quote paths themselves, as Payload
// and GameDir do.
TResult RunPack(const std::string& args) {
  FILE* p = ::popen(("'" + PackTool() + "' " + args + " 2>&1").c_str(), "r");
  TResult r{-1, {}};
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.Output.append(buf.data(), n);
  // Called only once the output has been read to its end, so a tool that prints much cannot block
  // on a full pipe while it is waited for.
  const int status = ::pclose(p);
  // The wait status packs more than the exit code, so it must be unpacked; -1 for an abnormal end
  // matches none of the codes the tests expect.
  r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class ApplyCommand : public ::testing::Test {
 protected:
  // Writes a container holding the entries to payload.bin and returns its quoted path.
  std::string Payload(const std::vector<pack::TContainerEntry>& entries, const pack::TContainerOptions& options = {}) {
    rtl::TMemoryStream out;
    pack::WriteContainer(out, entries, options);
    // Each call overwrites the same file, so only the latest payload of a test exists.
    Dir.Put("payload.bin", std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size())));
    return "'" + Dir.Name("payload.bin") + "'";
  }
  std::string GameDir() const { return " --game-dir '" + Dir.Name("game") + "'"; }

  static std::string Script(const std::function<void(pack::TScriptWriter&)>& build, std::optional<int32_t> total = {}) {
    rtl::TMemoryStream s;
    pack::TScriptWriter w(s);
    build(w);
    w.Finish(total);
    return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
  }

  TTempDir Dir;
};

TEST_F(ApplyCommand, AppliesAnEncipheredPayloadAndPrintsASummaryOffATerminal) {
  const std::string script = Script([](pack::TScriptWriter& w) {
    w.File("\\data\\f.txt", 5);
    w.Write(0, "hello");
  });
  pack::TContainerOptions options;
  options.Encrypt = true;
  // The same four bytes are given to the tool below as 6b6cede8.
  options.Key = "kl\xED\xE8";  // "klíč" in Windows-1250
  const std::string payload = Payload({{"DATA", script}, {"HEAD", "x"}}, options);
  const std::string summary = "applied " + Dir.Name("payload.bin") + " to " + Dir.Name("game") +
                              ": 1 file records, 37 bytes of script and copies in T s\n";
  struct {
    const char* Option;
    std::string Output;
  } const cases[] = {
      {"", summary},
      // A line per file, in the host's form.
      {" -v", Dir.Name("game") + "/data/f.txt\n" + summary},
      {" --quiet", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Option);
    // Without this, a file left by the previous option could satisfy the content check.
    std::filesystem::remove_all(Dir.Path("game"));
    const TResult r = RunPack("apply " + payload + GameDir() + " --key-hex 6b6cede8" + c.Option);
    EXPECT_EQ(r.Exit, 0) << r.Output;
    EXPECT_EQ(Dir.Get("game/data/f.txt"), "hello");
    // The time taken varies; the rest of the line does not.
    EXPECT_EQ(std::regex_replace(r.Output, std::regex(" in [0-9]+\\.[0-9] s\n"), " in T s\n"), c.Output);
  }
  // Quiet and verbose together are refused as a usage error, with 2 rather than the 1 of a failed
  // apply.
  EXPECT_EQ(RunPack("apply " + payload + GameDir() + " -q -v").Exit, 2);
}

TEST_F(ApplyCommand, TakesAGameDirectoryInTheHostsFormWithMissingParents) {
  const std::string payload = Payload({{"DATA", Script([](pack::TScriptWriter& w) {
                                          w.File("\\data\\f.txt", 2);
                                          w.Write(0, "ok");
                                        })}});
  // Neither new nor game exists yet, so two levels have to be created.
  const TResult r = RunPack("apply " + payload + " --game-dir '" + Dir.Name("new") + "/game'");
  EXPECT_EQ(r.Exit, 0) << r.Output;
  EXPECT_EQ(Dir.Get("new/game/data/f.txt"), "ok");
}

TEST_F(ApplyCommand, ReportsTheEngineMessageAndExitsWithOne) {
  // Put does not create parent directories, so this must come first.
  std::filesystem::create_directory(Dir.Path("game"));
  Dir.Put("game/f", "old");
  Dir.Put("game/f.TempKDT", "left over");
  struct {
    const char* what;
    std::vector<pack::TContainerEntry> entries;
    std::string message;
  } const cases[] = {
      {"taken backup name", {{"DATA", Script([](pack::TScriptWriter& w) { w.File("\\f", 0, 1); })}},
       "I/O error 183"},
      {"no DATA", {{"HEAD", "x"}}, "File is corrupt."},
      // A total of 1 byte: the percentage passes 65535 at the 656th byte.
      {"percentage beyond the bar", {{"DATA", Script([](pack::TScriptWriter& w) {
                                         w.File("\\g", 0);
                                         // The total counts two bytes for each of these, 813 in
                                         // all with the 4 and 9 before them, well past the 656th:
                                         // 655 * 100 = 65500 still fits, 656 * 100 = 65600 does
                                         // not.
                                         for (int i = 0; i < 400; ++i) w.Other(-3);
                                       }, -(4 + 9 + 800 - 1))}},
       "Value must be between 0 and 65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TResult r = RunPack("apply " + Payload(c.entries) + GameDir());
    EXPECT_EQ(r.Exit, 1);
    // The newline in the pattern makes the message end there, so a longer one would not match.
    EXPECT_NE(r.Output.find("zaplata-pack apply: " + c.message + "\n"), std::string::npos) << r.Output;
  }
  // The refused backup must leave the original file's content untouched.
  EXPECT_EQ(Dir.Get("game/f"), "old");
}

}  // namespace
