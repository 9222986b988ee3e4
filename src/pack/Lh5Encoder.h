// The -lh5- encoder: LZ77 over the 8192-byte window, parsed by price with the
// statistics of the block being built (a lazy parse gives the first prices,
// then each pass re-parses every block with the counts the last one produced),
// blocks cut where that costs least, and static Huffman codes with all three
// tables sent; a block its codes would not shrink goes out as plain 8-bit
// literals. The input is encoded in fixed segments that threads work on
// side by side; the output does not depend on the thread count. Produces what
// DecompressStream reads and what LHA archivers extract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "container/RestartIndex.h"
#include "rtl/Streams.h"

namespace pack {

struct TLh5Options {
  // Symbols per block, 1..65536. LHA decoders other than ours read a block
  // size field of 0 as an empty block, so by default blocks stop one short.
  uint32_t MaxBlockSymbols = 65535;
  // Candidates the match finder tries per position; more is smaller and slower.
  uint32_t MaxChain = 32;
  // A match this long (3..256) is taken as found, without looking further.
  // The positions inside it are not searched, so the parse cannot cut such a
  // match where a cheaper path would: shorter is faster and larger.
  uint32_t NiceLength = 256;
  // Parses by price after the first, lazy one (0 keeps the lazy parse), at
  // most. None is made where the lazy parse saves under 2 % (data already
  // compressed), and a further one only where the last saved at least 1/3000.
  uint32_t Passes = 3;
  // Input bytes per segment; blocks and matches do not cross a segment's end.
  uint32_t SegmentSize = 256 * 1024;
  // Threads encoding segments at the same time; 0 takes one per core (at most 8).
  uint32_t Threads = 0;
  // The input's size when it is known beforehand (0: not known). A segment in
  // work takes about 24 times its size in memory, so a small input gets fewer
  // threads and the encoder's memory stays below the input's size.
  uint64_t InputSize = 0;
  // Input bytes between points where the encoder begins afresh (0: none),
  // rounded up to whole segments: there a new block begins and no match
  // reaches back, so a reader may decode the pieces between side by side.
  // The stream stays one plain -lh5- stream.
  uint32_t RestartEvery = 0;
};

// Takes the input in pieces of any size and hands the bit stream on as it is
// produced, in order; works on Threads segments at a time, and holds a few
// more per thread, waiting for a thread or to be written out.
class TLh5Encoder {
 public:
  using TSink = std::function<void(const uint8_t* bytes, size_t count)>;

  TLh5Encoder(TSink sink, const TLh5Options& options = {});
  // Waits for segments still being encoded and drops their output.
  ~TLh5Encoder();
  TLh5Encoder(const TLh5Encoder&) = delete;
  TLh5Encoder& operator=(const TLh5Encoder&) = delete;

  // Adds bytes to the input. Raises what the sink raises, and std::bad_alloc.
  void Write(const void* data, size_t count);
  // Encodes what is left, pads the stream with zero bits to a whole byte and
  // hands out the rest. Raises as Write does.
  void Finish();
  // After Finish: the points where the encoder began afresh, in order.
  const std::vector<container::TRestartPoint>& Restarts() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

// The bit stream for size bytes at data, without the size field, padded with
// zero bits to whole bytes; empty input gives an empty stream.
std::vector<uint8_t> EncodeLh5(const uint8_t* data, size_t size, const TLh5Options& options = {});

// Reads source from its position to its end and writes the compressed body
// (the 32-bit unpacked size, then the bit stream) at target's position. Raises
// rtl::EStreamError when the source holds more than 2^31 - 1 bytes, and what
// target's writes raise.
void CompressStream(rtl::TStream& source, rtl::TStream& target, const TLh5Options& options = {});

}  // namespace pack
