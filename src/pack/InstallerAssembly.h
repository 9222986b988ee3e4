// The installer as build makes it from a manifest: the patch script (compared
// from the two trees or taken from a file) proved, the skin record, the check
// entry, all in one container appended to the installer program.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pack/Manifest.h"
#include "pack/ScriptBuilder.h"
#include "patch/CheckEntry.h"
#include "rtl/Streams.h"

namespace pack {

// What the steps of an assembly report while they run; either may be empty.
struct TAssemblyProgress {
  TScriptProgress Comparing;                         // while the trees are compared
  std::function<void(const std::string&)> Status;    // when a step begins
};

// What went into the installer, for the tool's report.
struct TInstallerAssembly {
  std::optional<TScriptSummary> Summary;  // when the script came from comparing the trees
  patch::TCheckEntry Check;
  int64_t StubSize = 0, ScriptSize = 0, SkinSize = 0, CheckSize = 0, PayloadSize = 0;
  bool Compressed = false, Enciphered = false;
  // Files only the old tree has that the installer deletes after a good run.
  std::vector<std::string> DeletedAfterRun;
  // Seconds the steps took: the script (compared or read), its proof (the
  // payload is compressed meanwhile), what finishing the payload took after
  // the proof, and the whole assembly.
  double ScriptSeconds = 0, ProofSeconds = 0, AfterProofSeconds = 0, TotalSeconds = 0;
};

// Runs write on the stream the installer goes to, from its position on; the
// stream must be readable and seekable there, as the payload is written while
// it is made. Raises what write raises.
using TInstallerOutput = std::function<void(const std::function<void(rtl::TStream& out)>& write)>;

// Makes the installer: the program stub (stubName names it in messages)
// followed by the payload the manifest describes, written through output once
// the script is made. Raises EBuildError when the program's layout cannot
// carry a payload, a link in the new tree leaves it, a script file is too
// short, the temporary directory cannot take the script, or the script's
// proof fails; what the manifest's files raise when they cannot be read; and
// what output and the stream's writes raise, the stream then holding part of
// an installer.
TInstallerAssembly AssembleInstaller(const TManifest& manifest, const std::string& stubName,
                                     const std::vector<uint8_t>& stub, const TInstallerOutput& output,
                                     const TAssemblyProgress& progress = {});

}  // namespace pack
