/*
 * Checks a Blowfish cipher from three sides: single blocks against known vectors, buffers against
 * the same blocks taken one by one, and the key set-up with its length, round count and weak-key
 * rules. A key is set up with SetupKey or SetupKeyFromString before anything is enciphered. The
 * tests look at the expanded key through CipherTable, where the P-array comes first and four
 * S-boxes of 256 words follow.
 */
#include "container/Blowfish.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rtl/Exception.h"
#include "rtl/LittleEndian.h"

namespace {

using container::TBlowfish;

// Two digits make one byte: "F0E1" gives F0 and E1. The bound i + 1 drops an odd last digit.
std::vector<unsigned char> Hex(const std::string& hex) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

uint32_t Word(const std::string& hex) { return static_cast<uint32_t>(std::stoul(hex, nullptr, 16)); }

// Published Blowfish vectors; halves are the big-endian words of the 8-byte
// blocks as printed, which EncryptBlock takes as numbers.
struct TVector {
  const char* key;
  const char* plain;
  const char* cipher;
};
const TVector Vectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    // Variable key length: prefixes of F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677.
    {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
    {"F0E1", "FEDCBA9876543210", "E91D21C1D961A6D6"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F", "FEDCBA9876543210", "93142887EE3BE15C"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
};

TEST(Blowfish, PublishedVectorsBothDirections) {
  // One object takes the keys in turn, so anything left over from an earlier key would show as a
  // wrong block.
  TBlowfish cipher;
  for (const auto& v : Vectors) {
    SCOPED_TRACE(v.key);
    const auto key = Hex(v.key);
    ASSERT_TRUE(cipher.SetupKey(key.data(), static_cast<uint8_t>(key.size()), 16));
    uint32_t l = Word(std::string(v.plain, 8)), r = Word(std::string(v.plain + 8, 8));
    cipher.EncryptBlock(l, r);
    EXPECT_EQ(l, Word(std::string(v.cipher, 8)));
    EXPECT_EQ(r, Word(std::string(v.cipher + 8, 8)));
    // The halves still hold the ciphertext, so decryption works on the result just checked and
    // must bring back the plain words.
    cipher.DecryptBlock(l, r);
    EXPECT_EQ(l, Word(std::string(v.plain, 8)));
    EXPECT_EQ(r, Word(std::string(v.plain + 8, 8)));
  }
}

TEST(Blowfish, BufferReadsHalvesLittleEndianAndLeavesTail) {
  // 4EF99745 6198DD78 enciphers zeros under the zero key; in a buffer each half is stored low byte first.
  const unsigned char zeroKey[8] = {};
  TBlowfish cipher;
  ASSERT_TRUE(cipher.SetupKey(zeroKey, 8, 16));
  // 9 blocks cover both the four-block path and the single-block rest; 3 tail bytes stay.
  std::vector<unsigned char> buffer(9 * 8 + 3, 0);
  for (int b = 0; b < 9; ++b) {
    const unsigned char enciphered[8] = {0x45, 0x97, 0xF9, 0x4E, 0x78, 0xDD, 0x98, 0x61};
    std::memcpy(buffer.data() + 8 * b, enciphered, 8);
  }
  buffer[72] = 7, buffer[73] = 8, buffer[74] = 9;
  cipher.DecryptBuffer(buffer.data(), buffer.size());
  for (int i = 0; i < 72; ++i) ASSERT_EQ(buffer[i], 0) << i;
  EXPECT_EQ(buffer[72], 7);
  EXPECT_EQ(buffer[74], 9);
  cipher.EncryptBuffer(buffer.data(), buffer.size());
  EXPECT_EQ(buffer[0], 0x45);
  // Index 71 is the last byte of the ninth block, the one left after two groups of four.
  EXPECT_EQ(buffer[7 + 8 * 8], 0x61);
  EXPECT_EQ(buffer[73], 8);
}

TEST(Blowfish, BufferMatchesBlockByBlock) {
  // 13 blocks: three groups of four and one on its own.
  TBlowfish cipher;
  ASSERT_TRUE(cipher.SetupKeyFromString("kl\xED\xE8"));
  std::vector<unsigned char> buffer(8 * 13);
  // 37 is odd, so the 104 values are all different modulo 256 and a swapped or repeated block
  // cannot go unnoticed.
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<unsigned char>(i * 37 + 5);
  // The expected bytes come from DecryptBlock, with both halves loaded and stored low byte first.
  // DecryptBuffer has to agree with that in its groups of four as well as in the last block.
  auto expected = buffer;
  for (size_t b = 0; b < 13; ++b) {
    uint32_t l = rtl::LoadLE32(&expected[8 * b]), r = rtl::LoadLE32(&expected[8 * b + 4]);
    cipher.DecryptBlock(l, r);
    rtl::StoreLE32(&expected[8 * b], l);
    rtl::StoreLE32(&expected[8 * b + 4], r);
  }
  cipher.DecryptBuffer(buffer.data(), buffer.size());
  EXPECT_EQ(buffer, expected);
  cipher.EncryptBuffer(buffer.data(), buffer.size());
  for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], static_cast<unsigned char>(i * 37 + 5)) << i;
}

TEST(Blowfish, KeyIsUsedCyclicallyAndOnlyItsFirst72BytesCount) {
  // With the plain block fixed at zero, the result depends on the key alone and serves as its
  // fingerprint.
  auto encipherZero = [](const std::string& key) {
    TBlowfish cipher;
    EXPECT_TRUE(cipher.SetupKeyFromString(key));
    uint32_t l = 0, r = 0;
    cipher.EncryptBlock(l, r);
    return std::pair(l, r);
  };
  // The key is mixed into 18 P-array words of 4 bytes, 72 bytes in all, so a one-byte key is used
  // 72 times over.
  EXPECT_EQ(encipherZero("A"), encipherZero(std::string(72, 'A')));
  EXPECT_EQ(encipherZero("AB"), encipherZero("ABABABAB"));
  const std::string long72(72, 'x');
  EXPECT_EQ(encipherZero(long72), encipherZero(long72 + "tail"));
  EXPECT_NE(encipherZero("A"), encipherZero("B"));
  // A key of 300 bytes acts as its first 44.
  std::string k300;
  for (int i = 0; i < 300; ++i) k300 += static_cast<char>('a' + i % 23);
  // 300 modulo 256 is 44. The letters repeat every 23 bytes, which does not divide 44, so using
  // the full key would give a different result.
  EXPECT_EQ(encipherZero(k300), encipherZero(k300.substr(0, 44)));
}

TEST(Blowfish, KeyLengthMultipleOf256FailsBeforeFolding) {
  for (size_t length : {0u, 256u, 512u}) {
    SCOPED_TRACE(length);
    TBlowfish cipher;
    // The object holds a usable key before the failure. After the throw it must have the tables
    // and the 16 rounds of a fresh object, with nothing left of "other".
    ASSERT_TRUE(cipher.SetupKeyFromString("other"));
    EXPECT_THROW(cipher.SetupKeyFromString(std::string(length, 'k')), rtl::Exception);
    EXPECT_EQ(cipher.RoundCount(), 16);
    TBlowfish fresh;
    EXPECT_EQ(std::memcmp(cipher.CipherTable(), fresh.CipherTable(), 4 * TBlowfish::CipherTableSize), 0);
    EXPECT_EQ(cipher.CipherTable()[0], 0x243F6A88u);
    EXPECT_EQ(cipher.CipherTable()[TBlowfish::PArraySize], 0xD1310BA6u);  // S0[0]
  }
}

TEST(Blowfish, RoundCountFromLowByte) {
  // Only the low byte counts: 0x105 is taken as 5. Values outside 2..32 become 16, and an odd
  // value inside goes up to the next even one. The range is tested before rounding, since 1 gives
  // 16 and not 2.
  const std::pair<int32_t, int32_t> cases[] = {{16, 16}, {2, 2}, {3, 4}, {31, 32}, {32, 32}, {33, 16},
                                               {1, 16},  {0, 16}, {-1, 16}, {0x110, 16}, {0x105, 6}};
  const unsigned char key[] = {1, 2, 3};
  for (auto [given, expected] : cases) {
    TBlowfish cipher;
    cipher.SetupKey(key, 3, given);
    EXPECT_EQ(cipher.RoundCount(), expected) << given;
    uint32_t l = 0x01234567, r = 0x89ABCDEF;
    cipher.EncryptBlock(l, r);
    cipher.DecryptBlock(l, r);
    EXPECT_EQ(l, 0x01234567u) << given;
    EXPECT_EQ(r, 0x89ABCDEFu) << given;
  }
}

bool SBoxHasDuplicate(const TBlowfish& cipher) {
  for (int box = 0; box < 4; ++box) {
    // The boxes are searched one at a time, because equal values in two different boxes do not
    // count. Each box needs 256 * 255 / 2 = 32640 comparisons.
    const uint32_t* s = cipher.CipherTable() + TBlowfish::PArraySize + 256 * box;
    for (int i = 0; i < 256; ++i)
      for (int j = i + 1; j < 256; ++j)
        if (s[i] == s[j]) return true;
  }
  return false;
}

TEST(Blowfish, WeakKeyIsRefusedButStaysExpanded) {
  // Found by trying "weak0", "weak1", ... until a table held a value twice.
  TBlowfish cipher;
  EXPECT_FALSE(cipher.SetupKeyFromString("weak50582"));
  EXPECT_TRUE(SBoxHasDuplicate(cipher));
  // The first word has left its initial value, so a false result still means that the key was
  // expanded.
  EXPECT_NE(cipher.CipherTable()[0], 0x243F6A88u);
  // The neighbouring keys check the other direction: true has to go with boxes free of duplicates.
  // They also show that the object takes a new key after a refused one.
  for (const char* key : {"weak50581", "weak50583", "A", "kl\xED\xE8"}) {
    EXPECT_TRUE(cipher.SetupKeyFromString(key)) << key;
    EXPECT_FALSE(SBoxHasDuplicate(cipher)) << key;
  }
}

TEST(Blowfish, SetupDoesNotDependOnEarlierKey) {
  // The set-up mixes a key into the tables, so it has to start again from the initial values;
  // otherwise "second" would build on what "first" left.
  TBlowfish a, b;
  ASSERT_TRUE(a.SetupKeyFromString("first"));
  ASSERT_TRUE(a.SetupKeyFromString("second"));
  ASSERT_TRUE(b.SetupKeyFromString("second"));
  EXPECT_EQ(std::memcmp(a.CipherTable(), b.CipherTable(), 4 * TBlowfish::CipherTableSize), 0);
}

}  // namespace
