#include "pack/KeptBuffers.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace pack::build;

constexpr size_t MiB = 1 << 20;
constexpr char Mark[] = "left by the last job";

// Whether a buffer taken now holds the mark a released one was given: a kept
// buffer keeps its bytes, a new one comes zeroed from the system (at these
// sizes the allocator always maps fresh pages).
bool Reused(size_t size) {
  const TBuffer buffer = TakeBuffer(size);
  return std::memcmp(buffer.get(), Mark, sizeof Mark) == 0;
}

void Leave(size_t size) {
  const TBuffer buffer = TakeBuffer(size);
  std::memcpy(buffer.get(), Mark, sizeof Mark);
}

TEST(KeptBuffers, ALargeBufferGoesToTheNextJobThatFitsInItOnlyWhileBuffersAreKept) {
  struct TCase {
    const char* what;
    bool keep;
    size_t left, between, taken;  // between: a buffer taken (and freed) in between, 0 for none
    bool reused;
  } cases[] = {
      {"kept for a smaller one", true, 48 * MiB, 0, 40 * MiB, true},
      {"kept for one a little larger", true, 48 * MiB + 1, 0, 48 * MiB + 100000, true},
      {"freed when one that does not fit is taken", true, 48 * MiB, 200 * MiB, 40 * MiB, false},
      {"freed when not kept", false, 48 * MiB, 0, 40 * MiB, false},
      {"small ones are not kept", true, 1 * MiB, 0, 1 * MiB, false},
  };
  for (const auto& c : cases) {
    KeepBuffers(c.keep);
    Leave(c.left);
    if (c.between) TakeBuffer(c.between);
    if (c.left < 32 * MiB) {
      // Too small to be kept: a small buffer may come back from the heap as
      // it was, so only that none is kept is checked (a large one after it is fresh).
      EXPECT_FALSE(Reused(40 * MiB)) << c.what;
    } else {
      EXPECT_EQ(Reused(c.taken), c.reused) << c.what;
    }
    KeepBuffers(false);
  }
}

TEST(KeptBuffers, DroppedBuffersAreNotHandedOut) {
  KeepBuffers(true);
  Leave(48 * MiB);
  DropKeptBuffers();
  EXPECT_FALSE(Reused(40 * MiB));
  KeepBuffers(false);
}

}  // namespace
