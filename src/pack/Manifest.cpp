/*
 * Turns the text of a TOML manifest into a TManifest: button captions and rectangles, the target
 * location, bitmaps already read and checked, and the paths and options of the patch. LoadManifest
 * reads the file and passes its directory on, so that ParseManifest can resolve relative paths.
 * ParseManifest wraps each table in a TSection, which checks types and remembers the keys it was
 * asked for. RejectUnknown compares that record with the table, so it has to run after the last
 * lookup in a section. A problem ends the parse at once with an EBuildError that says where it was
 * found.
 */
#include "pack/Manifest.h"

#include <fstream>
#include <set>
#include <sstream>

#include <toml++/toml.h>

#include "image/Bitmap.h"
#include "pack/BuildError.h"
#include "pack/Win1250Text.h"
#include "rtl/CountedString.h"
#include "rtl/Streams.h"

namespace pack {
namespace {

namespace fs = std::filesystem;

constexpr size_t MaxCountedString = rtl::MaxCountedStringLength;
constexpr size_t MaxValueName = 255;  // the installer keeps only this much of a registry value name

// The bytes are copied out of the u8string, so messages hold UTF-8 whatever narrow encoding the
// platform uses for paths.
std::string Utf8(const fs::path& path) {
  const auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

// The detour through char8_t makes the path constructor read the text as UTF-8; a plain
// std::string would be taken in the platform's narrow encoding.
fs::path PathFromUtf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::vector<uint8_t> ReadFile(const fs::path& path, const std::string& what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EBuildError(what + ": cannot open '" + Utf8(path) + "'");
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw EBuildError(what + ": cannot read '" + Utf8(path) + "'");
  return bytes;
}

// One table of the manifest: typed access to its keys, with messages that
// name the file, the line and the dotted key, and a check for unknown keys.
class TSection {
 public:
  // Keeps references to the table and the source name, so both must outlive the section; in
  // ParseManifest they are the local document and the sourceName parameter.
  TSection(const toml::table& table, std::string name, const std::string& source)
      : table_(table), name_(std::move(name)), source_(source) {}

  const std::string& Name() const { return name_; }

  // "FILE:LINE: section.key " and what is wrong, a predicate ("must be ...").
  [[noreturn]] void Fail(const char* key, const std::string& predicate) const { Raise(key, " " + predicate); }
  // "FILE:LINE: section.key: " and the reason.
  [[noreturn]] void FailBecause(const char* key, const std::string& reason) const { Raise(key, ": " + reason); }

  // Marks the key as known even when it is absent, which is harmless because RejectUnknown goes
  // through the keys that are present.
  bool Has(const char* key) {
    used_.insert(key);
    return table_.contains(key);
  }

  // An absent key gives nullopt and a present but empty text gives an empty string, so callers can
  // treat the two differently, as File and the patch key do.
  std::optional<std::string> Utf8Text(const char* key) {
    const toml::node* node = Find(key);
    if (!node) return std::nullopt;
    if (!node->is_string()) Fail(key, "must be a text in quotes");
    return node->as_string()->get();
  }
  std::string RequiredUtf8Text(const char* key) {
    auto text = Utf8Text(key);
    if (!text) Missing(key);
    return *text;
  }

  // A text as the payload holds it: Windows-1250, at most limit bytes.
  std::optional<std::string> Text(const char* key, size_t limit = MaxCountedString) {
    auto utf8 = Utf8Text(key);
    if (!utf8) return std::nullopt;
    std::string text;
    try {
      text = Win1250Text(*utf8, "");
    } catch (const EBuildError& e) {
      // FailBecause writes its own colon and space before the reason, so the first two characters
      // of the caught message are dropped.
      FailBecause(key, std::string(e.what()).substr(2));
    }
    // The limit applies after the conversion: a letter that takes two bytes in UTF-8 counts as one
    // here, because Windows-1250 has one byte per character.
    if (text.size() > limit)
      Fail(key, "is " + std::to_string(text.size()) + " characters long; the installer takes at most " +
                    std::to_string(limit));
    return text;
  }
  std::string RequiredText(const char* key) {
    auto text = Text(key);
    if (!text) Missing(key);
    return *text;
  }

  // Absence is kept apart from false so that each caller picks its own default: compress falls
  // back to true, delete_removed to false.
  std::optional<bool> Flag(const char* key) {
    const toml::node* node = Find(key);
    if (!node) return std::nullopt;
    if (!node->is_boolean()) Fail(key, "must be true or false");
    return node->as_boolean()->get();
  }

  // [left, top, width, height], each a signed 32-bit number of pixels.
  void Rectangle(const char* key, TSkinButton& button) {
    const toml::node* node = Find(key);
    if (!node) Missing(key);
    const toml::array* values = node->as_array();
    if (!values || values->size() != 4) Fail(key, "must be [left, top, width, height]");
    // The order of the pointers ties array positions to fields: [10, 20, 75, 25] gives Left 10,
    // Top 20, Width 75 and Height 25.
    int32_t* fields[4] = {&button.Left, &button.Top, &button.Width, &button.Height};
    for (size_t k = 0; k < 4; ++k) {
      // as_integer gives null for any other type, so 10.0 is refused too. TOML integers have 64
      // bits, hence the range check before the cast; negative values pass.
      const auto* v = (*values)[k].as_integer();
      if (!v || v->get() < INT32_MIN || v->get() > INT32_MAX)
        Fail(key, "must be [left, top, width, height] in whole pixels");
      *fields[k] = static_cast<int32_t>(v->get());
    }
  }

  // A file named by the key, relative to the manifest's directory.
  std::optional<fs::path> File(const char* key, const fs::path& base) {
    auto text = Utf8Text(key);
    if (!text) return std::nullopt;
    if (text->empty()) Fail(key, "names no file");
    const fs::path path = PathFromUtf8(*text);
    // Only the path is formed here; whether the file exists shows when something opens it.
    return path.is_absolute() ? path : base / path;
  }

  std::vector<uint8_t> Bitmap(const char* key, const fs::path& base) {
    const auto path = File(key, base);
    if (!path) Missing(key);
    // File has found the key by now, so get returns a node and the message can carry the key's own
    // line, as in "FILE:3: window.background".
    const std::string what = Where(table_.get(key)->source()) + Dotted(key);
    return CheckedBitmap(ReadFile(*path, what), what + " '" + Utf8(*path) + "'");
  }

  // An absent key has no line of its own, so the message points to where its table starts.
  [[noreturn]] void Missing(const char* key) const {
    throw EBuildError(Where(table_.source()) + Dotted(key) + " is missing");
  }

  // Must follow the last lookup in the section: a valid key that has not been asked for yet would
  // be reported as a misspelling.
  void RejectUnknown() const {
    for (auto&& [key, node] : table_) {
      const std::string k(key.str());
      if (!used_.count(k))
        throw EBuildError(Where(node.source()) + "unknown key " + Dotted(k.c_str()) + " (a misspelling?)");
    }
  }

  // Lines count from 1, so 0 marks a region without a position; ReadLocation passes an empty
  // region to get the source name alone.
  std::string Where(const toml::source_region& region) const {
    if (region.begin.line == 0) return source_ + ": ";
    return source_ + ":" + std::to_string(region.begin.line) + ": ";
  }

 private:
  // The typed getters look keys up through here, which is how a key gets recorded as used.
  const toml::node* Find(const char* key) {
    used_.insert(key);
    return table_.get(key);
  }
  std::string Dotted(const char* key) const { return name_.empty() ? key : name_ + "." + key; }
  // Takes the line of the key when it is present and of the table otherwise; the second case
  // arises when the info table lacks a glyph that the other buttons have.
  [[noreturn]] void Raise(const char* key, const std::string& tail) const {
    const toml::node* node = table_.get(key);
    throw EBuildError(Where(node ? node->source() : table_.source()) + Dotted(key) + tail);
  }

  const toml::table& table_;
  std::string name_;
  const std::string& source_;
  std::set<std::string> used_;
};

void ReadLocation(TSection& location, TSkin& skin) {
  // Both keys are asked for before the choice, so both are recorded and giving the two together
  // gets the message below instead of one about an unknown key.
  const bool registry = location.Has("registry"), directory = location.Has("directory");
  if (registry == directory)
    throw EBuildError(location.Where({}) + "[location] needs exactly one of registry (a value under "
                      "HKEY_LOCAL_MACHINE) and directory (a suggested game directory)");
  if (registry) {
    skin.LocationMode = 0;
    skin.GameLocation = *location.Text("registry");
    const std::string& path = skin.GameLocation;
    // The last backslash parts the key path from the value name. In
    // 'SOFTWARE\Firma\Hra\InstallPath' it is at index 18 of 30 characters, which leaves 30 - 18 -
    // 1 = 11 for InstallPath.
    const size_t slash = path.find_last_of('\\');
    if (slash == std::string::npos || slash == 0)
      location.Fail("registry", "must be KEY\\PATH\\ValueName under HKEY_LOCAL_MACHINE, such as "
                                "'SOFTWARE\\Firma\\Hra\\InstallPath'");
    const std::string root = path.substr(0, path.find('\\'));
    if (root.starts_with("HKEY_") || root == "HKLM")
      location.Fail("registry", "is taken under HKEY_LOCAL_MACHINE already; leave out '" + root + "\\'");
    if (path.size() - slash - 1 > MaxValueName)
      location.Fail("registry", "has a value name (after the last backslash) longer than 255 characters");
  } else {
    skin.LocationMode = 1;
    skin.GameLocation = *location.Text("directory");
    // The test for empty comes first because back() is undefined on an empty string; an empty
    // directory is accepted.
    if (!skin.GameLocation.empty() && skin.GameLocation.back() == '\\')
      location.Fail("directory", "must not end in a backslash: the patch's file names begin with one");
  }
  location.RejectUnknown();
}

// Hands back the glyph's path without opening the file, since whether glyphs are allowed depends
// on the other buttons too.
void ReadButton(TSection& button, TSkinButton& target, std::optional<fs::path>& glyph, const fs::path& base) {
  target.Caption = button.RequiredText("caption");
  button.Rectangle("rect", target);
  glyph = button.File("glyph", base);
  button.RejectUnknown();
}

std::vector<uint8_t> GlyphBitmap(TSection& section, const fs::path& path) {
  return CheckedBitmap(ReadFile(path, section.Name() + ".glyph"), section.Name() + ".glyph '" + Utf8(path) + "'");
}

}  // namespace

// Returns the part of the file that the loader consumed, or raises EBuildError with what at the
// start of the message.
std::vector<uint8_t> CheckedBitmap(const std::vector<uint8_t>& file, const std::string& what) {
  if (file.size() < 14 || file[0] != 'B' || file[1] != 'M')
    throw EBuildError(what + ": not a Windows bitmap (BMP) file");
  // One byte more than the file: a header that claims more pixels than the
  // file holds would eat into the next field of the skin record.
  rtl::TMemoryStream stream;
  stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  const unsigned char sentinel = 0;
  stream.WriteBuffer(&sentinel, 1);
  stream.SetPosition(0);
  image::TBitmap bitmap;
  // The header as the loader reads it, for the messages and the layout check;
  // a header it refuses to read leaves every field 0.
  image::TBitmapHeader header;
  try {
    header = image::ReadBitmapHeader(stream);
    // Reading the header moved the position, and the loader has to start at the first byte again.
    stream.SetPosition(0);
    bitmap.LoadFromStream(stream);
  } catch (const image::EInvalidGraphic&) {
    // If ReadBitmapHeader itself refused the file, Compression is 0, which means uncompressed in
    // the BMP format, so the general message below is used and reports 0 bits per pixel.
    const uint32_t compression = header.Compression;
    const uint16_t bits = header.BitCount;
    if (compression != image::BiRgb && compression != image::BiBitFields)
      throw EBuildError(what + ": the bitmap is compressed (" +
                        std::string(compression == 1 || compression == 2 ? "run-length encoded" : "not plain pixels") +
                        "); the installer loads only uncompressed bitmaps");
    throw EBuildError(what + ": the installer cannot load this bitmap (" + std::to_string(bits) +
                      " bits per pixel; it takes 1, 4, 8, 16, 24 or 32 bits, one plane, uncompressed)");
  } catch (const rtl::EReadError&) {
    throw EBuildError(what + ": the bitmap's headers or colour table are cut short");
  }
  const auto consumed = static_cast<size_t>(stream.Position());
  // With a file of 100 bytes the stream holds 101: a position of 100 or less is within the file,
  // while 101 means the loader took the added byte as a pixel.
  if (consumed > file.size())
    throw EBuildError(what + ": the bitmap's header describes more pixel bytes than the file holds");
  if (bitmap.Empty()) throw EBuildError(what + ": the bitmap has no pixels");
  // The loader takes the pixels to follow the colour table directly.
  const uint64_t tableEnd = image::PixelArrayStart(header);
  const uint32_t pixelOffset = header.PixelOffset;
  // A 24-bit picture with a 40-byte info header and no colour table has its pixels at 14 + 40 =
  // 54; with 256 colours of 4 bytes each they begin at 1078.
  if (pixelOffset != tableEnd)
    throw EBuildError(what + ": the pixels begin at byte " + std::to_string(pixelOffset) +
                      ", not right after the colour table at byte " + std::to_string(tableEnd) +
                      ", where the installer reads them; save the picture again as a plain BMP");
  // Bytes behind the pixels are cut off, so they do not get into the skin.
  return std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(consumed));
}

TManifest ParseManifest(std::string_view text, const fs::path& baseDirectory, const std::string& sourceName) {
  toml::table document;
  try {
    document = toml::parse(text, sourceName);
  } catch (const toml::parse_error& e) {
    throw EBuildError(sourceName + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description()));
  }

  TManifest manifest;
  TSkin& skin = manifest.Skin;
  // The root section has an empty name, so its keys appear in messages without a leading dot.
  TSection root(document, "", sourceName);
  auto section = [&](const char* name, bool required) -> std::optional<TSection> {
    // Asking through root records the table's name, which the root.RejectUnknown at the end relies
    // on.
    if (!root.Has(name)) {
      if (required) throw EBuildError(sourceName + ": the table [" + std::string(name) + "] is missing");
      return std::nullopt;
    }
    const toml::table* table = document.get(name)->as_table();
    if (!table) root.Fail(name, "must be a table: [" + std::string(name) + "]");
    return TSection(*table, name, sourceName);
  };

  auto window = section("window", true);
  skin.Caption = window->RequiredText("caption");
  skin.Background = window->Bitmap("background", baseDirectory);
  // Kept aside until the glyphs are known, because true is an error without glyph buttons while
  // false is accepted.
  const std::optional<bool> transparent = window->Flag("transparent_glyphs");
  window->RejectUnknown();

  auto location = section("location", true);
  ReadLocation(*location, skin);

  std::optional<fs::path> installGlyph, exitGlyph, infoGlyph;
  auto install = section("install", true);
  ReadButton(*install, skin.Install, installGlyph, baseDirectory);
  auto exit = section("exit", true);
  ReadButton(*exit, skin.Exit, exitGlyph, baseDirectory);
  auto info = section("info", false);
  if (info) {
    skin.HasInfoButton = 1;
    ReadButton(*info, skin.Info, infoGlyph, baseDirectory);
  }

  // Glyphs replace all the buttons or none.
  if (installGlyph.has_value() != exitGlyph.has_value())
    (installGlyph ? *install : *exit).Fail("glyph", "is alone: install.glyph and exit.glyph go together, give both or neither");
  // Both glyphs are given or both absent at this point, so looking at one of them is enough.
  skin.GraphicButtons = installGlyph ? 1 : 0;
  if (skin.GraphicButtons) {
    if (info && !infoGlyph) info->Fail("glyph", "is missing: with glyph buttons the Info button needs one too");
    if (info) skin.InfoGlyph = GlyphBitmap(*info, *infoGlyph);
    skin.InstallGlyph = GlyphBitmap(*install, *installGlyph);
    skin.ExitGlyph = GlyphBitmap(*exit, *exitGlyph);
    skin.TransparentGlyphs = transparent.value_or(false) ? 1 : 0;
  } else {
    if (infoGlyph) info->Fail("glyph", "needs install.glyph and exit.glyph as well");
    if (transparent.value_or(false)) window->Fail("transparent_glyphs", "needs glyph buttons (install.glyph, exit.glyph)");
  }

  auto patch = section("patch", true);
  // The trees are always needed: a script written before is proved against them.
  auto oldTree = patch->File("old", baseDirectory), newTree = patch->File("new", baseDirectory);
  if (!oldTree) patch->Missing("old");
  if (!newTree) patch->Missing("new");
  manifest.OldTree = *oldTree;
  manifest.NewTree = *newTree;
  if (auto script = patch->File("script", baseDirectory)) manifest.ScriptFile = *script;
  manifest.DeleteRemoved = patch->Flag("delete_removed").value_or(false);
  manifest.Compress = patch->Flag("compress").value_or(true);
  // "download" changes nothing and leaves the default of Favour in place; any other word than the
  // two is refused.
  if (auto favour = patch->Utf8Text("favour")) {
    if (*favour == "install") manifest.Favour = TPatchFavour::LightestInstall;
    else if (*favour != "download")
      patch->Fail("favour", "must be \"download\" (the smallest payload) or \"install\" (less copying on the player's disk)");
  }
  // An empty key is an error and not a way to switch encryption off; leaving the key out does
  // that.
  if (auto key = patch->Text("key", 255)) {
    if (key->empty()) patch->Fail("key", "is empty; leave it out for a payload that is not encrypted");
    manifest.Key = *key;
  }
  patch->RejectUnknown();
  // Comes last because each call of section records one table name; any earlier, [patch] would
  // count as unknown.
  root.RejectUnknown();
  return manifest;
}

TManifest LoadManifest(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw EBuildError("cannot open the manifest '" + Utf8(file) + "'");
  std::ostringstream text;
  text << in.rdbuf();
  // A bare file name has no parent path, so "." stands in; for work/patch.toml the base is work,
  // and old = "v1" means work/v1.
  const fs::path base = file.has_parent_path() ? file.parent_path() : fs::path(".");
  return ParseManifest(text.str(), base, Utf8(file));
}

}  // namespace pack
