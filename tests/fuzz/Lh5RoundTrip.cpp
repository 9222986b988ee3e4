// Differential check of the two directions of the -lh5- method: whatever the
// data and the encoder's options, DecompressStream must give back exactly the
// bytes CompressStream was given. The first input byte picks the options (block
// size, search depth, parse passes, segments) and how the rest becomes the
// data: as it stands, repeated (long matches and far distances), or as runs of
// bytes (long runs and many blocks).
#include <algorithm>
#include <string>

#include "container/Decompress.h"
#include "pack/Lh5Encoder.h"
#include "rtl/LittleEndian.h"
#include "FuzzSupport.h"

namespace {

// Data beyond this is cut: it takes the same paths, only more slowly.
constexpr size_t MaxData = 70000;

std::string Repeated(const std::string& piece, size_t times) {
  std::string data;
  while (!piece.empty() && times-- > 0 && data.size() < MaxData) data += piece;
  return data.substr(0, MaxData);
}

// Pairs of (count, byte), each giving count + 1 copies of byte.
std::string Runs(const std::string& pairs) {
  std::string data;
  for (size_t i = 0; i + 1 < pairs.size() && data.size() < MaxData; i += 2)
    data.append(static_cast<unsigned char>(pairs[i]) * 16u + 1, pairs[i + 1]);
  return data.substr(0, MaxData);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  static const uint32_t BlockSizes[] = {65535, 1, 300, 65536};
  static const uint32_t Chains[] = {256, 1, 8, 32};
  pack::TLh5Options options;
  options.MaxBlockSymbols = BlockSizes[bytes[0] & 3];
  options.MaxChain = Chains[bytes[0] >> 2 & 3];
  options.Threads = 1;
  switch (bytes[0] >> 6) {
    case 1:
      options.Passes = 0;
      break;
    case 2:  // many segments, encoded side by side
      options.NiceLength = 3, options.SegmentSize = 777, options.Threads = 2;
      break;
    case 3:
      options.Passes = 3, options.NiceLength = 256;
      break;
  }
  const std::string rest(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  std::string data;
  switch (bytes[0] >> 4 & 3) {
    case 1:
      data = rest.empty() ? rest : Repeated(rest.substr(1), static_cast<unsigned char>(rest[0]) + 1u);
      break;
    case 2:
      data = Runs(rest);
      break;
    default:
      data = rest;
      break;
  }

  rtl::TMemoryStream source, body, unpacked;
  fuzz::Fill(source, data);
  pack::CompressStream(source, body, options);
  FUZZ_CHECK(body.Size() >= 4 && rtl::LoadLE32(body.Memory()) == data.size());
  body.SetPosition(0);
  container::DecompressStream(body, unpacked);
  FUZZ_CHECK(fuzz::Contents(unpacked) == data);
  return 0;
}
