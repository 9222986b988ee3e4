// The restart index a compressed body may end with, after its bit stream:
// where the encoder began afresh (a new block, and no match reaching back
// before it), so that the pieces between can be decoded side by side. Other
// -lh5- readers, and ours decoding front to back, take it for the bytes after
// the last bit they need, which they ignore.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "container/CorruptFile.h"
#include "rtl/Streams.h"

namespace container {

// A point where the encoder began afresh.
struct TRestartPoint {
  uint64_t Bit = 0;     // bits of the bit stream before it
  uint32_t Offset = 0;  // unpacked bytes before it
  friend bool operator==(const TRestartPoint&, const TRestartPoint&) = default;
};

// The last eight bytes of a body that carries an index. Before them: the
// number of points (uint32), and before that the points in ascending order,
// each its unpacked offset (uint32), the byte of the bit stream it lies in
// (uint32) and the bit in that byte (one byte, 0 the most significant).
inline constexpr unsigned char RestartMark[8] = {'R', 'E', 'S', 'T', 'A', 'R', 'T', 'S'};

// A piece between two points unpacks to this many bytes at most, and takes
// at most twice as many bytes of the stream: whatever an index says, a
// reader's buffers stay within a few times this.
inline constexpr uint32_t MaxRestartPiece = 4u << 20;

// The bytes of the index of points, to follow the bit stream (padded to a
// whole byte); empty for no points. Never raises but std::bad_alloc.
std::string RestartTrailer(const std::vector<TRestartPoint>& points);

// What a body's index says, checked: its points, the unpacked size and the
// bytes of the bit stream before the index.
struct TRestartIndex {
  std::vector<TRestartPoint> Points;
  int64_t UnpackedSize = 0;
  int64_t StreamBytes = 0;
};

// Reads the index of the compressed body that lies in source from bodyStart
// (its size field) to bodyEnd, leaving source's position anywhere. False,
// with index untouched, for a body that carries none. Raises ECorruptFile
// "Compressed file is corrupt" for an index whose points are not ascending
// inside the stream and the unpacked size, or whose pieces unpack to more than
// MaxRestartPiece bytes or take more than twice that many bytes of the stream
// (bounds a valid stream meets with room to spare); and what source raises.
bool ReadRestartIndex(rtl::TStream& source, int64_t bodyStart, int64_t bodyEnd, TRestartIndex& index);

}  // namespace container
