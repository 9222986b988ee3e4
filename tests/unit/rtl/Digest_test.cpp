/*
 * Checks that the digest depends on the bytes alone and not on how they are split over Update
 * calls, and that Reset returns a digester to its starting state.
 */
#include "rtl/Digest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Reference values from xxhsum -H2 (XXH128) of the same bytes.
TEST(Digest, KnownValuesAndPiecewiseUpdatesAgree) {
  EXPECT_EQ(rtl::DigestText(rtl::DigestOf("", 0)), "99aa06d3014798d86001c324468d497f");
  const std::string text = "The quick brown fox jumps over the lazy dog";
  const rtl::TDigest whole = rtl::DigestOf(text.data(), text.size());
  // The text has 43 bytes; cuts at 0 and 43 make one of the two updates empty, which must leave
  // the result alone.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{17}, text.size()}) {
    rtl::TDigester digester;
    digester.Update(text.data(), cut);
    digester.Update(text.data() + cut, text.size() - cut);
    EXPECT_EQ(digester.Digest(), whole) << "cut at " << cut;
  }
  rtl::TDigester digester;
  digester.Update("x", 1);
  digester.Reset();
  EXPECT_EQ(digester.Digest(), rtl::DigestOf("", 0));
  EXPECT_NE(rtl::DigestOf("a", 1), rtl::DigestOf("b", 1));
}

}  // namespace
