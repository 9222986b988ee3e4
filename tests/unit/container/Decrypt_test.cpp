/*
 * Enciphers known bytes with Blowfish, runs container::DecryptStream on them and compares what is
 * left with the original plain bytes. The stream is changed in place: whole 8-byte blocks are
 * deciphered, then the last byte N causes N + 1 bytes to be cut from the end. The tests also pin
 * down what the stream holds when the padding or the key is refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/Blowfish.h"
#include "container/Decrypt.h"
#include "rtl/Exception.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Rewinds after writing and returns the same stream, so a call can be passed straight to
// DecryptStream.
rtl::TMemoryStream& Fill(rtl::TMemoryStream& stream, const Bytes& bytes) {
  stream.Clear();
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  return stream;
}

Bytes Content(rtl::TMemoryStream& stream) { return Bytes(stream.Memory(), stream.Memory() + stream.Size()); }

// The whole blocks of plain enciphered with key; the tail stays plain.
Bytes Encipher(Bytes plain, const std::string& key) {
  container::TBlowfish cipher;
  EXPECT_TRUE(cipher.SetupKeyFromString(key));
  cipher.EncryptBuffer(plain.data(), plain.size());
  return plain;
}

Bytes Sequence(size_t size) {
  Bytes out(size);
  // Values wrap modulo 256 but do not repeat within 256 bytes, so shifted or misplaced content
  // shows up in a comparison.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(i * 11 + 3);
  return out;
}

TEST(DecryptStream, StripsTheCountedPadding) {
  struct TCase {
    const char* what;
    size_t size;
    unsigned char last;  // the deciphered last byte N
  };
  const TCase cases[] = {
      {"whole blocks, N 3", 32, 3},
      {"last byte 0 strips one", 16, 0},
      {"N + 1 equals the size", 24, 23},
      {"size not a multiple of 8: N read from the plain tail", 21, 6},
      {"one byte", 1, 0},
      {"seven bytes, N 2", 7, 2},
      {"seven bytes, all padding", 7, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes plain = Sequence(c.size);
    plain.back() = c.last;
    rtl::TMemoryStream stream;
    Fill(stream, Encipher(plain, "secret"));
    container::DecryptStream(stream, "secret");
    // Every case keeps N below the size, so this cannot wrap. For 21 bytes with N 6, 14 remain;
    // for 24 with N 23, none.
    const size_t kept = c.size - c.last - 1;
    EXPECT_EQ(Content(stream), Bytes(plain.begin(), plain.begin() + kept));
    EXPECT_EQ(stream.Position(), static_cast<int64_t>(kept));
  }
}

TEST(DecryptStream, PaddingBeyondTheSizeRaisesAndLeavesItDeciphered) {
  Bytes plain = Sequence(16);
  // N 16 asks for 17 bytes out of 16, the smallest excess that must raise.
  plain.back() = 16;
  rtl::TMemoryStream stream;
  Fill(stream, Encipher(plain, "secret"));
  EXPECT_THROW(container::DecryptStream(stream, "secret"), rtl::EStreamError);
  EXPECT_EQ(Content(stream), plain);

  // Two bytes hold no whole block, so 200 is read as it stands and the content stays the same.
  Fill(stream, Bytes{5, 200});
  EXPECT_THROW(container::DecryptStream(stream, "secret"), rtl::EStreamError);
  EXPECT_EQ(Content(stream), (Bytes{5, 200}));
}

TEST(DecryptStream, UnusableKeysLeaveTheStreamUntouched) {
  const Bytes body = Sequence(40);
  rtl::TMemoryStream stream;
  // Refused as weak: no error, nothing deciphered or stripped.
  Fill(stream, body);
  container::DecryptStream(stream, "weak50582");
  EXPECT_EQ(Content(stream), body);
  // Lengths that are multiples of 256 fail before deciphering.
  for (size_t length : {0u, 256u}) {
    Fill(stream, body);
    EXPECT_THROW(container::DecryptStream(stream, std::string(length, 'k')), rtl::Exception) << length;
    EXPECT_EQ(Content(stream), body);
  }
}

TEST(DecryptStream, EmptyStreamNeedsNoKey) {
  rtl::TMemoryStream stream;
  // An empty key raises when there is data, so the empty stream has to be handled before the key
  // is.
  EXPECT_NO_THROW(container::DecryptStream(stream, ""));
  EXPECT_EQ(stream.Size(), 0);
}

TEST(DecryptStream, OnlyKeyLengthModulo256Counts) {
  std::string key300;
  for (int i = 0; i < 300; ++i) key300 += static_cast<char>(i * 7 + 1);
  Bytes plain = Sequence(64);
  plain.back() = 7;
  rtl::TMemoryStream stream;
  // 300 modulo 256 is 44, so the first 44 characters must act as the same key as all 300.
  Fill(stream, Encipher(plain, key300.substr(0, 44)));
  container::DecryptStream(stream, key300);
  EXPECT_EQ(Content(stream), Bytes(plain.begin(), plain.end() - 8));
}

TEST(DecryptStream, SameInputTwiceGivesSameResult) {
  Bytes plain = Sequence(48);
  plain.back() = 1;
  const Bytes enciphered = Encipher(plain, "opakovat");
  rtl::TMemoryStream first, second;
  container::DecryptStream(Fill(first, enciphered), "opakovat");
  container::DecryptStream(Fill(second, enciphered), "opakovat");
  EXPECT_EQ(Content(first), Content(second));
  // Comparing with the plain bytes rules out two equal but wrong results; N 1 strips two, leaving
  // 46.
  EXPECT_EQ(Content(first), Bytes(plain.begin(), plain.end() - 2));
}

}  // namespace
