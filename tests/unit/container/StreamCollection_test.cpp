#include "container/StreamCollection.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <string>
#include <vector>

#include "pack/ContainerWriter.h"
#include "pack/Encrypt.h"
#include "pack/Lh5Encoder.h"
#include "rtl/Exception.h"

namespace {

using container::ECorruptFile;
using container::TLumoStreams;

// Little-endian bytes built field by field, for containers no writer would make.
struct TBytes {
  std::string b;
  TBytes& U8(unsigned v) { b += static_cast<char>(v); return *this; }
  TBytes& U16(unsigned v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF); }
  TBytes& I32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return U16(u & 0xFFFF).U16(u >> 16);
  }
  TBytes& Raw(const std::string& s) { b += s; return *this; }
  TBytes& Entry(const std::string& name, const std::string& data) {
    return U16(static_cast<unsigned>(name.size())).Raw(name).I32(static_cast<int32_t>(data.size())).Raw(data);
  }
  TBytes& Signature() { return Raw(std::string("\1\2\3\4\5\6\7\x08", 8)); }
};

std::string Plain(const std::vector<pack::TContainerEntry>& entries) {
  rtl::TMemoryStream s;
  pack::WritePlainCollection(s, entries);
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

std::string Container(const std::vector<pack::TContainerEntry>& entries, const pack::TContainerOptions& options = {}) {
  rtl::TMemoryStream s;
  pack::WriteContainer(s, entries, options);
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

// Loads bytes from a stream positioned at offset; checks the source is left at its end.
void Load(TLumoStreams& fs, const std::string& bytes, int64_t offset = 0) {
  rtl::TMemoryStream source;
  source.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  source.SetPosition(offset);
  fs.LoadCollection(source);
  EXPECT_EQ(source.Position(), source.Size());
}

std::string Extract(TLumoStreams& fs, const std::string& name) {
  rtl::TMemoryStream target;
  fs.ExtractEntry(name, target);
  return std::string(reinterpret_cast<const char*>(target.Memory()), static_cast<size_t>(target.Size()));
}

std::vector<std::string> Names(TLumoStreams& fs) {
  std::vector<std::string> out;
  for (size_t i = 0; i < fs.EntryCount(); ++i) out.push_back(fs.EntryName(i));
  return out;
}

const std::vector<pack::TContainerEntry> Shipped = {{"DATA", "patch script"}, {"HEAD", "skin record"}};

TEST(LumoStreams, StartsEmptyWithDesignDefaults) {
  TLumoStreams fs;
  EXPECT_TRUE(fs.Compressed);
  EXPECT_FALSE(fs.Encrypted);
  EXPECT_EQ(fs.Key, "");
  EXPECT_EQ(fs.EntryCount(), 0u);
}

TEST(LumoStreams, LoadsPlainContainerFromSourcePosition) {
  TLumoStreams fs;
  Load(fs, "stub bytes" + Container(Shipped), 10);
  EXPECT_EQ(Names(fs), (std::vector<std::string>{"DATA", "HEAD"}));
  EXPECT_EQ(Extract(fs, "HEAD"), "skin record");
  EXPECT_EQ(Extract(fs, "DATA"), "patch script");
  EXPECT_FALSE(fs.Compressed);
  EXPECT_FALSE(fs.Encrypted);
}

TEST(LumoStreams, MarksOtherThanAmpersandAndStarMeanPlain) {
  for (unsigned mark : {0x00u, 0x20u, 0x25u, 0x27u, 0x29u, 0x2Bu, 0xFFu}) {
    TLumoStreams fs;
    Load(fs, TBytes().U8(mark).U8(mark).Raw(Plain(Shipped)).b);
    EXPECT_EQ(Extract(fs, "DATA"), "patch script") << mark;
    EXPECT_FALSE(fs.Compressed) << mark;
    EXPECT_FALSE(fs.Encrypted) << mark;
  }
}

TEST(LumoStreams, EntriesAreSortedAndFoundInAnyCase) {
  TLumoStreams fs;
  // Windows-1250: "\xE8" is č, "\xC8" is Č.
  Load(fs, Container({{"zeta", "z"}, {"HEAD", "h"}, {"\xE8\x61s", "time"}, {"alfa", "a"}, {"", "nameless"}}));
  EXPECT_EQ(Names(fs), (std::vector<std::string>{"", "alfa", "HEAD", "zeta", "\xE8\x61s"}));
  EXPECT_EQ(Extract(fs, "head"), "h");
  EXPECT_EQ(Extract(fs, "HeAd"), "h");
  EXPECT_EQ(Extract(fs, "ZETA"), "z");
  EXPECT_EQ(Extract(fs, "\xC8\x41S"), "time");
  EXPECT_EQ(Extract(fs, "HEA"), "");
  // The empty name is never looked up, even when an entry carries it.
  EXPECT_EQ(Extract(fs, ""), "");
  // Each entry's size and digest are those of its own bytes.
  EXPECT_EQ(fs.EntrySize(4), 4);
  EXPECT_EQ(fs.EntryDigest(4), rtl::DigestOf("time", 4));
  EXPECT_EQ(fs.EntryDigest(0), rtl::DigestOf("nameless", 8));
}

TEST(LumoStreams, ExtractWritesAtTargetPositionAndRewinds) {
  TLumoStreams fs;
  Load(fs, Container({{"HEAD", "abcd"}, {"EMPTY", ""}}));
  rtl::TMemoryStream target;
  target.WriteBuffer("0123456789", 10);

  fs.ExtractEntry("HEAD", target);  // at position 10: appended
  EXPECT_EQ(std::string(reinterpret_cast<char*>(target.Memory()), 14), "0123456789abcd");
  EXPECT_EQ(target.Position(), 0);

  fs.ExtractEntry("head", target);  // at position 0: overwrites, keeps the longer tail
  EXPECT_EQ(std::string(reinterpret_cast<char*>(target.Memory()), 14), "abcd456789abcd");
  EXPECT_EQ(target.Position(), 0);

  target.SetPosition(5);
  fs.ExtractEntry("MISSING", target);  // content kept, rewound
  EXPECT_EQ(target.Size(), 14);
  EXPECT_EQ(target.Position(), 0);

  target.SetPosition(5);
  fs.ExtractEntry("EMPTY", target);  // adds nothing, rewound
  EXPECT_EQ(target.Size(), 14);
  EXPECT_EQ(target.Position(), 0);

  target.SetPosition(7);
  fs.ExtractEntry("", target);  // not touched at all
  EXPECT_EQ(target.Position(), 7);
  EXPECT_EQ(target.Size(), 14);

  EXPECT_EQ(Extract(fs, "HEAD"), Extract(fs, "HEAD"));
}

TEST(LumoStreams, NamesEqualIgnoringCaseKeepTheLaterDataAndTheFirstName) {
  TLumoStreams fs;
  Load(fs, TBytes().Raw("  ").Signature().I32(4)
               .Entry("Head", "first").Entry("DATA", "d").Entry("HEAD", "second").Entry("\xE8\x61s", "x").b);
  EXPECT_EQ(Names(fs).size(), 3u);
  EXPECT_EQ(Extract(fs, "head"), "second");
  EXPECT_EQ(Names(fs)[1], "Head");
}

TEST(LumoStreams, BytesAfterTheLastCountedEntryAreIgnored) {
  TLumoStreams fs;
  Load(fs, TBytes().Raw("  ").Signature().I32(1).Entry("HEAD", "h").Entry("DATA", "d").Raw("garbage").b);
  EXPECT_EQ(Names(fs), (std::vector<std::string>{"HEAD"}));
}

TEST(LumoStreams, CountOfZeroOrLessClearsEarlierEntries) {
  for (int32_t count : {0, -1, INT32_MIN}) {
    TLumoStreams fs;
    Load(fs, Container(Shipped));
    Load(fs, TBytes().Raw("  ").Signature().I32(count).Entry("HEAD", "never read").b);
    EXPECT_EQ(fs.EntryCount(), 0u) << count;
  }
}

// Counts OnCorrupt calls; checks the sender.
struct TCorruptCounter {
  int calls = 0;
  void Attach(TLumoStreams& fs) {
    fs.OnCorrupt = [this, &fs](TLumoStreams& sender) {
      EXPECT_EQ(&sender, &fs);
      ++calls;
    };
  }
};

// Loads bytes expecting "File is corrupt."; returns how often OnCorrupt fired.
int LoadExpectingCorrupt(TLumoStreams& fs, const std::string& bytes) {
  TCorruptCounter counter;
  counter.Attach(fs);
  try {
    Load(fs, bytes);
    ADD_FAILURE() << "no exception";
  } catch (const ECorruptFile& e) {
    EXPECT_STREQ(e.what(), "File is corrupt.");
  }
  fs.OnCorrupt = nullptr;
  return counter.calls;
}

TEST(LumoStreams, BadSignatureFailsBeforeClearingAndLeavesState) {
  const std::string cases[] = {
      "",                                          // nothing at all, not even the marks
      " ",                                         // one mark only
      "  ",                                        // nothing after the marks
      TBytes().Raw("  ").Raw("\1\2\3\4\5\6\7").b,  // seven bytes of signature
      TBytes().Raw("  ").Raw("\1\2\3\4\5\6\7\x09").I32(0).b,
      TBytes().Raw("  ").Raw("\2\2\3\4\5\6\7\x08").I32(0).b,
  };
  for (const auto& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    TLumoStreams fs;
    Load(fs, Container(Shipped));
    fs.Compressed = true;  // a marker that only a successful load may change
    EXPECT_EQ(LoadExpectingCorrupt(fs, bytes), 1);
    EXPECT_EQ(Names(fs), (std::vector<std::string>{"DATA", "HEAD"}));
    EXPECT_TRUE(fs.Compressed);
  }
}

TEST(LumoStreams, CutShortOrNegativeFieldsAreCorrupt) {
  const std::string good = Plain({{"HEAD", "hh"}});  // signature, count, 00 04 "HEAD", size 2, "hh"
  struct TCase {
    const char* what;
    std::string plain;
  };
  const TCase cases[] = {
      {"count cut short", good.substr(0, 10)},
      {"name length cut short", good.substr(0, 13)},
      {"name cut short", good.substr(0, 16)},
      {"data size cut short", good.substr(0, 20)},
      {"negative data size", TBytes().Signature().I32(1).Entry("HEAD", "").b.substr(0, 18) + "\xFF\xFF\xFF\xFF"},
      {"second entry missing", TBytes().Signature().I32(2).Entry("DATA", "d").b},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TLumoStreams fs;
    TCorruptCounter counter;
    counter.Attach(fs);
    EXPECT_THROW(Load(fs, "  " + c.plain), ECorruptFile);
    EXPECT_EQ(counter.calls, 1);
  }
}

TEST(LumoStreams, DataShorterThanItsSizeIsAReadErrorKeepingCompletedEntries) {
  TLumoStreams fs;
  Load(fs, Container({{"OLD", "o"}}));
  fs.Compressed = true;  // a marker that only a successful load may change
  TCorruptCounter counter;
  counter.Attach(fs);
  const std::string bytes = TBytes().Raw("  ").Signature().I32(3).Entry("DATA", "dd").Entry("HEAD", "hhhh").b;
  EXPECT_THROW(Load(fs, bytes.substr(0, bytes.size() - 1)), rtl::EReadError);
  EXPECT_EQ(counter.calls, 0);
  // The new collection passed its signature test, so the old entries are gone.
  EXPECT_EQ(Names(fs), (std::vector<std::string>{"DATA"}));
  EXPECT_TRUE(fs.Compressed);
}

// A source whose size promises more bytes than it delivers.
class TShortSource : public rtl::TMemoryStream {
 public:
  int64_t Size() override { return rtl::TMemoryStream::Size() + 100; }
};

TEST(LumoStreams, SourceShorterThanItsSizeIsAReadError) {
  TLumoStreams fs;
  TShortSource source;
  const std::string bytes = Container(Shipped);
  source.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  source.SetPosition(0);
  EXPECT_THROW(fs.LoadCollection(source), rtl::EReadError);
  EXPECT_EQ(fs.EntryCount(), 0u);
}

TEST(LumoStreams, HandlerExceptionsPassUnchanged) {
  TLumoStreams fs;
  fs.OnCorrupt = [](TLumoStreams&) { throw std::runtime_error("handler"); };
  EXPECT_THROW(Load(fs, "  "), std::runtime_error);
}

TEST(LumoStreams, EncryptedBodyUsesKeyPropertyAndKeepsIt) {
  pack::TContainerOptions options;
  options.Encrypt = true;
  options.Key = "tajn\xE9";
  const std::string bytes = Container(Shipped, options);
  ASSERT_EQ(bytes.substr(0, 2), " *");

  TLumoStreams fs;
  fs.Key = "tajn\xE9";
  Load(fs, bytes);
  EXPECT_EQ(Extract(fs, "HEAD"), "skin record");
  EXPECT_TRUE(fs.Encrypted);
  EXPECT_FALSE(fs.Compressed);
  EXPECT_EQ(fs.Key, "tajn\xE9");
}

TEST(LumoStreams, AskForKeyWinsOverKeyAndIsStoredOnlyOnSuccess) {
  pack::TContainerOptions options;
  options.Encrypt = true;
  options.Key = "right";
  const std::string bytes = Container(Shipped, options);

  TLumoStreams fs;
  fs.Key = "wrong";
  int asked = 0;
  std::string answer = "wrong too";
  fs.OnAskForKey = [&](TLumoStreams& sender) {
    EXPECT_EQ(&sender, &fs);
    ++asked;
    return answer;
  };
  TCorruptCounter counter;
  counter.Attach(fs);
  EXPECT_THROW(Load(fs, bytes), ECorruptFile);
  EXPECT_EQ(counter.calls, 1);
  EXPECT_EQ(fs.Key, "wrong");
  EXPECT_FALSE(fs.Encrypted);

  answer = "right";
  Load(fs, bytes);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(fs.Key, "right");
  EXPECT_EQ(Extract(fs, "DATA"), "patch script");

  // A plain container does not ask and leaves Key as it is.
  Load(fs, Container(Shipped));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(fs.Key, "right");
  EXPECT_FALSE(fs.Encrypted);
}

TEST(LumoStreams, UnusableKeysAndFailingDecryptionAreCorrupt) {
  pack::TContainerOptions options;
  options.Encrypt = true;
  options.Key = "k";
  const std::string bytes = Container(Shipped, options);
  // Empty key: the setup fails. A weak key leaves the body enciphered and its signature fails.
  // A one-byte body deciphers to a padding count beyond its size.
  const std::pair<std::string, std::string> cases[] = {
      {bytes, ""}, {bytes, std::string(256, 'k')}, {bytes, "weak50582"}, {" *x", "k"}};
  for (const auto& [container, key] : cases) {
    SCOPED_TRACE(key);
    TLumoStreams fs;
    fs.Key = key;
    EXPECT_EQ(LoadExpectingCorrupt(fs, container), 1);
  }
}

TEST(LumoStreams, AskForKeyExceptionIsNotTurnedIntoCorrupt) {
  pack::TContainerOptions options;
  options.Encrypt = true;
  options.Key = "k";
  TLumoStreams fs;
  TCorruptCounter counter;
  counter.Attach(fs);
  fs.OnAskForKey = [](TLumoStreams&) -> std::string { throw rtl::Exception("cancelled"); };
  try {
    Load(fs, Container(Shipped, options));
    ADD_FAILURE() << "no exception";
  } catch (const ECorruptFile&) {
    ADD_FAILURE() << "turned into ECorruptFile";
  } catch (const rtl::Exception& e) {
    EXPECT_STREQ(e.what(), "cancelled");
  }
  EXPECT_EQ(counter.calls, 0);
}

}  // namespace

namespace {

pack::TContainerOptions Compressed(bool encrypt = false) {
  pack::TContainerOptions options;
  options.Compress = true;
  options.Encrypt = encrypt;
  options.Key = "k";
  return options;
}

TEST(LumoStreamsCompressed, LoadsCompressedAndEncipheredCompressedBodies) {
  const std::vector<pack::TContainerEntry> entries = {{"DATA", std::string(50000, 'd') + "end"}, {"HEAD", "skin"}};
  for (bool encrypt : {false, true}) {
    SCOPED_TRACE(encrypt);
    const std::string bytes = Container(entries, Compressed(encrypt));
    EXPECT_EQ(bytes.substr(0, 2), encrypt ? "&*" : "& ");
    EXPECT_LT(bytes.size(), 1000u);
    TLumoStreams fs;
    fs.Compressed = false;
    fs.Key = "k";
    Load(fs, bytes);
    EXPECT_EQ(Extract(fs, "DATA"), entries[0].Data);
    EXPECT_EQ(Extract(fs, "head"), "skin");
    EXPECT_TRUE(fs.Compressed);
    EXPECT_EQ(fs.Encrypted, encrypt);
  }
}

TEST(LumoStreamsCompressed, DamageIsReportedOnceAsFileIsCorruptAndKeepsEntries) {
  const std::string good = Container({{"HEAD", std::string(3000, 'h')}}, Compressed());
  // A compressed body whose data lacks the signature: only the parse can tell.
  rtl::TMemoryStream notCollection, body;
  notCollection.WriteBuffer("no signature here", 17);
  notCollection.SetPosition(0);
  pack::CompressStream(notCollection, body);
  const std::string unsigned_ = "& " + std::string(reinterpret_cast<const char*>(body.Memory()), body.Size());
  const std::pair<const char*, std::string> cases[] = {
      {"nothing after the marks", "& "},
      {"bit stream cut short", good.substr(0, good.size() - 3)},
      {"size field only", good.substr(0, 6)},
      {"plain collection without signature", unsigned_},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    TLumoStreams fs;
    Load(fs, Container(Shipped));
    EXPECT_EQ(LoadExpectingCorrupt(fs, bytes), 1);
    EXPECT_EQ(Names(fs), (std::vector<std::string>{"DATA", "HEAD"}));
    EXPECT_FALSE(fs.Compressed);
  }
}

// A compressed body of a few hundred bytes that validly unpacks to far more:
// blocks whose only symbol is a 256-byte match of the last byte take no bits
// per symbol. The first block gives `first` literal bytes.
std::string ExpandingBody(const std::string& first, int32_t declared, int blocks) {
  std::string bits;  // one character per bit
  auto put = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bits += ((v >> i) & 1) ? '1' : '0';
  };
  auto singleBlock = [&](uint32_t symbols, uint32_t symbol) {
    put(symbols, 16), put(0, 5), put(0, 5), put(0, 9), put(symbol, 9), put(0, 4), put(0, 4);
  };
  for (unsigned char c : first) singleBlock(1, c);
  for (int i = 0; i < blocks; ++i) singleBlock(0, 509);
  std::string body;
  for (int i = 0; i < 4; ++i) body += static_cast<char>(static_cast<uint32_t>(declared) >> (8 * i));
  while (bits.size() % 8) bits += '0';
  for (size_t i = 0; i < bits.size(); i += 8) body += static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2));
  return "& " + body;
}

// The process's peak resident set, or -1 where it is not at hand.
long PeakResidentKiB() {
#ifdef _WIN32
  return -1;
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
#endif
}

TEST(LumoStreamsCompressed, BodyThatIsNoCollectionIsRefusedOnItsFirstBytes) {
  // 256 MiB declared and really encoded in about 150 bytes; its first bytes
  // are not the signature, so the load ends there instead of unpacking it all.
  const int32_t declared = 16 * 65536 * 256 + 8;
  const std::string bytes = ExpandingBody("NOTCOLLN", declared, 16);
  ASSERT_LT(bytes.size(), 200u);
  const long before = PeakResidentKiB();
  TLumoStreams fs;
  EXPECT_EQ(LoadExpectingCorrupt(fs, bytes), 1);
  if (before >= 0) {
    EXPECT_LT(PeakResidentKiB() - before, 64 * 1024) << "KiB more at peak";
  }
  // The same shape with the signature first does load: the decoder itself
  // takes such streams, and the reservation grows with what they really give.
  const std::string collection = ExpandingBody(std::string("\1\2\3\4\5\6\7\x08", 8) + std::string(4, '\0'), 8 + 4 + 65536 * 256, 1);
  Load(fs, collection);
  EXPECT_EQ(fs.EntryCount(), 0u);
}

}  // namespace
