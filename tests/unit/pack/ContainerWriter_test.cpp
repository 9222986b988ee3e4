#include "pack/ContainerWriter.h"

#include <gtest/gtest.h>

#include <string>

#include "container/Blowfish.h"
#include "pack/Encrypt.h"
#include "rtl/Exception.h"

namespace {

std::string Bytes(rtl::TMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

TEST(ContainerWriter, WritesMarksSignatureCountAndEntries) {
  rtl::TMemoryStream out;
  pack::WriteContainer(out, {{"HEAD", "ab"}, {"", ""}}, {});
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
  EXPECT_THROW(pack::WriteContainer(out, {{"\xE8\x61s", "a"}, {"\xC8\x41S", "b"}}, {}), rtl::Exception);  // čas, ČAS
  EXPECT_THROW(pack::WriteContainer(out, {{std::string(65536, 'n'), ""}}, {}), rtl::Exception);
  EXPECT_NO_THROW(pack::WriteContainer(out, {{std::string(65535, 'n'), ""}}, {}));
}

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

TEST(EncryptStream, RefusesKeysTheReaderCannotUse) {
  rtl::TMemoryStream s;
  s.WriteBuffer("body", 4);
  EXPECT_THROW(pack::EncryptStream(s, ""), rtl::Exception);
  EXPECT_THROW(pack::EncryptStream(s, std::string(512, 'k')), rtl::Exception);
  EXPECT_THROW(pack::EncryptStream(s, "weak50582"), rtl::Exception);
  EXPECT_EQ(Bytes(s), "body");
}

}  // namespace
