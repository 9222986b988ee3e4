// The encoder's speed and size under several option sets, on one file held in
// memory: for each set the stream's size and the best of RUNS timings of the
// encoding alone (no file input or output).
//
//   lh5-curve FILE RUNS SET...   SET: comma-separated key=value of threads,
//                                passes, chain, nice, segment, block (missing keys
//                                keep the defaults), or "default"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "pack/Lh5Encoder.h"

namespace {

bool Parse(const std::string& set, pack::TLh5Options& o) {
  if (set == "default") return true;
  std::stringstream items(set);
  for (std::string item; std::getline(items, item, ',');) {
    const size_t eq = item.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = item.substr(0, eq);
    const auto value = static_cast<uint32_t>(std::strtoul(item.c_str() + eq + 1, nullptr, 10));
    if (key == "threads") o.Threads = value;
    else if (key == "passes") o.Passes = value;
    else if (key == "chain") o.MaxChain = value;
    else if (key == "nice") o.NiceLength = value;
    else if (key == "segment") o.SegmentSize = value;
    else if (key == "block") o.MaxBlockSymbols = value;
    else return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: lh5-curve FILE RUNS SET...\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && !in) {
    std::fprintf(stderr, "lh5-curve: cannot read %s\n", argv[1]);
    return 1;
  }
  const int runs = std::max(1, std::atoi(argv[2]));
  for (int a = 3; a < argc; ++a) {
    pack::TLh5Options options;
    if (!Parse(argv[a], options)) {
      std::fprintf(stderr, "lh5-curve: bad option set %s\n", argv[a]);
      return 2;
    }
    double best = 1e30, worst = 0;
    size_t size = 0;
    for (int r = 0; r < runs; ++r) {
      const auto start = std::chrono::steady_clock::now();
      size = pack::EncodeLh5(data.data(), data.size(), options).size();
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      best = std::min(best, s), worst = std::max(worst, s);
    }
    std::printf("%-44s %12zu %8.3f %8.3f %8.1f\n", argv[a], size + 4, best, worst, data.size() / best / 1e6);
  }
  return 0;
}
