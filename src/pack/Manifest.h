// The patch author's description of an installer: a TOML file naming the
// window's texts, pictures and buttons, how the game is found, and where the
// patch comes from. Reading it checks everything the installer will rely on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pack/PatchFavour.h"
#include "pack/SkinWriter.h"

namespace pack {

struct TManifest {
  // The skin record's fields: Windows-1250 text, bitmaps checked and trimmed
  // to the bytes the installer's loader reads.
  TSkin Skin;
  // The patch: two trees, and the script that turns one into the other when
  // it was written before (otherwise the trees are compared).
  std::filesystem::path OldTree, NewTree;
  std::filesystem::path ScriptFile;
  // Whether the installer deletes the files only the old tree has, once the run has succeeded.
  bool DeleteRemoved = false;
  bool Compress = true;
  // What the script builder favours: "download" (the default), the smallest
  // payload; "install", less copying on the player's disk for a larger payload.
  TPatchFavour Favour = TPatchFavour::SmallestDownload;
  std::optional<std::string> Key;  // Windows-1250; encrypts the payload when present
};

// Reads the manifest file; relative paths in it are taken from its directory.
// Raises EBuildError with the file's name and the field at fault: the file
// cannot be read or is not TOML, a field is missing, unknown or of the wrong
// type, a text has no Windows-1250 form or is too long, a bitmap cannot be
// read or is not one the installer loads, or the patch source is unclear.
TManifest LoadManifest(const std::filesystem::path& file);

// The same for manifest text already in memory; sourceName names it in messages.
TManifest ParseManifest(std::string_view text, const std::filesystem::path& baseDirectory,
                        const std::string& sourceName);

// The bytes of the bitmap file that the installer's loader reads (the file
// without anything after its pixels). Raises EBuildError, naming what, when
// the loader refuses the file, finds the pixels elsewhere than right after
// the colour table, needs more bytes than the file has, or finds no pixel.
std::vector<uint8_t> CheckedBitmap(const std::vector<uint8_t>& file, const std::string& what);

}  // namespace pack
