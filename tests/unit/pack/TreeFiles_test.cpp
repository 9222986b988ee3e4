#include "pack/TreeFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "pack/BuildError.h"
#include "unit/TempDir.h"

namespace {

using namespace pack::build;

// A file of distinct bytes read whole, small (one read) and large (in pieces
// on several threads, the last one short): the bytes arrive where they belong,
// and a file that is longer or shorter than the size it was listed with is
// refused, as one that changed since.
TEST(TreeFiles, ReadIntoGivesTheWholeFileAndRefusesOneOfAnotherSize) {
  testing_support::TTempDir dir;
  for (const int64_t size : {int64_t{1000}, int64_t{(40 << 20) + 12345}}) {
    SCOPED_TRACE(size);
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    uint32_t x = 7;
    for (auto& b : bytes) x = x * 1103515245u + 12345u, b = static_cast<unsigned char>(x >> 23);
    const auto path = dir.Path("f" + std::to_string(size));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), size);

    std::unique_ptr<unsigned char[]> read(new unsigned char[static_cast<size_t>(size) + 1]);
    ReadInto({"f", "f", path, size}, read.get());
    EXPECT_EQ(0, std::memcmp(read.get(), bytes.data(), bytes.size()));
    EXPECT_THROW(ReadInto({"f", "f", path, size - 1}, read.get()), pack::EBuildError);
    EXPECT_THROW(ReadInto({"f", "f", path, size + 1}, read.get()), pack::EBuildError);
  }
}

}  // namespace
