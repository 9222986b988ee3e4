/*
 * Checks the encrypt and decrypt commands against each other, against OpenSSL and against fixed
 * expectations about padding, keys and errors. Files pass through a temporary directory, and the
 * key is given as text or as hex digits. Problems with the input, the output path or the strength
 * and length of a key end with exit 1 and one line; command lines that can't be understood end
 * with exit 2 and the usage.
 */
#include <gtest/gtest.h>

#include <string>

#include "unit/TempDir.h"
#include "unit/cli/PackRunner.h"

namespace {

using testing_support::OneLine;
using testing_support::Pattern;
using testing_support::RunPack;
using testing_support::ShellQuote;
using testing_support::TTempDir;

TEST(PackEncrypt, RoundTripsAndPadsToWholeBlocks) {
  REQUIRE_PACK_TOOL();
  TTempDir dir;
  for (size_t size : {0u, 1u, 7u, 8u, 9u, 65537u}) {
    SCOPED_TRACE(size);
    dir.Put("in", Pattern(size));
    ASSERT_EQ(RunPack(dir, {"encrypt", "--key", "tajné heslo", dir.Name("in"), dir.Name("enc")}).Exit, 0);
    const std::string enciphered = dir.Get("enc");
    // Padding is added even to whole blocks, so there is always a last byte to tell how much to
    // strip: 7 bytes become 8, 8 become 16 and 65537 become 65544.
    EXPECT_EQ(enciphered.size(), (size / 8 + 1) * 8);
    ASSERT_EQ(RunPack(dir, {"decrypt", "--key", "tajné heslo", dir.Name("enc"), dir.Name("dec")}).Exit, 0);
    EXPECT_EQ(dir.Get("dec"), Pattern(size));
  }
}

TEST(PackEncrypt, TextKeyIsWindows1250AndEqualsItsHexBytes) {
  REQUIRE_PACK_TOOL();
  TTempDir dir;
  dir.Put("in", Pattern(100));
  // "klíč" in Windows-1250: 6B 6C ED E8.
  ASSERT_EQ(RunPack(dir, {"encrypt", "--key", "klíč", dir.Name("in"), dir.Name("a")}).Exit, 0);
  // Hex digits are accepted in either case, hence the mixed "CEDe8".
  ASSERT_EQ(RunPack(dir, {"encrypt", "--key-hex", "6B6CEDe8", dir.Name("in"), dir.Name("b")}).Exit, 0);
  EXPECT_EQ(dir.Get("a"), dir.Get("b"));
  // Without its accents the word must give another result, which shows that the accented letters
  // reach the key as they are.
  ASSERT_EQ(RunPack(dir, {"encrypt", "--key", "klic", dir.Name("in"), dir.Name("c")}).Exit, 0);
  EXPECT_NE(dir.Get("a"), dir.Get("c"));
}

// OpenSSL reads each half big-endian; reversing every 4-byte word turns one
// layout into the other.
std::string SwapWords(std::string s) {
  for (size_t i = 0; i + 4 <= s.size(); i += 4) {
    std::swap(s[i], s[i + 3]);
    std::swap(s[i + 1], s[i + 2]);
  }
  return s;
}

TEST(PackEncrypt, AgreesWithOpenSsl) {
  REQUIRE_PACK_TOOL();
  // A machine without the openssl program skips the test. One whose openssl lacks the legacy
  // provider fails it further down instead.
  if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is missing";
  TTempDir dir;
  const std::string key = "00112233445566778899AABBCCDDEEFF";  // OpenSSL's Blowfish takes 16 key bytes
  dir.Put("in", Pattern(1003));
  ASSERT_EQ(RunPack(dir, {"encrypt", "--key-hex", key, dir.Name("in"), dir.Name("enc")}).Exit, 0);
  dir.Put("swapped", SwapWords(dir.Get("enc")));
  // -nopad keeps OpenSSL from judging the padding, whose last byte is one less than its own scheme
  // would put there. Blowfish lives in the legacy provider of OpenSSL 3, and naming one provider
  // stops the default one from loading by itself, so both are listed.
  const std::string openssl = "openssl enc -d -bf-ecb -nopad -provider legacy -provider default -K " + key +
                              " -in " + ShellQuote(dir.Name("swapped")) + " -out " + ShellQuote(dir.Name("plain"));
  ASSERT_EQ(std::system(openssl.c_str()), 0);
  const std::string padded = SwapWords(dir.Get("plain"));
  // 1003 bytes fill 125 blocks and part of another, so 126 blocks of 8 make 1008.
  ASSERT_EQ(padded.size(), 1008u);
  EXPECT_EQ(padded.substr(0, 1003), Pattern(1003));
  EXPECT_EQ(padded.back(), 4);  // five padding bytes: the last counts the four before it
}

TEST(PackEncrypt, DecryptDoesWhatTheInstallerDoes) {
  REQUIRE_PACK_TOOL();
  TTempDir dir;
  // Three bytes are no whole block: nothing is deciphered, and the last byte 1 strips two.
  dir.Put("short", std::string("ab\x01", 3));
  ASSERT_EQ(RunPack(dir, {"decrypt", "--key", "k", dir.Name("short"), dir.Name("out")}).Exit, 0);
  EXPECT_EQ(dir.Get("out"), "a");
  // A weak key leaves the body as it is, with a warning.
  dir.Put("body", Pattern(16));
  // The same key makes encrypt fail, as the next test shows. Here all 16 bytes come back, so the
  // padding isn't stripped either.
  const auto weak = RunPack(dir, {"decrypt", "--key", "weak50582", dir.Name("body"), dir.Name("out")});
  EXPECT_EQ(weak.Exit, 0);
  EXPECT_NE(weak.Err.find("weak"), std::string::npos);
  EXPECT_EQ(dir.Get("out"), Pattern(16));
}

TEST(PackEncrypt, FailuresAreOneLineWithExit1) {
  REQUIRE_PACK_TOOL();
  TTempDir dir;
  dir.Put("in", Pattern(20));
  dir.Put("toolong", std::string(3, '\x7F'));  // the last byte counts 128 padding bytes in 3
  const std::vector<std::vector<std::string>> cases = {
      {"decrypt", "--key", "k", dir.Name("missing"), dir.Name("out")},
      {"decrypt", "--key", "k", dir.Name("toolong"), dir.Name("out")},
      {"decrypt", "--key-hex", "", dir.Name("in"), dir.Name("out")},
      {"encrypt", "--key", "weak50582", dir.Name("in"), dir.Name("out")},
      {"encrypt", "--key", std::string(256, 'x'), dir.Name("in"), dir.Name("out")},
      {"encrypt", "--key", "k", dir.Name("in"), dir.Name("no/such/dir/out")},
  };
  for (const auto& args : cases) {
    // Shortens the key to 10 characters so that the one of 256 doesn't flood the trace. The
    // indexes require every case to have at least four arguments.
    SCOPED_TRACE(args[0] + " " + args[2].substr(0, 10) + " " + args[3]);
    const auto r = RunPack(dir, args);
    EXPECT_EQ(r.Exit, 1);
    EXPECT_TRUE(OneLine(r.Err)) << r.Err;
  }
}

TEST(PackEncrypt, BadUsageExits2WithUsage) {
  REQUIRE_PACK_TOOL();
  TTempDir dir;
  dir.Put("in", "x");
  const std::vector<std::vector<std::string>> cases = {
      {"encrypt", dir.Name("in"), dir.Name("out")},                             // no key
      {"decrypt", "--key", "k", dir.Name("in")},                                // no OUT
      {"encrypt", "--key", "k", dir.Name("in"), dir.Name("out"), "extra"},      // one too many
      {"encrypt", "--key", "k", "--key-hex", "6B", dir.Name("in"), "out"},      // both keys
      {"encrypt", "--key", "日本", dir.Name("in"), dir.Name("out")},            // no Windows-1250 form
      {"decrypt", "--key-hex", "123", dir.Name("in"), dir.Name("out")},         // odd digits
      {"decrypt", "--key", "k", "--loud", dir.Name("in"), dir.Name("out")},     // unknown option
      {"encrypt", "--key"},                                                     // no value
  };
  for (const auto& args : cases) {
    const auto r = RunPack(dir, args);
    // The number of arguments is printed to tell which case failed.
    EXPECT_EQ(r.Exit, 2) << args.size();
    EXPECT_NE(r.Err.find("usage: zaplata-pack " + args[0]), std::string::npos) << r.Err;
  }
  EXPECT_FALSE(dir.Exists("out"));
}

}  // namespace
