/*
 * Encodes and decodes a string stored as a 16-bit little-endian length followed by that many
 * bytes. The first test feeds hand-made bytes to the reader and checks both the text and the
 * stream position. The second checks the writer and then passes its output back through the
 * reader.
 */
#include "rtl/CountedString.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "rtl/Exception.h"
#include "rtl/LittleEndian.h"

namespace {

TEST(ReadCountedString, TakesTheUnsignedLengthAndExactlyThatManyBytes) {
  struct {
    const char* Name;
    std::string Bytes;
    // No value means the stream ended inside the length or the text, which differs from the empty
    // text of length 0.
    std::optional<std::string> Text;
    // A failed read still uses up what was there: with length 5 and three bytes of text, the
    // position ends at 5, the end of the stream.
    int64_t Position;
  } const cases[] = {
      {"empty", std::string("\0\0rest", 6), "", 2},
      {"zero byte kept", std::string("\3\0a\0b", 5), std::string("a\0b", 3), 5},
      {"32768 is not negative", std::string("\0\x80", 2) + std::string(32768, 'x'), std::string(32768, 'x'), 32770},
      {"65535", std::string("\xFF\xFF", 2) + std::string(65535, 'y') + "z", std::string(65535, 'y'), 65537},
      {"cut short", std::string("\5\0abc", 5), std::nullopt, 5},
      {"half a length", std::string("\5", 1), std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    rtl::TMemoryStream stream;
    stream.WriteBuffer(c.Bytes.data(), static_cast<int64_t>(c.Bytes.size()));
    stream.SetPosition(0);
    EXPECT_EQ(rtl::ReadCountedString(stream), c.Text);
    EXPECT_EQ(stream.Position(), c.Position);
  }
}

TEST(CountedString, IsTheUnsignedLengthThenTheBytesUpTo65535) {
  EXPECT_EQ(rtl::CountedString(""), std::string("\0\0", 2));
  EXPECT_EQ(rtl::CountedString(std::string("a\0b", 3)), std::string("\3\0a\0b", 5));
  const std::string longest = rtl::CountedString(std::string(65535, 'x'));
  EXPECT_EQ(longest.size(), 65537u);
  EXPECT_EQ(rtl::LoadLE16(longest.data()), 65535);
  // 65536 does not fit in the two length bytes, so the writer raises instead of storing a wrapped
  // length of 0.
  EXPECT_THROW(rtl::CountedString(std::string(65536, 'x')), rtl::Exception);

  // What is written reads back as it was.
  rtl::TMemoryStream stream;
  const std::string bytes = rtl::CountedString("\x8a\xe8\xf8");
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  EXPECT_EQ(rtl::ReadCountedString(stream), "\x8a\xe8\xf8");
}

}  // namespace
