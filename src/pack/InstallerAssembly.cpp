#include "pack/InstallerAssembly.h"

#include <atomic>
#include <chrono>
#include <future>

#include "pack/BuildError.h"
#include "pack/ContainerWriter.h"
#include "pack/ScriptProof.h"
#include "pack/SkinWriter.h"
#include "pack/SpooledStream.h"
#include "pack/StubImage.h"
#include "pack/Win1250Text.h"

namespace pack {
namespace {

std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

void ReadScriptFile(const std::filesystem::path& path, rtl::TMemoryStream& script) {
  std::string why;
  const auto name = Win1250Form(Utf8(path), &why);
  if (!name) throw EBuildError(Utf8(path) + ": " + why);
  rtl::TFileStream file(*name, rtl::fmOpenRead | rtl::fmShareDenyWrite);
  if (file.Size() > 0) script.CopyFrom(file, file.Size());
}

}  // namespace

TInstallerAssembly AssembleInstaller(const TManifest& manifest, const std::string& stubName,
                                     const std::vector<uint8_t>& stub, const TInstallerOutput& output,
                                     const TAssemblyProgress& progress) {
  const auto status = [&](const std::string& text) {
    if (progress.Status) progress.Status(text);
  };
  using TClock = std::chrono::steady_clock;
  const TClock::time_point start = TClock::now();
  const auto since = [](TClock::time_point from) {
    return std::chrono::duration<double>(TClock::now() - from).count();
  };
  TInstallerAssembly made;
  made.StubSize = static_cast<int64_t>(stub.size());
  // The program first: a wrong one should not cost a long comparison.
  if (const std::string layout = StubLayoutProblem(stub); !layout.empty())
    throw EBuildError(stubName + " cannot carry a payload: " + layout);

  // A link in the new tree that leaves it would carry a file from elsewhere into the game.
  RefuseLinksLeavingTree(manifest.NewTree);

  // The proof's reading of the trees takes a while and needs no script: it runs meanwhile.
  std::atomic<bool> stopReading = false;
  std::future<TProofTrees> trees = std::async(std::launch::async, [&] {
    return ReadProofTrees(manifest.OldTree, manifest.NewTree, &stopReading);
  });
  // A failure before the proof stops the reading (the future then waits for it).
  const struct TStop {
    std::atomic<bool>& Flag;
    ~TStop() { Flag = true; }
  } stopOnExit{stopReading};
  rtl::TMemoryStream script;
  const TClock::time_point scriptStart = TClock::now();
  if (!manifest.ScriptFile.empty()) {
    ReadScriptFile(manifest.ScriptFile, script);
    // CopyTotal and at least one record; the installer reads nothing less.
    if (script.Size() < 6) throw EBuildError(Utf8(manifest.ScriptFile) + " is too short to be a patch script");
  } else {
    // The script goes to a file while it is made: one that carries a big file
    // whole would otherwise be held beside that file's bytes.
    TSpooledStream spool(std::filesystem::temp_directory_path());
    made.Summary = BuildPatchScript(manifest.OldTree, manifest.NewTree, spool, progress.Comparing, InstallerCountLimit,
                                    manifest.Favour);
    spool.ReadAll(script);
  }
  made.ScriptSeconds = since(scriptStart);

  const std::vector<uint8_t> head = SkinRecord(manifest.Skin);
  const std::vector<TContainerBytes> entries = {
      {"DATA", {reinterpret_cast<const char*>(script.Memory()), static_cast<size_t>(script.Size())}},
      {"HEAD", {reinterpret_cast<const char*>(head.data()), head.size()}}};
  TContainerOptions options;
  options.Compress = manifest.Compress;
  options.Encrypt = manifest.Key.has_value();
  if (options.Encrypt) options.Key = *manifest.Key;
  TContainerEntry check;
  // Opened only once the script is made, so that an installer written into
  // the new tree does not become part of it.
  output([&](rtl::TStream& out) {
    const int64_t at = out.Position();
    if (!stub.empty()) out.WriteBuffer(stub.data(), made.StubSize);
    // The proof takes long and runs on one thread: the payload is compressed meanwhile.
    status(options.Compress ? "proving the patch script on a copy of the old version, compressing the payload"
                            : "proving the patch script on a copy of the old version");
    TClock::time_point proved;
    WriteContainer(
        out, entries,
        [&] {
          const TClock::time_point proofStart = TClock::now();
          // The script stays as it is: its bytes are being compressed meanwhile.
          made.Check = ProveScript(trees.get(), script, manifest.DeleteRemoved);
          check = CheckEntryFor(made.Check, entries);
          made.ProofSeconds = since(proofStart);
          proved = TClock::now();
          return check;
        },
        options);
    made.AfterProofSeconds = since(proved);
    made.PayloadSize = out.Position() - at - made.StubSize;
  });

  made.ScriptSize = script.Size();
  made.SkinSize = static_cast<int64_t>(head.size());
  made.CheckSize = static_cast<int64_t>(check.Data.size());
  made.Compressed = options.Compress;
  made.Enciphered = options.Encrypt;
  // Files only in the old tree are not kept when the author asked for their deletion.
  if (made.Summary && manifest.DeleteRemoved) made.DeletedAfterRun.swap(made.Summary->RemovedButKept);
  made.TotalSeconds = since(start);
  return made;
}

}  // namespace pack
