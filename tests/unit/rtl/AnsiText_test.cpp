/*
 * Compares Windows-1250 texts without regard to case and converts bytes between that code page and
 * UTF-8. The source literals are UTF-8, so W turns the accented ones into single-byte text before
 * they reach AnsiCompareText. Plain ASCII literals are the same bytes in both encodings and can go
 * in directly.
 */
#include "rtl/AnsiText.h"

#include <gtest/gtest.h>

#include "host/Win1250.h"

using rtl::AnsiCompareText;

namespace {
std::string W(const char* utf8) {
  std::string out;
  size_t bad;
  EXPECT_TRUE(host::Utf8ToWin1250(utf8, out, bad)) << utf8;
  return out;
}
}  // namespace

TEST(AnsiCompareText, IgnoresCaseOfCzechLetters) {
  const char* pairs[][2] = {{"head", "HEAD"},         {"příliš", "PŘÍLIŠ"}, {"žluťoučký kůň", "ŽLUŤOUČKÝ KŮŇ"},
                            {"ďábelské ódy", "ĎÁBELSKÉ ÓDY"}, {"Łódź", "łÓDŹ"}, {"ěščřžýáíéúů", "ĚŠČŘŽÝÁÍÉÚŮ"}};
  for (const auto& p : pairs) EXPECT_EQ(AnsiCompareText(W(p[0]), W(p[1])), 0) << p[0];
}

TEST(AnsiCompareText, OrdersDistinctNamesConsistently) {
  EXPECT_LT(AnsiCompareText("DATA", "head"), 0);
  EXPECT_GT(AnsiCompareText("head", "DATA"), 0);
  EXPECT_LT(AnsiCompareText("HEA", "HEAD"), 0);
  EXPECT_NE(AnsiCompareText(W("č"), W("c")), 0);
}

TEST(Win1250, RoundTripsEveryAssignedByteThroughUtf8) {
  // The loop takes in the byte values that Windows-1250 leaves unassigned, so these must survive
  // the trip too.
  for (unsigned b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    std::string back;
    size_t bad = 0;
    ASSERT_TRUE(host::Utf8ToWin1250(host::Win1250ToUtf8(one), back, bad)) << b;
    EXPECT_EQ(back, one) << b;
  }
  std::string out;
  size_t bad = 0;
  EXPECT_FALSE(host::Utf8ToWin1250("ok \xE2\x98\x83", out, bad));  // a snowman has no Windows-1250 form
  // The three bytes of "ok " convert, so the failure is reported at offset 3.
  EXPECT_EQ(bad, 3u);
  EXPECT_EQ(host::Win1250ToUtf8(W("Soubor je poškozen.")), "Soubor je poškozen.");
}
