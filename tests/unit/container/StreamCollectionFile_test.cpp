// The stream collection loaded from a file: decoded as it is read, the entries
// named in LeftInFile not kept but read from the file again, with the same
// sizes, digests and failures as a load from memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "container/StreamCollection.h"
#include "pack/ContainerWriter.h"
#include "rtl/Exception.h"
#include "unit/TempDir.h"

namespace {

using container::ECorruptFile;
using container::TLumoStreams;
using testing_support::Pattern;
using testing_support::TTempDir;

// Not zero, so an entry read again is found only if its place counts from where the container
// began, not from the start of the file.
constexpr int64_t StubSize = 5;

std::string Container(const std::vector<pack::TContainerEntry>& entries, const pack::TContainerOptions& options) {
  rtl::TMemoryStream s;
  pack::WriteContainer(s, entries, options);
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

// Loads the container written after a few stub bytes in a file of dir.
void LoadFile(TLumoStreams& fs, const TTempDir& dir, const std::string& container) {
  dir.Put("setup.exe", std::string(StubSize, 'x') + container);
  // This stream is gone when the function returns, so entries opened later cannot read through it.
  // The file in dir has to stay for them.
  rtl::TFileStream file(dir.Name("setup.exe"), rtl::fmOpenRead | rtl::fmShareDenyNone);
  file.SetPosition(StubSize);
  fs.LoadCollectionFile(file);
  // The whole container is passed over, even when some entries are left in the file.
  EXPECT_EQ(file.Position(), file.Size());
}

// All bytes of a stream, read in uneven pieces from its position.
std::string ReadAll(rtl::TStream& s) {
  std::string out;
  const int64_t pieces[] = {1, 7, 70000, 300000, 3};
  // The loop ends on a read that gives nothing, not on a short one, so each stream is also read
  // once at its end.
  for (size_t i = 0;; ++i) {
    std::string piece(static_cast<size_t>(pieces[i % 5]), '\0');
    const int64_t n = s.Read(piece.data(), static_cast<int64_t>(piece.size()));
    out.append(piece, 0, static_cast<size_t>(n));
    if (n == 0) return out;
  }
}

struct TBodyCase {
  const char* what;
  pack::TContainerOptions options;
};
// Restarting every 256 KiB, the compressed body ends with an index of two
// points, and its pieces are decoded side by side.
const TBodyCase Bodies[] = {
    {"plain", {}}, {"compressed", {true, false, ""}}, {"compressed in pieces", {true, false, "", 256 << 10}}};

// Larger than the readers' pieces, so buffered and direct reads both happen.
const std::vector<pack::TContainerEntry> Entries = {
    {"DATA", Pattern(700001)}, {"HEAD", "skin record"}, {"EMPTY", ""}, {"CHECK", Pattern(100, 2)}};

TEST(LumoStreamsFile, LeavesNamedEntriesInTheFileAndReadsThemAgain) {
  for (const auto& body : Bodies) {
    SCOPED_TRACE(body.what);
    TTempDir dir;
    const std::string bytes = Container(Entries, body.options);
    // The same bytes loaded from memory give the expected names, sizes and digests.
    TLumoStreams memory;
    {
      rtl::TMemoryStream source;
      source.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      source.SetPosition(0);
      memory.LoadCollection(source);
    }
    TLumoStreams fs;
    // The lower-case "data" must still match "DATA", and "EMPTY" covers an entry without bytes
    // that is left in the file.
    fs.LeftInFile = {"data", "EMPTY"};
    LoadFile(fs, dir, bytes);
    EXPECT_EQ(fs.Compressed, body.options.Compress);
    EXPECT_FALSE(fs.Encrypted);
    ASSERT_EQ(fs.EntryCount(), memory.EntryCount());
    for (size_t i = 0; i < fs.EntryCount(); ++i) {
      SCOPED_TRACE(fs.EntryName(i));
      EXPECT_EQ(fs.EntryName(i), memory.EntryName(i));
      EXPECT_EQ(fs.EntrySize(i), memory.EntrySize(i));
      EXPECT_EQ(fs.EntryDigest(i), memory.EntryDigest(i));
      // Just the two entries named in LeftInFile are not kept; "HEAD" and "CHECK" stay in memory.
      EXPECT_EQ(fs.EntryKept(i), fs.EntryName(i) != "DATA" && fs.EntryName(i) != "EMPTY");
    }
    for (const auto& entry : Entries) {
      SCOPED_TRACE(entry.Name);
      // Opened twice: each stream reads the entry afresh.
      for (int round = 0; round < 2; ++round) {
        // Kept and left entries are opened the same way, so a caller need not know where the bytes
        // are.
        std::unique_ptr<rtl::TStream> s = fs.OpenEntry(entry.Name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->Size(), static_cast<int64_t>(entry.Data.size()));
        EXPECT_EQ(s->Position(), 0);
        EXPECT_EQ(ReadAll(*s), entry.Data);
        EXPECT_EQ(s->Position(), s->Size());
      }
      rtl::TMemoryStream target;
      fs.ExtractEntry(entry.Name, target);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.Memory()), static_cast<size_t>(target.Size())),
                entry.Data);
    }
    EXPECT_EQ(fs.OpenEntry("MISSING"), nullptr);
    EXPECT_EQ(fs.OpenEntry(""), nullptr);
    EXPECT_THROW(fs.EntryData(1), rtl::Exception);  // "DATA", sorted after "CHECK"
    // A forward move skips; a move back is refused.
    std::unique_ptr<rtl::TStream> s = fs.OpenEntry("DATA");
    // The skip must land exactly: the next byte read is number 500000 of the pattern, which leaves
    // the position at 500001.
    EXPECT_EQ(s->Seek(500000, rtl::soFromBeginning), 500000);
    char c = 0;
    EXPECT_EQ(s->Read(&c, 1), 1);
    EXPECT_EQ(c, Entries[0].Data[500000]);
    EXPECT_THROW(s->Seek(0, rtl::soFromBeginning), rtl::EStreamError);
  }
}

TEST(LumoStreamsFile, DamageIsReportedAsByALoadFromMemoryAndKeepsTheEntries) {
  for (const auto& body : Bodies) {
    SCOPED_TRACE(body.what);
    const std::string good = Container(Entries, body.options);
    struct TCase {
      const char* what;
      std::string bytes;
      bool readError;  // a plain body cut inside an entry's data; otherwise corrupt
    };
    // Six bytes are the marks and a compressed body's size field; in a plain body they end four
    // bytes into the signature, so both are corrupt. Half of the container ends inside the 700001
    // bytes of "DATA": a plain body then runs out of data, a read error, while a compressed one
    // fails in the decoder.
    std::vector<TCase> cases = {
        {"marks only", good.substr(0, 2), false},
        {"size field only", good.substr(0, 6), false},
        {"cut short", good.substr(0, good.size() / 2), !body.options.Compress},
    };
    // In a plain body the signature's first byte follows the marks.
    if (!body.options.Compress) cases.push_back({"signature turned", good.substr(0, 2) + "\x09" + good.substr(3), false});
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      TTempDir dir;
      TLumoStreams fs;
      fs.LeftInFile = {"DATA"};
      // A good load first, so that there is an entry to lose. The next LoadFile overwrites
      // setup.exe, so "OLD" can only survive in memory.
      LoadFile(fs, dir, Container({{"OLD", "kept"}}, {}));
      int corrupt = 0;
      // Attached after the good load, so it counts the damaged one alone.
      fs.OnCorrupt = [&](TLumoStreams&) { ++corrupt; };
      if (c.readError) {
        EXPECT_THROW(LoadFile(fs, dir, c.bytes), rtl::EReadError);
        EXPECT_EQ(corrupt, 0);
      } else {
        EXPECT_THROW(LoadFile(fs, dir, c.bytes), ECorruptFile);
        EXPECT_EQ(corrupt, 1);
      }
      // This holds even for the plain body cut inside "DATA", whose signature was good: the new
      // entries replace the old ones only when the load succeeds.
      ASSERT_EQ(fs.EntryCount(), 1u);
      EXPECT_EQ(fs.EntryName(0), "OLD");
      EXPECT_FALSE(fs.Compressed);
    }
  }
}

TEST(LumoStreamsFile, AFileChangedAfterTheLoadIsReportedWhenTheEntryIsRead) {
  for (const auto& body : Bodies) {
    SCOPED_TRACE(body.what);
    const std::string bytes = Container(Entries, body.options);
    // The changed byte lies 2000 before the end, and 1999 bytes follow it, so the length stays the
    // same. In a plain body less than 200 bytes come after the data of "DATA", so the change falls
    // inside it and no size field gives it away.
    struct {
      const char* what;
      std::string changed;
    } const cases[] = {
        {"a byte changed", std::string(StubSize, 'x') + bytes.substr(0, bytes.size() - 2000) + "!" +
                               bytes.substr(bytes.size() - 1999)},
        {"cut short", std::string(StubSize, 'x') + bytes.substr(0, bytes.size() / 2)},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      TTempDir dir;
      TLumoStreams fs;
      fs.LeftInFile = {"DATA"};
      LoadFile(fs, dir, bytes);
      // The load has finished and its stream is closed, so the entry opened next reads the changed
      // file.
      dir.Put("setup.exe", c.changed);
      std::unique_ptr<rtl::TStream> s = fs.OpenEntry("DATA");
      // Opening succeeds and the damage shows while reading. A plain body cut short is
      // ECorruptFile here, not the EReadError that a load gives.
      EXPECT_THROW(ReadAll(*s), ECorruptFile);
    }
  }
}

TEST(LumoStreamsFile, AnEncipheredBodyIsHeldInMemoryWhole) {
  TTempDir dir;
  TLumoStreams fs;
  fs.LeftInFile = {"DATA"};
  // The key has to be set before the load, which deciphers the body.
  fs.Key = "klic";
  LoadFile(fs, dir, Container(Entries, {true, true, "klic"}));
  EXPECT_TRUE(fs.Compressed);
  EXPECT_TRUE(fs.Encrypted);
  ASSERT_EQ(fs.EntryCount(), Entries.size());
  // "DATA" is kept too, although LeftInFile names it.
  for (size_t i = 0; i < fs.EntryCount(); ++i) EXPECT_TRUE(fs.EntryKept(i)) << fs.EntryName(i);
  std::unique_ptr<rtl::TStream> s = fs.OpenEntry("DATA");
  EXPECT_EQ(ReadAll(*s), Entries[0].Data);
}

TEST(LumoStreamsFile, OnReadingFiresOnceBeforeTheEntriesForBodiesReadAhead) {
  const struct {
    const char* what;
    pack::TContainerOptions options;
    // How often OnReading is expected: not at all for the enciphered body.
    int fired;
  } cases[] = {{"plain", {}, 1}, {"compressed", {true, false, ""}, 1}, {"enciphered", {true, true, "klic"}, 0}};
  for (const auto& c : cases) {
    TTempDir dir;
    TLumoStreams fs;
    fs.Key = "klic";
    fs.LeftInFile = {"DATA"};
    int fired = 0;
    // A value no entry count here reaches, so a 0 afterwards can only have come from the handler.
    size_t entriesThen = 99;
    fs.OnReading = [&](TLumoStreams& sender) {
      EXPECT_EQ(&sender, &fs) << c.what;
      ++fired;
      entriesThen = sender.EntryCount();
    };
    LoadFile(fs, dir, Container(Entries, c.options));
    EXPECT_EQ(fired, c.fired) << c.what;
    // Without a call entriesThen is still 99, so it is compared only where the handler ran.
    if (c.fired) {
      EXPECT_EQ(entriesThen, 0u) << c.what;
    }
    EXPECT_EQ(fs.EntryCount(), Entries.size()) << c.what;
  }
}

// The restart index is not trusted: one that does not match the stream is a
// damaged payload, reported as any other, with the earlier entries kept; one
// that does is used, and a body without the index's mark is decoded front to
// back, as before.
TEST(LumoStreamsFile, ARestartIndexThatDoesNotFitTheStreamIsDamage) {
  const std::string good = Container(Entries, Bodies[2].options);
  ASSERT_EQ(good.substr(good.size() - 8), "RESTARTS");
  const size_t count = static_cast<unsigned char>(good[good.size() - 12]);
  ASSERT_EQ(count, 2u);
  const size_t points = good.size() - 12 - 9 * count;  // each: offset, byte, bit
  auto changed = [&](size_t at, int delta) {
    std::string bytes = good;
    bytes[at] = static_cast<char>(bytes[at] + delta);
    return bytes;
  };
  std::string swapped = good;
  std::swap_ranges(swapped.begin() + static_cast<ptrdiff_t>(points), swapped.begin() + static_cast<ptrdiff_t>(points + 9),
                   swapped.begin() + static_cast<ptrdiff_t>(points + 9));
  const struct {
    const char* what;
    std::string bytes;
    bool damaged;
  } cases[] = {
      {"a point's offset one byte on", changed(points + 9, 1), true},
      {"a point's offset one byte back", changed(points, -1), true},
      {"a point a bit early", changed(points + 8, (good[points + 8] == 0 ? 7 : -1)), true},
      {"a point a byte late", changed(points + 13, 1), true},
      {"the points out of order", swapped, true},
      {"more points than the body holds", changed(good.size() - 11, 1), true},
      // The first point is then taken for bytes after the stream: the second
      // alone is a true index, with fewer pieces.
      {"the count one short", changed(good.size() - 12, -1), false},
      {"no mark", changed(good.size() - 1, 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    TLumoStreams fs;
    fs.LeftInFile = {"DATA"};
    LoadFile(fs, dir, Container({{"OLD", "kept"}}, {}));
    int corrupt = 0;
    fs.OnCorrupt = [&](TLumoStreams&) { ++corrupt; };
    if (!c.damaged) {
      LoadFile(fs, dir, c.bytes);
      EXPECT_EQ(fs.EntryCount(), Entries.size());
      std::unique_ptr<rtl::TStream> data = fs.OpenEntry("DATA");
      EXPECT_EQ(ReadAll(*data), Entries[0].Data);
      continue;
    }
    EXPECT_THROW(LoadFile(fs, dir, c.bytes), ECorruptFile);
    EXPECT_EQ(corrupt, 1);
    ASSERT_EQ(fs.EntryCount(), 1u);
    EXPECT_EQ(fs.EntryName(0), "OLD");
  }
}

}  // namespace
