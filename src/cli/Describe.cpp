/*
 * Prints the entries of a payload as indented text for a person to read. DescribeEntry chooses the
 * printer by the entry's name, and a name it does not know prints nothing. A script is first
 * gathered into TScriptFacts by ReadScriptFacts, which prints nothing itself, and then printed by
 * DescribeScript; a skin is printed while the installer's own reader walks it and calls back.
 * Damage found in a check entry or a script becomes a line of the output. Each printer starts from
 * byte 0, wherever the stream stood.
 */
#include "cli/Describe.h"

#include <cinttypes>
#include <map>
#include <vector>

#include "container/SkinRecord.h"
#include "image/Bitmap.h"
#include "pack/Win1250Text.h"
#include "patch/CheckEntry.h"
#include "patch/ScriptFormat.h"
#include "rtl/AnsiText.h"
#include "rtl/CountedString.h"
#include "rtl/LittleEndian.h"

namespace cli {
namespace {

// Reads fields off the entry, remembering when one came short.
class TFieldReader {
 public:
  // The stream is borrowed, and rewound at both ends of the reader's life, so the next user finds
  // it at byte 0.
  explicit TFieldReader(rtl::TMemoryStream& data) : data_(data) { data_.SetPosition(0); }
  ~TFieldReader() { data_.SetPosition(0); }

  bool Short() const { return short_; }
  int64_t Position() { return data_.Position(); }
  int64_t Left() { return data_.Size() - data_.Position(); }
  rtl::TMemoryStream& Stream() { return data_; }

  // Once a read comes short, short_ stays set and no later read touches the stream. Callers can
  // therefore read several fields in a row and test Short once; numbers read after that point are
  // 0, from the zeroed buffers.
  bool Bytes(void* buffer, int64_t count) {
    if (short_ || data_.Read(buffer, count) != count) short_ = true;
    return !short_;
  }
  uint8_t U8() {
    uint8_t b = 0;
    Bytes(&b, 1);
    return b;
  }
  uint16_t U16() {
    unsigned char b[2] = {0, 0};
    Bytes(b, 2);
    return rtl::LoadLE16(b);
  }
  int32_t I32() {
    unsigned char b[4] = {0, 0, 0, 0};
    Bytes(b, 4);
    return static_cast<int32_t>(rtl::LoadLE32(b));
  }
  std::string Counted() {
    if (short_) return {};
    auto text = rtl::ReadCountedString(data_);
    if (!text) short_ = true;
    return text.value_or(std::string());
  }
  std::string Text(int64_t length) {
    // The buffer is cut to what is left, so a damaged length cannot ask for much memory. With
    // length 300 and 20 bytes left it holds 20; Bytes still asks for 300, gets 20 and marks the
    // reader short, and the result is empty.
    std::string text(static_cast<size_t>(std::max<int64_t>(0, std::min(length, Left()))), '\0');
    if (!Bytes(text.data(), length)) return {};
    return text;
  }

 private:
  rtl::TMemoryStream& data_;
  bool short_ = false;
};

// UTF-8 for the terminal, control characters shown as \xNN so that a damaged
// entry cannot break the lines.
std::string Printable(const std::string& win1250) {
  std::string out;
  for (const char c : pack::Utf8Text(win1250)) {
    // Unsigned, because where char is signed the bytes of a multi-byte UTF-8 character would be
    // negative, pass the test for b < 0x20 and be shown as codes. A tab becomes \x09.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Quoted(const std::string& win1250) { return "\"" + Printable(win1250) + "\""; }

}  // namespace

void DescribeEntry(const std::string& name, rtl::TMemoryStream& data, FILE* out) {
  if (rtl::AnsiCompareText(name, "HEAD") == 0) DescribeSkin(data, out);
  if (rtl::AnsiCompareText(name, "DATA") == 0) DescribeScript(data, out);
  if (rtl::AnsiCompareText(name, patch::CheckEntryName) == 0) DescribeCheck(data, out);
  data.SetPosition(0);
}

void DescribeCheck(rtl::TMemoryStream& data, FILE* out) {
  data.SetPosition(0);
  patch::TCheckEntry check;
  try {
    check = patch::ReadCheckEntry(data);
  } catch (const rtl::Exception& e) {
    std::fprintf(out, "    check entry: damaged (%s)\n", e.what());
    return;
  }
  std::fprintf(out, "    check entry, version %u:\n", static_cast<unsigned>(check.Version));
  for (const auto& entry : check.Entries)
    std::fprintf(out, "      entry %s: %lld bytes, digest %s\n", Quoted(entry.Name).c_str(),
                 static_cast<long long>(entry.Size), rtl::DigestText(entry.Digest).c_str());
  std::fprintf(out, "      %zu files checked, %zu unchanged ones to recognise the game by, %zu only in the old version (%s)\n",
               check.Files.size(), check.Unchanged.size(), check.Removed.size(),
               check.DeleteRemoved ? "deleted after a successful run" : "kept");
  std::fprintf(out, "      free space needed: %lld bytes\n", static_cast<long long>(check.SpaceNeeded));
}

void DescribeSkin(rtl::TMemoryStream& data, FILE* out) {
  // The installer's own reader walks the record; each field is printed as it
  // would be applied.
  struct TDescribe : container::TSkinFields {
    FILE* out;
    // Kept from one call to the next, since the reader hands out single fields while a printed
    // line needs several. Location words its line by mode, and the button lines use caption,
    // bounds, hasInfo and graphic, so these must have been set by then.
    uint16_t mode = 0;
    bool hasInfo = false, graphic = false;
    std::string caption;
    int32_t bounds[4] = {0, 0, 0, 0};
    explicit TDescribe(FILE* o) : out(o) {}
    void LocationMode(uint16_t value) override { mode = value; }
    void Caption(const std::string& text) override { std::fprintf(out, "    caption: %s\n", Quoted(text).c_str()); }
    void Picture(container::TSkinPicture which, rtl::TStream& stream) override {
      using container::TSkinPicture;
      const char* label = which == TSkinPicture::Background     ? "background"
                          : which == TSkinPicture::InfoGlyph    ? "info glyph"
                          : which == TSkinPicture::InstallGlyph ? "install glyph"
                                                                : "exit glyph";
      const int64_t start = stream.Position();
      image::TBitmap bitmap;
      try {
        bitmap.LoadFromStream(stream);
      } catch (const std::exception& e) {
        std::fprintf(out, "    %s: at byte %" PRId64 ", the installer stops with \"%s\"\n", label, start, e.what());
        // Thrown on so that the reader stops at this picture; the catch around ReadSkinRecord then
        // has nothing to add.
        throw;
      }
      std::fprintf(out, "    %s: %d x %d, %" PRId64 " bytes\n", label, bitmap.Width(), bitmap.Height(),
                   stream.Position() - start);
    }
    void Location(const std::string& text) override {
      std::fprintf(out, "    location: %s %s\n",
                   mode == 0 ? "registry value (HKEY_LOCAL_MACHINE)" : "asked for, suggesting", Quoted(text).c_str());
    }
    void HasInfo(bool value) override { hasInfo = value; }
    void Graphic(bool value) override { graphic = value; }
    void ButtonCaption(container::TSkinButton, const std::string& text) override { caption = text; }
    void ButtonBound(container::TSkinButton which, int index, int32_t value) override {
      using container::TSkinButton;
      bounds[index] = value;
      // The line waits for the fourth number, when caption and bounds are complete: values 10, 20,
      // 75, 25 print as "at 10,20, 75 x 25".
      if (index != 3) return;
      std::fprintf(out, "    %s button: %s at %d,%d, %d x %d\n",
                   which == TSkinButton::Install ? "install" : which == TSkinButton::Exit ? "exit" : "info",
                   Quoted(caption).c_str(), bounds[0], bounds[1], bounds[2], bounds[3]);
      // Info is taken as the last button if there is one, otherwise Exit, so the line on the style
      // is printed once, after the buttons.
      if (which == (hasInfo ? TSkinButton::Info : TSkinButton::Exit))
        std::fprintf(out, "    buttons: %s%s\n", graphic ? "glyphs" : "push buttons", hasInfo ? ", with Info" : "");
    }
    void Transparent(bool value) override {
      std::fprintf(out, "    glyphs drawn: %s\n", value ? "transparent" : "opaque");
    }
  } describe(out);

  std::fprintf(out, "    skin record:\n");
  data.SetPosition(0);
  bool whole = false;
  try {
    whole = container::ReadSkinRecord(data, describe);
  } catch (const std::exception&) {
    data.SetPosition(0);
    return;  // the picture said where the installer stops
  }
  if (!whole) {
    std::fprintf(out, "    the record ends early, at byte %" PRId64 ": the installer leaves the rest undefined\n",
                 data.Size());
  } else if (data.Size() > data.Position()) {
    std::fprintf(out, "    %" PRId64 " bytes after the record, which the installer ignores\n",
                 data.Size() - data.Position());
  }
  data.SetPosition(0);
}

// Walks the records without running them and stops at the first that breaks the format, naming it
// in Problem; what was gathered before it stays. After the 4 bytes of CopyTotal, a file record of
// kind 5 takes 2 + 5 + 4 + 1 = 12 bytes and a copy record 2 + 4 + 4 = 10, so they start at bytes 4
// and 16, and the next at 26.
TScriptFacts ReadScriptFacts(rtl::TMemoryStream& data) {
  TScriptFacts facts;
  TFieldReader in(data);
  facts.CopyTotal = in.I32();
  std::vector<TFileStats>& files = facts.Files;
  using patch::TRecordKind;
  std::map<TRecordKind, int64_t>& counts = facts.Counts;
  int64_t& copySum = facts.CopySum;
  std::string& problem = facts.Problem;
  while (!in.Short() && in.Left() > 0 && problem.empty()) {
    const auto kind = static_cast<int16_t>(in.U16());
    const TRecordKind record = patch::RecordKindOf(kind);
    const int64_t at = in.Position() - 2;
    if (record == TRecordKind::File) {
      TFileStats file;
      // In a file record the kind itself is the length of the name.
      file.Name = in.Text(kind);
      file.TargetSize = in.I32();
      file.Backup = in.U8() == patch::MakeBackupFlag;
      ++counts[record];
      if (!in.Short()) files.push_back(file);
      continue;
    }
    // For such a kind only its two bytes are consumed; the next two are read as a new kind.
    if (record == TRecordKind::Other) {
      ++counts[record];
      continue;
    }
    // An append record holds no offset, only a length.
    const int32_t offset = record == TRecordKind::Append ? 0 : in.I32();
    const int32_t length = in.I32();
    if (in.Short()) break;
    if (length <= 0 || offset < 0) {
      problem = "a record at byte " + std::to_string(at) + " has a length or offset outside the format";
      break;
    }
    // Copy records have no data behind them in the script. For the others the length is checked
    // before the seek, which, unlike a read through Bytes, would not set short_.
    if (record != TRecordKind::Copy && in.Left() < length) {
      problem = "the data of the record at byte " + std::to_string(at) + " is cut short";
      break;
    }
    if (record != TRecordKind::Copy) in.Stream().Seek(length, rtl::soFromCurrent);
    // Records belong to the file named last. One that comes before any file record has no owner,
    // and files.back() on an empty vector would be undefined.
    if (files.empty()) {
      problem = "the record at byte " + std::to_string(at) + " comes before any file record";
      break;
    }
    TFileStats& file = files.back();
    ++counts[record];
    if (record == TRecordKind::Write) ++file.Writes, file.WriteBytes += length;
    if (record == TRecordKind::Append) ++file.Appends, file.AppendBytes += length;
    if (record == TRecordKind::Copy) ++file.Copies, file.CopyBytes += length, copySum += length;
  }
  if (in.Short() && problem.empty()) problem = "the script ends inside a record";
  data.SetPosition(0);
  return facts;
}

void DescribeScript(rtl::TMemoryStream& data, FILE* out) {
  using patch::TRecordKind;
  TScriptFacts facts = ReadScriptFacts(data);
  const int32_t copyTotal = facts.CopyTotal;
  const int64_t copySum = facts.CopySum;
  // Not const, because operator[] adds a zero for a kind that did not occur, which the line of
  // counts relies on.
  std::map<TRecordKind, int64_t>& counts = facts.Counts;
  const std::vector<TFileStats>& files = facts.Files;
  const std::string& problem = facts.Problem;
  std::fprintf(out, "    patch script: CopyTotal %d (%s)\n", copyTotal,
               copySum == copyTotal ? "the sum of the copy lengths"
                                    : ("the copy lengths add up to " + std::to_string(copySum) +
                                       ", so the percentage will not end at 100").c_str());
  std::fprintf(out, "    records: %" PRId64 " file, %" PRId64 " write, %" PRId64 " append, %" PRId64 " copy, %" PRId64
                    " other\n",
               counts[TRecordKind::File], counts[TRecordKind::Write], counts[TRecordKind::Append],
               counts[TRecordKind::Copy], counts[TRecordKind::Other]);
  int64_t carried = 0;
  for (const auto& f : files) {
    // Copied bytes are left out, as the script does not carry them.
    carried += f.WriteBytes + f.AppendBytes;
    auto part = [](const char* kind, int64_t count, int64_t bytes) {
      return count == 0 ? std::string() : ", " + std::string(kind) + " " + std::to_string(count) + " (" + std::to_string(bytes) + " bytes)";
    };
    // Kinds without records are left out, so a file may read "length 500, write 1 (500 bytes)".
    std::string how = f.Backup ? "rebuilt from its old version" : "length " + std::to_string(f.TargetSize);
    how += part("copy", f.Copies, f.CopyBytes) + part("write", f.Writes, f.WriteBytes) +
           part("append", f.Appends, f.AppendBytes);
    std::fprintf(out, "      %s: %s\n", Printable(f.Name).c_str(), how.c_str());
  }
  std::fprintf(out, "    new data carried: %" PRId64 " bytes\n", carried);
  if (!problem.empty()) std::fprintf(out, "    damaged: %s\n", problem.c_str());
}

}  // namespace cli
