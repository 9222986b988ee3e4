/*
 * Checks the container format from the writing side: exact bytes for a tiny container, the padding
 * and keys of the cipher, and a round trip through the reader. The ways of writing, from entries
 * in memory, from streams and with a last entry supplied by a callback, are held to the same bytes
 * under the four combinations of marks. Failures are checked as well, and where an output must
 * survive one, its content is compared afterwards.
 */
#include "pack/ContainerWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "container/Blowfish.h"
#include "container/StreamCollection.h"
#include "pack/Encrypt.h"
#include "rtl/Exception.h"

namespace {

// Takes the stream's whole content whatever its position is, so callers need not rewind first.
std::string Bytes(rtl::TMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

// Combination 0..3: compressed (bit 0), enciphered (bit 1).
pack::TContainerOptions Marks(int combination) {
  // The key is set even when enciphering is off, so the plain combinations also show that an
  // unused key changes nothing.
  pack::TContainerOptions options;
  options.Compress = combination & 1;
  options.Encrypt = combination & 2;
  options.Key = "tajne";
  return options;
}

// Text of about size bytes with matches near and far.
std::string Text(size_t size) {
  // Whole pieces are added until the size is reached, so the result can run over by up to 14
  // bytes. The number changes from piece to piece (0, 7919, 15838) while the word around it
  // repeats.
  std::string text;
  for (uint32_t i = 0; text.size() < size; ++i) text += "zaplata " + std::to_string(i * 7919 % 100003) + (i % 13 ? " " : "\n");
  return text;
}

TEST(ContainerWriter, WritesMarksSignatureCountAndEntries) {
  rtl::TMemoryStream out;
  pack::WriteContainer(out, {{"HEAD", "ab"}, {"", ""}}, {});
  // The length is spelt out because the text holds zero bytes, at which a plain literal would end.
  // HEAD takes 2 + 4 + 4 + 2 = 12 bytes, and the empty entry still takes 6 for its two lengths.
  EXPECT_EQ(Bytes(out), std::string("  "                      // neither compressed nor enciphered
                                    "\1\2\3\4\5\6\7\x08"         // signature
                                    "\2\0\0\0"                   // two entries
                                    "\4\0HEAD\2\0\0\0ab"         // name length, name, size, data
                                    "\0\0\0\0\0\0",              // the empty name with no data
                                    2 + 8 + 4 + 12 + 6));
}

TEST(ContainerWriter, RefusesWhatTheReaderCouldNotGiveBack) {
  rtl::TMemoryStream out;
  EXPECT_THROW(pack::WriteContainer(out, {{"HEAD", "a"}, {"head", "b"}}, {}), rtl::Exception);
  // The second letter is written as an escape because a plain a or A is a hex digit and would be
  // read as part of the escape before it.
  EXPECT_THROW(pack::WriteContainer(out, {{"\xE8\x61s", "a"}, {"\xC8\x41S", "b"}}, {}), rtl::Exception);  // čas, ČAS
  // A name's length is stored in two bytes, so 65535 is the longest that fits.
  EXPECT_THROW(pack::WriteContainer(out, {{std::string(65536, 'n'), ""}}, {}), rtl::Exception);
  EXPECT_NO_THROW(pack::WriteContainer(out, {{std::string(65535, 'n'), ""}}, {}));
}

// Padding is added even when the body already ends on a block: 8 bytes become 16 with a last byte
// of 7, while 7 bytes become 8 with a last byte of 0.
TEST(EncryptStream, PadsOneToEightBytesCountedByTheLast) {
  for (int size : {0, 1, 7, 8, 9, 15, 16}) {
    SCOPED_TRACE(size);
    rtl::TMemoryStream s;
    const std::string plain(static_cast<size_t>(size), 'p');
    s.WriteBuffer(plain.data(), size);
    pack::EncryptStream(s, "key");
    ASSERT_EQ(s.Size() % 8, 0);
    const int padding = static_cast<int>(s.Size()) - size;
    EXPECT_GE(padding, 1);
    EXPECT_LE(padding, 8);
    EXPECT_EQ(s.Position(), s.Size());
    container::TBlowfish cipher;
    ASSERT_TRUE(cipher.SetupKeyFromString("key"));
    cipher.DecryptBuffer(s.Memory(), static_cast<size_t>(s.Size()));
    EXPECT_EQ(Bytes(s).substr(0, static_cast<size_t>(size)), plain);
    EXPECT_EQ(s.Memory()[s.Size() - 1], padding - 1);
  }
}

// Written in pieces, the body comes out as EncryptStream makes it whole, also
// where the pieces and the writer's buffer end on or beside a block.
TEST(EncryptStream, WriterEnciphersAsTheWholeBodyWould) {
  for (size_t size : {0, 7, 8, 65535, 65536, 65537, 200003}) {
    SCOPED_TRACE(size);
    std::string plain(size, '\0');
    // The second term shifts the pattern every 256 bytes; without it the same bytes would come
    // round again.
    for (size_t i = 0; i < size; ++i) plain[i] = static_cast<char>(i * 7 + i / 256);
    rtl::TMemoryStream whole, pieces;
    whole.WriteBuffer(plain.data(), static_cast<int64_t>(size));
    pack::EncryptStream(whole, "key");
    pack::TEncryptingWriter writer(pieces, "key");
    // Steps run 3, 16, 81, 406 and so on, so pieces start at uneven places in a block. The added 1
    // keeps a step from being zero, which would never end the loop. For size 0 nothing is written
    // and Finish alone makes the padding block.
    for (size_t at = 0, step = 3; at < size; at += step, step = step * 5 % 70001 + 1)
      writer.Write(plain.data() + at, std::min(step, size - at));
    writer.Finish();
    EXPECT_EQ(Bytes(pieces), Bytes(whole));
  }
  rtl::TMemoryStream out;
  // The key is refused on construction, before a byte reaches the output.
  EXPECT_THROW(pack::TEncryptingWriter(out, "weak50582"), rtl::Exception);
  EXPECT_EQ(out.Size(), 0);
}

// Entries read from streams give the container the in-memory entries give,
// and the reader takes every combination of marks back.
TEST(ContainerWriter, EntriesFromStreamsRoundTrip) {
  const std::vector<pack::TContainerEntry> entries = {{"DATA", Text(300000)}, {"HEAD", "skin"}, {"EMPTY", ""}};
  for (int combination = 0; combination < 4; ++combination) {
    SCOPED_TRACE(combination);
    const pack::TContainerOptions options = Marks(combination);
    rtl::TMemoryStream fromEntries, fromStreams;
    pack::WriteContainer(fromEntries, entries, options);
    // The sources keep plain pointers, so each stream is held by its own unique_ptr: when the
    // vector grows, the streams stay where they are.
    std::vector<std::unique_ptr<rtl::TMemoryStream>> data;
    std::vector<pack::TContainerSource> sources;
    for (const auto& e : entries) {
      data.push_back(std::make_unique<rtl::TMemoryStream>());
      data.back()->WriteBuffer(e.Data.data(), static_cast<int64_t>(e.Data.size()));
      // Writing leaves the position at the end; the source has to be read from its first byte.
      data.back()->SetPosition(0);
      sources.push_back({e.Name, data.back().get(), static_cast<int64_t>(e.Data.size())});
    }
    pack::WriteContainer(fromStreams, sources, options);
    EXPECT_EQ(Bytes(fromStreams), Bytes(fromEntries));

    container::TLumoStreams streams;
    streams.Key = "tajne";
    fromStreams.SetPosition(0);
    streams.LoadCollection(fromStreams);
    ASSERT_EQ(streams.EntryCount(), entries.size());
    for (const auto& e : entries) {
      rtl::TMemoryStream out;
      streams.ExtractEntry(e.Name, out);
      EXPECT_EQ(Bytes(out), e.Data) << e.Name;
    }
  }
  // A source shorter than its size is an error, not a short container.
  rtl::TMemoryStream shortSource, out;
  // Three bytes are there and four are promised.
  shortSource.WriteBuffer("abc", 3);
  shortSource.SetPosition(0);
  EXPECT_THROW(pack::WriteContainer(out, {pack::TContainerSource{"DATA", &shortSource, 4}}, {}), rtl::EReadError);
}

// A last entry given later gives the container the whole list gives, after
// what out held before (an installer program); when it cannot be made, out is
// cut back to that.
TEST(ContainerWriter, LastEntryGivenLaterGivesTheSameContainer) {
  const std::string text = Text(3000000);
  const std::vector<pack::TContainerEntry> all = {{"DATA", text}, {"HEAD", "skin"}, {"CHECK", "check entry"}};
  const std::vector<pack::TContainerBytes> leading = {{"DATA", text}, {"HEAD", "skin"}};
  const std::string program = "MZ program";
  for (int combination = 0; combination < 4; ++combination) {
    SCOPED_TRACE(combination);
    const pack::TContainerOptions options = Marks(combination);
    rtl::TMemoryStream whole, later;
    pack::WriteContainer(whole, all, options);
    later.WriteBuffer(program.data(), static_cast<int64_t>(program.size()));
    // The callback supplies the third entry, so the leading two plus its result equal the full
    // list.
    pack::WriteContainer(later, leading, [&] { return all.back(); }, options);
    EXPECT_EQ(Bytes(later), program + Bytes(whole));

    rtl::TMemoryStream failed;
    failed.WriteBuffer(program.data(), static_cast<int64_t>(program.size()));
    // The return type is stated because a lambda that only throws would otherwise return void.
    EXPECT_THROW(pack::WriteContainer(failed, leading, []() -> pack::TContainerEntry { throw rtl::Exception("proof"); },
                                      options),
                 rtl::Exception);
    // The name clashes with HEAD apart from case, which can be found out only once the callback
    // has returned.
    EXPECT_THROW(pack::WriteContainer(failed, leading, [] { return pack::TContainerEntry{"head", ""}; }, options),
                 rtl::Exception);
    // Both failures used this stream, so the check covers the cut after each of them.
    EXPECT_EQ(Bytes(failed), program);
  }
}

// A refused key must leave the body as it was: neither padded from 4 bytes to 8 nor partly
// enciphered.
TEST(EncryptStream, RefusesKeysTheReaderCannotUse) {
  rtl::TMemoryStream s;
  s.WriteBuffer("body", 4);
  EXPECT_THROW(pack::EncryptStream(s, ""), rtl::Exception);
  EXPECT_THROW(pack::EncryptStream(s, std::string(512, 'k')), rtl::Exception);
  EXPECT_THROW(pack::EncryptStream(s, "weak50582"), rtl::Exception);
  EXPECT_EQ(Bytes(s), "body");
}

}  // namespace
