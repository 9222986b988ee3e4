// Writes the seed corpus of every fuzz target, made by the packer's writers:
// zaplata_fuzz_seeds DIR makes DIR/<target>/<seed> for each target.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pack/BitmapWriter.h"
#include "pack/ContainerWriter.h"
#include "pack/Encrypt.h"
#include "pack/Lh5Encoder.h"
#include "pack/ScriptWriter.h"
#include "pack/SkinWriter.h"
#include "patch/CheckEntry.h"
#include "patch/Journal.h"
#include "rtl/LittleEndian.h"
#include "rtl/Streams.h"

namespace fs = std::filesystem;

namespace {

using TSeeds = std::map<std::string, std::string>;

// The range constructor copies by length, so zero bytes inside the data survive.
std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Reads the stream's memory by size, not from its position, so the caller need not rewind after
// writing.
std::string Contents(rtl::TMemoryStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  while (times-- > 0) out += piece;
  return out;
}

// Four bytes, least significant first: Le32(300) gives 2C 01 00 00. The hand-made seeds use it for
// sizes and counts.
std::string Le32(uint32_t value) {
  std::string bytes(4, '\0');
  rtl::StoreLE32(bytes.data(), value);
  return bytes;
}

// The key LoadCollection's target deciphers with.
const std::string FixedKey = "fuzz-key";

// A small picture of two colours, so that every depth can hold it.
pack::TCanvas Picture(int32_t width, int32_t height) {
  pack::TCanvas canvas(width, height, 0x336699);
  // The white part rounds up: a width of 5 gives 3 white columns and leaves 2 in the background
  // colour, so both colours appear from width 2 on.
  canvas.FillRect(0, 0, (width + 1) / 2, height, 0xFFFFFF);
  return canvas;
}

std::vector<uint8_t> BitmapBytes(int32_t width, int32_t height, const pack::TBitmapFormat& format = {}) {
  return pack::BitmapFile(Picture(width, height), format);
}

std::string Bitmap(int32_t width, int32_t height, const pack::TBitmapFormat& format = {}) {
  return Text(BitmapBytes(width, height, format));
}

// Each key becomes a file name in WriteSeeds, so two seeds with the same key would leave just the
// later one.
TSeeds BitmapSeeds() {
  TSeeds seeds;
  // Six depths by three header sizes give 18 seeds, from depth1-header12 to depth32-header108.
  for (uint16_t bits : {1, 4, 8, 16, 24, 32})
    for (uint32_t header : {12u, 40u, 108u}) {
      pack::TBitmapFormat format;
      format.BitsPerPixel = bits;
      format.HeaderSize = header;
      seeds["depth" + std::to_string(bits) + "-header" + std::to_string(header)] = Bitmap(5, 3, format);
    }
  pack::TBitmapFormat format;
  format.BitsPerPixel = 16;
  format.BitFields = true;
  format.RedMask = 0xF800, format.GreenMask = 0x07E0, format.BlueMask = 0x001F;
  seeds["bitfields16"] = Bitmap(4, 2, format);
  // Only the header size changes here; the depth and the three masks carry over from the seed
  // before.
  format.HeaderSize = 52;
  seeds["bitfields16-header52"] = Bitmap(4, 2, format);
  // Assigning {} puts every field back to its default, so that the masks and the depth set above
  // do not leak into the next seed.
  format = {};
  format.BitsPerPixel = 32;
  format.BitFields = true;
  format.HeaderSize = 124;
  seeds["bitfields32-header124"] = Bitmap(3, 3, format);
  format = {};
  format.TopDown = true;
  format.WriteImageSize = false;
  seeds["topdown-noimagesize"] = Bitmap(3, 4, format);
  format = {};
  format.BitsPerPixel = 8;
  format.ColoursUsed = 3;
  seeds["coloursused3"] = Bitmap(6, 2, format);
  format = {};
  format.HeaderSize = 16;
  seeds["header16"] = Bitmap(2, 2, format);
  seeds["cut-pixels"] = Bitmap(8, 8).substr(0, 80);
  // The target's written-bitmap mode: 'W' and the bytes its choices are drawn from.
  seeds["written-a"] = "W" + std::string("\x07\x05\x02\x01\x01\x00\x33\x66\x99\xff\x10\x20\x30", 13);
  // 0x5A repeated, so whatever choices the target draws from these 64 bytes all come from the same
  // value.
  seeds["written-b"] = "W" + std::string(64, '\x5a');
  return seeds;
}

std::string Container(const std::vector<pack::TContainerEntry>& entries, const pack::TContainerOptions& options = {}) {
  rtl::TMemoryStream out;
  pack::WriteContainer(out, entries, options);
  return Contents(out);
}

std::string Plain(const std::vector<pack::TContainerEntry>& entries) {
  rtl::TMemoryStream out;
  pack::WritePlainCollection(out, entries);
  return Contents(out);
}

// The default of 65535 is the largest count that fits the 16-bit symbol count at the head of a
// block; a smaller value forces the same data into more blocks.
std::string Compressed(const std::string& data, uint32_t maxBlockSymbols = 65535) {
  rtl::TMemoryStream source, body;
  source.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  // Writing leaves the position behind the data; without the rewind the compressor would start
  // reading at the end.
  source.SetPosition(0);
  pack::TLh5Options options;
  options.MaxBlockSymbols = maxBlockSymbols;
  pack::CompressStream(source, body, options);
  return Contents(body);
}

// Text of many short words, deterministic.
std::string Words(size_t size) {
  static const char* const words[] = {"hra", "oprava", "soubor", "data", "okno", "klic", "verze", "a", "the"};
  std::string text;
  for (uint32_t state = 1; text.size() < size;) {
    state = state * 1103515245u + 12345u;
    // The word comes from the high half of the state because the low bits of such a generator
    // repeat after short periods. The first state is 1103527590: shifted by 16 it is 16838, and
    // 16838 % 9 = 8 picks "the"; shifted by 8 it leaves 5 modulo 7, so a space follows.
    text += words[(state >> 16) % 9];
    text += (state >> 8) % 7 == 0 ? '\n' : ' ';
  }
  // The loop may overshoot by part of a word; the cut makes the length exact, even if the last
  // word is broken.
  return text.substr(0, size);
}

// Starts from the same state on every call, so a shorter result is a prefix of a longer one. The
// first state after the seed 7 is 0xCC6C5534, and its bits 16 to 23 give the first byte, 0x6C.
std::string Noise(size_t size) {
  std::string bytes;
  for (uint32_t state = 7; bytes.size() < size;) {
    state = state * 1103515245u + 12345u;
    bytes += static_cast<char>(state >> 16);
  }
  return bytes;
}

// The target's first byte: how it takes the rest.
std::string Mode(char mode) { return std::string(1, mode); }

TSeeds CollectionSeeds() {
  const std::vector<pack::TContainerEntry> payload = {{"DATA", "script bytes"}, {"HEAD", "skin bytes"}};
  const std::string signature("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  TSeeds seeds;
  // First byte 0: the rest is a whole container; 1: a plain collection to encipher.
  seeds["plain"] = Mode(0) + Container(payload);
  seeds["plain-empty"] = Mode(0) + Container({});
  seeds["plain-entry-of-nothing"] = Mode(0) + Container({{"E", ""}});
  // The option fields are, in order, compress, encipher and the key; the seeds below go through
  // the other combinations.
  seeds["enciphered"] = Mode(0) + Container(payload, {false, true, FixedKey});
  seeds["enciphered-ask"] = Mode(4) + Container(payload, {false, true, FixedKey});
  // Built by hand to get two names that differ only in case. After the count of 2, each entry is a
  // 16-bit name length, the name, a 32-bit data size and the data. The explicit lengths keep the
  // zero bytes, at which a plain literal would end.
  seeds["case-twins"] = std::string("\x00  ", 3) + signature + Le32(2) + std::string("\x04\x00", 2) + "head" +
                        Le32(1) + "a" + std::string("\x04\x00", 2) + "HEAD" + Le32(1) + "b";
  // As a signed 32-bit number the count is -1, and no entry follows it.
  seeds["negative-count"] = std::string("\x00  ", 3) + signature + Le32(0xFFFFFFFF);
  seeds["compressed"] = Mode(0) + Container(payload, {true, false, ""});
  seeds["compressed-enciphered"] = Mode(0) + Container(payload, {true, true, FixedKey});
  seeds["compressed-to-encipher"] = Mode(2) + Compressed(Plain({{"DATA", Words(5000)}, {"HEAD", "h"}}));
  seeds["to-encipher"] = Mode(1) + Plain(payload);
  seeds["to-encipher-long"] = Mode(1) + Plain({{"DATA", std::string(3000, 'x')}, {"HEAD", "h"}, {"\xd8", "\xf8"}});
  return seeds;
}

// Bits, most significant first, for bodies of the compressed form made by hand.
class TBitWriter {
 public:
  // Appends the low `bits` bits of value, at most 32, highest first. A new zero byte starts
  // whenever count_ reaches a multiple of 8, so unused bits at the end stay 0: Put(5, 3) on an
  // empty writer gives 0xA0.
  void Put(uint32_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
      if (count_ % 8 == 0) bytes_.push_back('\0');
      if (value >> i & 1) bytes_.back() = static_cast<char>(bytes_.back() | 0x80 >> (count_ % 8));
      ++count_;
    }
  }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
  // Bits written so far; bytes_ holds this number divided by 8, rounded up.
  size_t count_ = 0;
};

// A block whose three tables each hold one code that takes no bits: every
// symbol is `symbol`, and a match reaches `distance` classes back.
std::string SingleCodeBlock(uint16_t symbols, uint32_t symbol, uint32_t distanceClass) {
  TBitWriter bits;
  bits.Put(symbols, 16);
  // In each table a count of 0 means that the lone symbol follows in a field of the same width.
  // The block is 16 + 10 + 18 + 8 = 52 bits, so 7 bytes with 4 bits of padding, and the symbols
  // themselves add nothing.
  bits.Put(0, 5), bits.Put(0, 5);
  bits.Put(0, 9), bits.Put(symbol, 9);
  bits.Put(0, 4), bits.Put(distanceClass, 4);
  return bits.Bytes();
}

// A block of literal codes sent through a code-length table: the literals 'a'
// and 'b' with one bit each, then the bits of `pattern` (0 'a', 1 'b').
std::string TwoLiteralBlock(const std::string& pattern) {
  TBitWriter bits;
  bits.Put(static_cast<uint32_t>(pattern.size()), 16);
  // Code-length alphabet: symbols 0, 1, 2 and 3 (length 1) with two bits each.
  bits.Put(4, 5);
  // Each length is a 3-bit field. Four codes of two bits fill the code space exactly, so symbols 0
  // to 3 get 00, 01, 10 and 11, and the writes below can send a symbol as its own number.
  for (int i = 0; i < 3; ++i) bits.Put(2, 3);
  bits.Put(0, 2);  // no zero run after the third
  bits.Put(2, 3);
  // Literal lengths: 97 zeros ('a' is 97), length 1, length 1 for 'b'.
  bits.Put(99, 9);
  // Symbol 2 announces a run of 20 zeros plus a 9-bit number, hence 77 here for 97.
  bits.Put(2, 2), bits.Put(97 - 20, 9);  // a long run of 97 zeros
  // Symbols above 2 stand for a length two smaller, so 3 means 1. With the run this makes 97 + 2 =
  // 99 lengths, the count sent above.
  bits.Put(3, 2), bits.Put(3, 2);         // two lengths of 1
  bits.Put(0, 4), bits.Put(0, 4);         // distances: one code
  // Of two one-bit codes the smaller symbol gets 0, so 'a' is 0 and 'b' is 1.
  for (char c : pattern) bits.Put(c == 'b', 1);
  return bits.Bytes();
}

TSeeds DecompressSeeds() {
  TSeeds seeds;
  seeds["size-only"] = Le32(100);
  // The declared size is 0 although the block announces one symbol.
  seeds["empty-output"] = Le32(0) + SingleCodeBlock(1, 'x', 0);
  // The block's count field is 0 while 300 bytes are declared.
  seeds["repeated-literal"] = Le32(300) + SingleCodeBlock(0, 'x', 0);
  // Symbols from 256 up are matches, starting at length 3, so 300 is a match of 300 - 256 + 3 = 47
  // bytes. The 200 matches cover 9400 bytes, fewer than the 20000 declared.
  seeds["repeated-match"] = Le32(20000) + SingleCodeBlock(200, 300, 5);
  seeds["two-literals"] = Le32(16) + TwoLiteralBlock("abbaabababbbaaab");
  // Read as a signed 32-bit number, this size is the smallest one there is.
  seeds["negative-size"] = Le32(0x80000000u) + SingleCodeBlock(1, 'x', 0);
  seeds["encoded-text"] = Compressed(Words(3000));
  seeds["encoded-text-small-blocks"] = Compressed(Words(2000), 100);
  seeds["encoded-noise"] = Compressed(Noise(1500));
  // Enough noise for nearly every literal to get an 8-bit code, as in data that does not compress.
  seeds["encoded-incompressible"] = Compressed(Noise(30000));
  seeds["encoded-zeros"] = Compressed(std::string(30000, '\0'));
  // The second half repeats the first at a distance of 8192, the full window of -lh5-, so it tests
  // the farthest match.
  seeds["encoded-period"] = Compressed(Repeat(Noise(8192), 2));
  seeds["encoded-byte"] = Compressed("x");
  return seeds;
}

// The pieces of a stream whose encoder restarted every 16 KiB, each as
// DecompressPiece's target takes it: flags, size, end bit, the piece's bytes.
TSeeds PieceSeeds() {
  // Words, noise and words again, 60000 bytes in all, so that pieces from different places have
  // different code tables.
  const std::string data = Words(30000) + Noise(20000) + Words(10000);
  pack::TLh5Options options;
  options.SegmentSize = 16384;
  options.RestartEvery = 16384;
  std::string stream;
  pack::TLh5Encoder encoder([&](const uint8_t* b, size_t n) { stream.append(reinterpret_cast<const char*>(b), n); },
                            options);
  encoder.Write(data.data(), data.size());
  // The stream and the restart points are read only after this call, when the encoder has had all
  // its data.
  encoder.Finish();
  TSeeds seeds;
  container::TRestartPoint from;
  const auto& points = encoder.Restarts();
  // One round more than there are points: n restart points cut the stream into n + 1 pieces, and
  // the last runs to the stream's end.
  for (size_t k = 0; k <= points.size(); ++k) {
    const bool last = k == points.size();
    // For the last piece only the offset matters; its bit number of 0 is a filler that the lines
    // below do not use.
    const container::TRestartPoint to = last ? container::TRestartPoint{0, static_cast<uint32_t>(data.size())} : points[k];
    // The start rounds down to a byte and the end rounds up, so neighbouring pieces share a byte
    // when a point falls inside one. With points at bits 13 and 30 the piece takes bytes 1 to 3,
    // its start bit is 5 and its end bit is 30 - 8 = 22.
    const size_t first = static_cast<size_t>(from.Bit / 8);
    const size_t end = last ? stream.size() : static_cast<size_t>((to.Bit + 7) / 8);
    // The low three bits say where in the first byte the piece starts; 0x80 marks the last piece,
    // whose end bit is sent as 0.
    std::string seed(1, static_cast<char>((last ? 0x80 : 0) | from.Bit % 8));
    seed += Le32(to.Offset - from.Offset) + Le32(static_cast<uint32_t>(last ? 0 : to.Bit - first * 8));
    seeds["piece-" + std::to_string(k)] = seed + stream.substr(first, end - first);
    from = to;
  }
  return seeds;
}

// Two bytes with the round-trip flag and the key's length, the key, the body.
std::string DecryptInput(bool roundTrip, const std::string& key, const std::string& body) {
  // Bit 0 is the flag and the length sits above it, low byte first: a 257-byte key without round
  // trip gives 514, so the bytes 02 02. Keys must stay below 32768 bytes for the field to fit.
  const size_t field = key.size() << 1 | (roundTrip ? 1 : 0);
  return std::string{static_cast<char>(field & 0xFF), static_cast<char>(field >> 8)} + key + body;
}

TSeeds DecryptSeeds() {
  TSeeds seeds;
  rtl::TMemoryStream stream;
  // The count is the literal's 32 characters without its closing zero.
  stream.WriteBuffer("a plain collection, more or less", 32);
  // Enciphers the stream in place; Contents then reads the result from the same object.
  pack::EncryptStream(stream, FixedKey);
  seeds["enciphered"] = DecryptInput(false, FixedKey, Contents(stream));
  seeds["short-body"] = DecryptInput(false, "k", "\x01\x02\x03");
  seeds["one-byte-key"] = DecryptInput(false, "\xfe", std::string(24, '\0'));
  seeds["long-key"] = DecryptInput(false, std::string(257, 'q'), std::string(16, '\x07'));
  seeds["empty-key"] = DecryptInput(false, "", std::string(16, '\x07'));
  seeds["round-trip"] = DecryptInput(true, "heslo", "data of any length");
  seeds["round-trip-whole-blocks"] = DecryptInput(true, std::string(72, 'K'), std::string(64, 'z'));
  return seeds;
}

// The round-trip target's first byte: block size (bits 0-1), match search
// (bits 2-3) and how the rest becomes the data (bits 4-5: as it is, repeated, runs).
TSeeds RoundTripSeeds() {
  TSeeds seeds;
  // A char plus a std::string puts the char in front, even when it is zero.
  seeds["text"] = '\0' + Words(2000);
  seeds["text-one-symbol-blocks"] = '\x01' + Words(300);
  // 0x06 is binary 0110: block size choice 2, match search choice 1, and the data as it is.
  seeds["text-short-chain"] = '\x06' + Words(2000);
  seeds["noise"] = '\0' + Noise(1000);
  seeds["repeated"] = '\x10' + std::string("\x40") + Noise(200);
  // 0x13 combines block size choice 3 with the repeated form of the data.
  seeds["repeated-far"] = '\x13' + std::string("\x03") + Noise(8191);
  // The literals are split because a hex escape takes every hex digit after it: "\x10a" would be
  // one escape. The explicit length of 8 keeps the final zero byte.
  seeds["runs"] = '\x20' + std::string("\x10" "a" "\xff" "b" "\x01" "c" "\x80" "\x00", 8);
  return seeds;
}

// Runs the callback between opening the writer and Finish, so every seed gets the script's ending
// without the callbacks having to write it.
std::string Script(const std::function<void(pack::TScriptWriter&)>& write) {
  rtl::TMemoryStream script;
  pack::TScriptWriter writer(script);
  write(writer);
  writer.Finish();
  return Contents(script);
}

TSeeds PatchSeeds() {
  // The target's game directory holds \a.dat (100 bytes) and \sub\b.dat (300 bytes).
  TSeeds seeds;
  seeds["new-file"] = Script([](pack::TScriptWriter& w) {
    w.File("\\new\\dir\\file.txt", 11);
    w.Write(0, "hello world");
  });
  seeds["shrink-and-grow"] = Script([](pack::TScriptWriter& w) {
    w.File("\\a.dat", 4);
    // Takes b.dat from 300 to 400 bytes, and the write at 350 lands in the part that is new; a.dat
    // above goes down from 100 to 4.
    w.File("\\sub\\b.dat", 400);
    w.Write(350, "tail");
  });
  seeds["rebuild-from-backup"] = Script([](pack::TScriptWriter& w) {
    w.File("\\sub\\b.dat", 0, 1);
    // The three records ask for 50 + 9 + 10 = 69 bytes, and the second copy goes back to the start
    // of the source.
    w.Copy(100, 50);
    w.Append("new bytes");
    w.Copy(0, 10);
  });
  seeds["two-backups"] = Script([](pack::TScriptWriter& w) {
    w.File("\\a.dat", 0, 1);
    w.Copy(0, 100);
    w.File("\\sub\\b.dat", 0, 1);
    // The last ten bytes of the 300-byte b.dat, so the copy ends exactly at its end.
    w.Copy(290, 10);
    w.File("\\c.dat", 5, 2);
    w.Copy(0, 5);
    w.Other(-3);
  });
  seeds["czech-name"] = Script([](pack::TScriptWriter& w) {
    // The letters e and c are written as \x65 and \x63 because, as plain letters, they would be
    // read as further hex digits of the escape before them.
    w.File("\\\xc8\x65\x63hy\\\xf8\xedzen\xed.ini", 3);
    w.Write(0, "abc");
  });
  return seeds;
}

// Every part is filled in whatever the flags say, so the seeds differ only in the flags and in
// what SkinRecord makes of them. The same `graphic` value also sets the transparency flag.
pack::TSkin Skin(uint8_t hasInfo, uint8_t graphic) {
  pack::TSkin skin;
  skin.LocationMode = 1;
  skin.Caption = "Oprava";
  skin.Background = BitmapBytes(24, 16);
  skin.GameLocation = "C:\\Hra";
  skin.HasInfoButton = hasInfo;
  skin.GraphicButtons = graphic;
  skin.Install = {"&Instalovat", 2, 2, 10, 5};
  skin.Exit = {"&Konec", 12, 2, 10, 5};
  skin.Info = {"Info", 2, 9, 10, 5};
  pack::TBitmapFormat mono;
  mono.BitsPerPixel = 1;
  skin.InfoGlyph = BitmapBytes(6, 4, mono);
  skin.InstallGlyph = BitmapBytes(8, 5);
  skin.ExitGlyph = BitmapBytes(9, 6);
  skin.TransparentGlyphs = graphic;
  return skin;
}

TSeeds SkinSeeds() {
  TSeeds seeds;
  seeds["text"] = Text(pack::SkinRecord(Skin(0, 0)));
  seeds["text-info"] = Text(pack::SkinRecord(Skin(1, 0)));
  // 255 rather than 1: a reader that takes any nonzero flag as true, as ReadSkin does, must treat
  // both alike.
  seeds["graphic"] = Text(pack::SkinRecord(Skin(0, 255)));
  seeds["graphic-info"] = Text(pack::SkinRecord(Skin(1, 1)));
  pack::TSkin overlapping = Skin(1, 1);
  overlapping.Exit = {"", -3, -2, 0, 0};
  // The left edge lies 7 below the largest 32-bit number and the top 8 above the smallest, so
  // adding a size can leave the range. ReadButton expects the width of -5 to become 0.
  overlapping.Install = {"", 2147483640, -2147483640, -5, 7};
  seeds["odd-rectangles"] = Text(pack::SkinRecord(overlapping));
  return seeds;
}

std::string CheckEntryBytes(const patch::TCheckEntry& check) {
  rtl::TMemoryStream stream;
  patch::WriteCheckEntry(check, stream);
  return Contents(stream);
}

TSeeds CheckEntrySeeds() {
  TSeeds seeds;
  seeds["empty"] = CheckEntryBytes({});
  patch::TCheckEntry check;
  check.Entries = {{"DATA", 4000, {1, 2}}, {"HEAD", 300, {3, 4}}};
  // Each file carries its state before and after the patch; the empty first state of new.pak
  // belongs to a file that was not there before.
  check.Files = {{"\\game.exe", {true, 100, {5, 6}}, {true, 120, {7, 8}}},
                 {"\\data\\new.pak", {}, {true, 0, {9, 10}}}};
  // Both states are equal, which is what puts a file in this list.
  check.Unchanged = {{"\\big.dat", {true, 1 << 20, {11, 12}}, {true, 1 << 20, {11, 12}}}};
  check.Removed = {{"\\old.dll", {true, 77, {5, 6}}}};  // the old content of game.exe, moved
  check.SpaceNeeded = 1 << 22;
  check.DeleteRemoved = true;
  // Taken before the loop below changes Version, so this seed keeps the default version.
  seeds["full"] = CheckEntryBytes(check);
  for (const uint16_t version : {1, 2}) {
    check.Version = version;
    seeds["full-v" + std::to_string(version)] = CheckEntryBytes(check);
  }
  return seeds;
}

TSeeds JournalSeeds() {
  TSeeds seeds;
  // The target's first byte chooses whether it sets the checksums right; 0 keeps them.
  seeds["header"] = std::string(1, '\0') + patch::JournalHeader();
  std::vector<patch::TJournalEntry> entries(6);
  entries[0].Kind = patch::TJournalKind::CreatedDirectory;
  entries[0].Name = "\\new";
  entries[1].Kind = patch::TJournalKind::CreatedFile;
  entries[1].Name = "\\new\\f";
  entries[2].Kind = patch::TJournalKind::OriginalFile;
  entries[2].Name = "\\a";
  entries[2].Length = 10;
  entries[2].BackupFree = true;
  entries[3].Kind = patch::TJournalKind::OriginalFile;
  entries[3].Name = "\\sub\\b";
  entries[3].Length = 2;
  entries[4].Kind = patch::TJournalKind::SavedBytes;
  entries[4].Name = "\\sub\\b";
  entries[4].Offset = 2;
  entries[4].Bytes = "bb";
  entries[5].Kind = patch::TJournalKind::Commit;
  entries[5].Names = {"\\a.TempKDT"};
  std::string undo = patch::JournalHeader();
  // The number passed is the entry's place in the journal. The first five get 0 to 4, and the
  // commit is left out, so this journal describes a patch that was not finished.
  for (size_t i = 0; i < 5; ++i) undo += patch::EncodeJournalEntry(entries[i], static_cast<uint32_t>(i));
  const std::string plain(1, '\0');
  seeds["undo"] = plain + undo;
  // A sixth entry with the right next number, 5, of which only the first 9 bytes remain, as when
  // writing stopped partway.
  seeds["undo-torn"] = plain + undo + patch::EncodeJournalEntry(entries[1], 5).substr(0, 9);
  // The commit also takes number 5, since it follows the same five entries.
  seeds["committed"] = plain + undo + patch::EncodeJournalEntry(entries[5], 5);
  return seeds;
}

void WriteSeeds(const fs::path& dir, const TSeeds& seeds) {
  fs::create_directories(dir);
  for (const auto& [name, bytes] : seeds) {
    // Binary mode keeps newline bytes as they are on Windows. A seed of the same name is replaced,
    // while other files already in the directory stay.
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const fs::path dir = argv[1];
  // The subdirectory names the target that the seeds are for, and each builder follows that
  // target's input layout, so a change to a layout needs the matching builder changed too.
  WriteSeeds(dir / "bitmap", BitmapSeeds());
  WriteSeeds(dir / "load_collection", CollectionSeeds());
  WriteSeeds(dir / "decompress", DecompressSeeds());
  WriteSeeds(dir / "decompress_piece", PieceSeeds());
  WriteSeeds(dir / "decrypt", DecryptSeeds());
  WriteSeeds(dir / "patch", PatchSeeds());
  WriteSeeds(dir / "skin", SkinSeeds());
  WriteSeeds(dir / "lh5_round_trip", RoundTripSeeds());
  WriteSeeds(dir / "check_entry", CheckEntrySeeds());
  WriteSeeds(dir / "journal", JournalSeeds());
  return 0;
}
