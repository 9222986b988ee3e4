#include "patch/CheckEntry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "container/CorruptFile.h"
#include "rtl/LittleEndian.h"

namespace {

using patch::TCheckEntry;

// A file that exists. The two digest halves are complements, so a mix-up of low and high shows in
// the comparison.
patch::TFileState State(int64_t size, uint64_t low) { return {true, size, rtl::TDigest{low, ~low}}; }

TCheckEntry Sample(uint16_t version = patch::CheckEntryVersion) {
  TCheckEntry check;
  check.Version = version;
  check.Entries = {{"DATA", 1234, {1, 2}}, {"HEAD", 56, {3, 4}}};
  check.Files = {{"\\game.exe", State(100, 5), State(120, 6)},
                 {"\\data\\new.pak", {}, State(0, 7)},
                 {"\\data\\\xE8\x65sk\xFD.txt", State(9, 8), State(9, 9)}};
  check.Unchanged = {{"\\big.dat", State(1 << 30, 10), State(1 << 30, 10)}};
  // Its digest is the new one of the first file's: content that moved.
  check.Removed = {{"\\old.dll", State(77, 6)}};
  check.DeleteRemoved = true;
  check.SpaceNeeded = int64_t{5} << 32;
  return check;
}

std::string Bytes(const TCheckEntry& check) {
  rtl::TMemoryStream stream;
  patch::WriteCheckEntry(check, stream);
  return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

TCheckEntry Read(const std::string& bytes, int64_t at = 0) {
  rtl::TMemoryStream stream;
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Needed even for 0, since writing has left the position at the end of the stream.
  stream.SetPosition(at);
  return patch::ReadCheckEntry(stream);
}

// The entry's bytes before its seal, and the same closed with a fresh seal.
std::string Unsealed(const std::string& bytes) { return bytes.substr(0, bytes.size() - 16); }
// Builds the seal by hand, low half first and each half little-endian, so that the layout test
// does not take the writer's word for it.
std::string Sealed(const std::string& body) {
  const rtl::TDigest seal = rtl::DigestOf(body.data(), body.size());
  std::string out = body + std::string(16, '\0');
  rtl::StoreLE32(out.data() + body.size(), static_cast<uint32_t>(seal.Low));
  rtl::StoreLE32(out.data() + body.size() + 4, static_cast<uint32_t>(seal.Low >> 32));
  rtl::StoreLE32(out.data() + body.size() + 8, static_cast<uint32_t>(seal.High));
  rtl::StoreLE32(out.data() + body.size() + 12, static_cast<uint32_t>(seal.High >> 32));
  return out;
}

void ExpectSame(const TCheckEntry& a, const TCheckEntry& b) {
  EXPECT_EQ(a.Version, b.Version);
  ASSERT_EQ(a.Entries.size(), b.Entries.size());
  for (size_t i = 0; i < a.Entries.size(); ++i) {
    EXPECT_EQ(a.Entries[i].Name, b.Entries[i].Name);
    EXPECT_EQ(a.Entries[i].Size, b.Entries[i].Size);
    EXPECT_EQ(a.Entries[i].Digest, b.Entries[i].Digest);
  }
  auto sameFiles = [](const auto& x, const auto& y) {
    ASSERT_EQ(x.size(), y.size());
    for (size_t i = 0; i < x.size(); ++i) {
      EXPECT_EQ(x[i].Name, y[i].Name);
      EXPECT_EQ(x[i].Before, y[i].Before);
      EXPECT_EQ(x[i].After, y[i].After);
    }
  };
  sameFiles(a.Files, b.Files);
  sameFiles(a.Unchanged, b.Unchanged);
  ASSERT_EQ(a.Removed.size(), b.Removed.size());
  for (size_t i = 0; i < a.Removed.size(); ++i) {
    EXPECT_EQ(a.Removed[i].Name, b.Removed[i].Name);
    EXPECT_EQ(a.Removed[i].Before, b.Removed[i].Before);
  }
  EXPECT_EQ(a.DeleteRemoved, b.DeleteRemoved);
  EXPECT_EQ(a.SpaceNeeded, b.SpaceNeeded);
}

constexpr uint16_t Versions[] = {1, 2, 3};

TEST(CheckEntry, RoundTripKeepsEveryField) {
  for (const uint16_t version : Versions) {
    SCOPED_TRACE(version);
    const TCheckEntry check = Sample(version);
    ExpectSame(Read(Bytes(check)), check);
    TCheckEntry empty;
    empty.Version = version;
    ExpectSame(Read(Bytes(empty)), empty);
  }
  EXPECT_EQ(TCheckEntry{}.Version, patch::CheckEntryVersion);
}

TEST(CheckEntry, LayoutIsTheDocumentedOne) {
  TCheckEntry check;
  check.Version = 1;
  check.Entries = {{"DATA", 3, {0x1122334455667788, 0x99}}};
  check.SpaceNeeded = 0x0102030405;
  const std::string bytes = Bytes(check);
  const std::string header("ZCHK\x01\x00\x00\x00\x05\x04\x03\x02\x01\x00\x00\x00"
                           "\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00",
                           32);
  const std::string entry("\x04\x00"
                          "DATA\x03\x00\x00\x00\x00\x00\x00\x00"
                          "\x88\x77\x66\x55\x44\x33\x22\x11\x99\x00\x00\x00\x00\x00\x00\x00",
                          30);
  EXPECT_EQ(bytes, Sealed(header + entry));
}

TEST(CheckEntry, ColumnsLayoutIsTheDocumentedOne) {
  TCheckEntry check;
  check.Version = 2;
  check.Entries = {{"D", 3, {0x11, 0x22}}};
  check.Files = {{"\\a", State(300, 1), State(299, 2)}, {"\\b", {}, State(5, 3)}};
  check.Unchanged = {{"\\c", State(128, 4), State(128, 4)}};
  check.Removed = {{"\\d", State(1, 5)}};
  const std::string bytes = Bytes(check);
  const std::string header("ZCHK\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                           "\x01\x00\x00\x00\x02\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00",
                           32);
  const std::string entry("\x01\x00"
                          "D\x03\x00\x00\x00\x00\x00\x00\x00"
                          "\x11\x00\x00\x00\x00\x00\x00\x00\x22\x00\x00\x00\x00\x00\x00\x00",
                          27);
  const std::string names("\\a\0\\b\0\\c\0\\d\0", 12);
  // 300 is AC 02; 299 - 300 is -1, zigzag 1; 128 is 80 01.
  const std::string sizes("\x01\xAC\x02\x01"
                          "\x00\x05"
                          "\x80\x01"
                          "\x01",
                          9);
  std::string digests;
  for (const uint64_t low : {1, 2, 3, 4, 5}) {
    std::string digest(16, '\0');
    rtl::StoreLE32(digest.data(), static_cast<uint32_t>(low));
    rtl::StoreLE32(digest.data() + 8, static_cast<uint32_t>(~low));
    rtl::StoreLE32(digest.data() + 12, static_cast<uint32_t>(~low >> 32));
    digests += digest;
  }
  EXPECT_EQ(bytes, Sealed(header + entry + names + sizes + digests));

  // Version 3: the removed file's digest is the first file's new one, three digests back.
  check.Version = 3;
  check.Removed[0].Before.Digest = check.Files[0].After.Digest;
  std::string header3 = header;
  header3[4] = 3;
  const std::string references("\0\0\0\0\x03", 5);
  EXPECT_EQ(Bytes(check), Sealed(header3 + entry + names + sizes + references + digests.substr(0, 4 * 16)));
}

TEST(CheckEntry, EveryChangedByteBreaksTheSeal) {
  for (const uint16_t version : Versions) {
    const std::string good = Bytes(Sample(version));
    for (size_t at = 0; at < good.size(); ++at) {
      std::string bytes = good;
      bytes[at] ^= 0x01;
      EXPECT_THROW(Read(bytes), container::ECorruptFile) << "version " << version << ", byte " << at;
    }
    EXPECT_THROW(Read(good.substr(0, good.size() - 1)), container::ECorruptFile) << version;
    EXPECT_THROW(Read(good + '\0'), container::ECorruptFile) << version;
  }
}

TEST(CheckEntry, ReadsFromTheStreamsPosition) {
  const std::string bytes = Bytes(Sample());
  // The seal must cover the bytes from the position on: a digest that took in the four leading
  // bytes would not match.
  ExpectSame(Read("junk" + bytes, 4), Sample());
}

// Offsets into the sample's bytes, for the damage table.
constexpr size_t FlagsAt = 6, SpaceAt = 8, EntriesAt = 16, FilesAt = 20, FirstEntryAt = 32;
// After the two entry records of 30 bytes; "\\game.exe" is 9 bytes long.
constexpr size_t FirstFileAt = FirstEntryAt + 2 * 30;
// Versions 2 and 3: the five names take 58 bytes; the first file's sizes are
// 01 64 28, and all sizes 14 bytes; version 3's seven references follow, the
// last one 4 (the removed file's digest is the first file's new one).
constexpr size_t SizesAt = FirstFileAt + 58, ReferencesAt = SizesAt + 14;

struct TDamage {
  const char* What;
  std::function<void(std::string&, uint16_t)> Apply;
  uint16_t First = 1, Last = patch::CheckEntryVersion;  // the versions it applies to
};

void SetLE32(std::string& bytes, size_t at, uint32_t value) { rtl::StoreLE32(bytes.data() + at, value); }

// The check entry with one thing changed in its values rather than its bytes.
std::function<void(std::string&, uint16_t)> With(const std::function<void(TCheckEntry&)>& change) {
  return [change](std::string& bytes, uint16_t version) {
    TCheckEntry check = Sample(version);
    change(check);
    bytes = Unsealed(Bytes(check));
  };
}

// Each damage is done to the bytes before the seal, which is then made afresh:
// the reader must refuse what a writer with a fault would seal as well.
TEST(CheckEntry, DamagedInputIsRefusedAsCorrupt) {
  const TDamage damages[] = {
      {"nothing but the seal", [](std::string& b, uint16_t) { b.clear(); }},
      {"header cut", [](std::string& b, uint16_t) { b.resize(31); }},
      {"last byte cut", [](std::string& b, uint16_t) { b.pop_back(); }},
      {"cut inside the first entry", [](std::string& b, uint16_t) { b.resize(FirstEntryAt + 5); }},
      {"trailing byte", [](std::string& b, uint16_t) { b.push_back('\0'); }},
      {"wrong magic", [](std::string& b, uint16_t) { b[0] = 'X'; }},
      {"version 0", [](std::string& b, uint16_t) { b[4] = 0; }},
      {"a version after the latest", [](std::string& b, uint16_t) { b[4] = patch::CheckEntryVersion + 1; }},
      {"unknown flag", [](std::string& b, uint16_t) { b[FlagsAt] |= 2; }},
      {"negative space", [](std::string& b, uint16_t) { b[SpaceAt + 7] = '\x80'; }},
      {"entry count one more", [](std::string& b, uint16_t) { SetLE32(b, EntriesAt, 3); }},
      {"entry count huge", [](std::string& b, uint16_t) { SetLE32(b, EntriesAt, 0xFFFFFFFF); }},
      {"file count huge", [](std::string& b, uint16_t) { SetLE32(b, FilesAt, 0x40000000); }},
      {"counts that fit alone but not together",
       [](std::string& b, uint16_t version) {
         // The fewest bytes a file and an unchanged file take in each version.
         const uint32_t file = version == 1 ? 29 : 19, other = version == 1 ? 27 : 18;
         const uint32_t left = static_cast<uint32_t>(b.size() - 32);
         SetLE32(b, EntriesAt, 0);
         SetLE32(b, FilesAt, left / file);
         SetLE32(b, FilesAt + 4, left / other);
       }},
      {"empty entry name", [](std::string& b, uint16_t) { b[FirstEntryAt] = 0; }},
      {"name longer than the rest", [](std::string& b, uint16_t) { b[FirstEntryAt + 1] = '\x7F'; }},
      {"state byte 2", [](std::string& b, uint16_t) { b[FirstFileAt + 2 + 9] = 2; }, 1, 1},
      {"cut inside the names", [](std::string& b, uint16_t) { b.resize(FirstFileAt + 5); }, 2, 3},
      {"empty name", [](std::string& b, uint16_t) { b.insert(FirstFileAt, 1, '\0'); }, 2, 3},
      {"sizes' state byte 2", [](std::string& b, uint16_t) { b[SizesAt] = 2; }, 2, 3},
      {"size spelt longer than it need be", [](std::string& b, uint16_t) { b.replace(SizesAt + 1, 1, "\xE4\x00", 2); }, 2, 3},
      {"size of eleven bytes",
       [](std::string& b, uint16_t) { b.replace(SizesAt + 1, 1, std::string(10, '\xFF') + '\x01'); }, 2, 3},
      {"size over INT64_MAX",
       [](std::string& b, uint16_t) { b.replace(SizesAt + 1, 1, std::string(9, '\x80') + '\x01'); }, 2, 3},
      {"new size over INT64_MAX",
       [](std::string& b, uint16_t) { b.replace(SizesAt + 1, 1, std::string(8, '\xFF') + '\x7F'); }, 2, 3},
      {"reference before the first digest", [](std::string& b, uint16_t) { b[ReferencesAt] = 1; }, 3, 3},
      {"reference spelt longer than it need be", [](std::string& b, uint16_t) { b[ReferencesAt + 1] = '\x80'; }, 3, 3},
      {"digest written again",
       [](std::string& b, uint16_t) {
         b[ReferencesAt + 6] = 0;
         b += std::string("\x06\0\0\0\0\0\0\0\xF9\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 16);
       },
       3, 3},
      {"reference past the nearest equal digest",
       [](std::string& b, uint16_t version) {
         TCheckEntry c = Sample(version);
         c.Files[2].After.Digest = c.Files[0].After.Digest;  // slot 4, two after the first file's
         b = Unsealed(Bytes(c));
         b[ReferencesAt + 6] = 4;  // to slot 2, where slot 4 is nearer
       },
       3, 3},
      {"entry named CHECK", With([](TCheckEntry& c) { c.Entries[0].Name = "check"; })},
      {"entry name with a control character", With([](TCheckEntry& c) { c.Entries[0].Name = "DA\nTA"; })},
      {"entry twice", With([](TCheckEntry& c) { c.Entries[1].Name = "data"; })},
      {"negative entry size", With([](TCheckEntry& c) { c.Entries[0].Size = -1; })},
      {"negative file size", With([](TCheckEntry& c) { c.Files[0].After.Size = -5; })},
      {"negative size of a new file", With([](TCheckEntry& c) { c.Files[1].After.Size = -5; })},
      {"negative old size", With([](TCheckEntry& c) { c.Removed[0].Before.Size = -5; })},
      // Version 2 has no spelling for these: its After is always there.
      {"file after absent", With([](TCheckEntry& c) { c.Files[0].After = {}; }), 1, 1},
      {"unchanged absent", With([](TCheckEntry& c) { c.Unchanged[0].After = {}; }), 1, 1},
      {"removed absent", With([](TCheckEntry& c) { c.Removed[0].Before = {}; }), 1, 1},
      {"name without a backslash first", With([](TCheckEntry& c) { c.Files[0].Name = "game.exe"; })},
      {"name climbing out", With([](TCheckEntry& c) { c.Files[0].Name = "\\..\\x"; })},
      {"name with a colon", With([](TCheckEntry& c) { c.Files[0].Name = "\\c:x"; })},
      {"name with a slash", With([](TCheckEntry& c) { c.Unchanged[0].Name = "\\a/b"; })},
      {"name with a control character", With([](TCheckEntry& c) { c.Removed[0].Name = "\\a\tb"; })},
      {"name longer than a file record's", With([](TCheckEntry& c) { c.Files[0].Name = "\\" + std::string(32767, 'a'); })},
      {"file twice, other case", With([](TCheckEntry& c) { c.Files[1].Name = "\\GAME.EXE"; })},
      {"file twice, Czech letter in other case",
       With([](TCheckEntry& c) { c.Files[0].Name = "\\data\\\xC8\x45SK\xDD.TXT"; })},
      {"unchanged file also checked", With([](TCheckEntry& c) { c.Unchanged[0].Name = "\\game.exe"; })},
      {"removed file also checked", With([](TCheckEntry& c) { c.Removed[0].Name = "\\Game.exe"; })},
  };
  for (const uint16_t version : Versions) {
    const std::string good = Unsealed(Bytes(Sample(version)));
    ExpectSame(Read(Sealed(good)), Sample(version));
    for (const TDamage& damage : damages) {
      if (version < damage.First || version > damage.Last) continue;
      std::string bytes = good;
      damage.Apply(bytes, version);
      EXPECT_THROW(Read(Sealed(bytes)), container::ECorruptFile) << "version " << version << ": " << damage.What;
    }
  }
}

TEST(CheckEntry, LongestNamesAndLargestValuesAreAccepted) {
  for (const uint16_t version : Versions) {
    SCOPED_TRACE(version);
    TCheckEntry check;
    check.Version = version;
    check.Entries = {{std::string(65535, 'E'), INT64_MAX, {~0ull, ~0ull}}};
    check.Files = {{"\\" + std::string(32766, 'f'), {}, State(INT64_MAX, 1)},
                   {"\\grows", State(0, 2), State(INT64_MAX, 3)},
                   {"\\shrinks", State(INT64_MAX, 4), State(0, 5)}};
    check.Unchanged = {{"\\u", State(INT64_MAX, 6), State(INT64_MAX, 6)}};
    check.SpaceNeeded = INT64_MAX;
    ExpectSame(Read(Bytes(check)), check);
  }
}

}  // namespace
