// The -lh5- decoder of a compressed container body: into a memory stream, into
// any stream as it is decoded, or pulled through a stream of its own. Each
// decompression owns all its state, so several may run side by side.
#pragma once

#include <cstdint>
#include <memory>

#include "container/CorruptFile.h"
#include "rtl/Streams.h"

namespace container {

// Reads the compressed form from source's position to its end (a 32-bit
// unpacked size, then the bit stream) and appends the unpacked bytes to target
// at its position, reserving room ahead as far as the size is plausible.
// Raises ECorruptFile "Compressed file is corrupt" for a stream no encoder
// produces (incomplete or over-full code tables, runs past an alphabet, a bit
// stream that ends before the output is complete) and lets the memory streams'
// errors pass.
void DecompressStream(rtl::TMemoryStream& source, rtl::TMemoryStream& target);

// Reads the compressed body from source's position to its end and writes the
// unpacked bytes to target at its position, in batches of whole 8192-byte
// chunks (the last one shorter). Raises ECorruptFile "Compressed file is
// corrupt" as DecompressStream does, after writing the chunks completed before
// the fault; target's errors pass.
void DecompressToStream(rtl::TMemoryStream& source, rtl::TStream& target);

// One piece of a body whose encoder restarted at the piece's ends: at its
// first bit it begins a block, no match in it reaches before its first byte
// and, unless it is the last, its last block ends at EndBit.
struct TPieceBounds {
  unsigned FirstBit = 0;  // of the piece's first byte, 0..7
  uint64_t EndBit = 0;    // bits from the piece's first byte to its end
  size_t Size = 0;        // bytes it unpacks to
  bool Last = false;      // the stream's last piece: decoded as far as Size needs
};

// Room a piece's output needs beyond its size: its last match may run past.
inline constexpr size_t PieceSlack = 256 + 16;

// Decodes the piece whose bytes begin at data (count of them: to the piece's
// end, or for the last piece to the body's end) into out, which has Size +
// PieceSlack bytes of room. Produces what DecompressStream gives for those
// bytes of the whole body. Raises ECorruptFile "Compressed file is corrupt"
// for damage as DecompressStream does, and when a match reaches before the
// piece or the piece does not end exactly at EndBit after Size bytes.
void DecompressPiece(const uint8_t* data, size_t count, const TPieceBounds& piece, uint8_t* out);

// How much of a declared unpacked size is worth reserving ahead for a bit
// stream of compressedSize bytes: all of it unless it is far more than such a
// stream plausibly gives (a valid one can still give more; it then grows).
// 0 for a size of 0 or less. Never raises.
int64_t ReservableUnpackedSize(int64_t declared, int64_t compressedSize);

// The unpacked bytes of a compressed body, decoded as they are read. Memory
// stays at the dictionary and two fixed buffers whatever the unpacked size.
// The stream is read front to back only: it can skip forward, not go back.
class TDecompressionStream : public rtl::TStream {
 public:
  // Takes the body from source's position to its end: the 4-byte unpacked size
  // now (bytes missing from it count as 0), the bit stream as it is needed.
  // A memory source is read where it lies, any other from its position on;
  // source must outlive this stream and not change while it is read. Raises
  // what source's reads raise.
  explicit TDecompressionStream(rtl::TStream& source);
  ~TDecompressionStream() override;

  // Copies the next unpacked bytes, up to count; fewer only at the end.
  // Raises ECorruptFile "Compressed file is corrupt" where DecompressStream
  // would: the bytes before the fault (the whole 8192-byte chunks it would have
  // written) are read first; the call that reaches the fault leaves those of
  // its bytes in buffer and Position after them. Source errors pass.
  int64_t Read(void* buffer, int64_t count) override;
  // Writes the next unpacked bytes, up to count (fewer only at the end), to
  // target at its position straight from the decoder's buffer; returns how many.
  // Raises as Read does (the bytes before the fault are written first) and
  // what target's checked writes raise.
  int64_t CopyTo(rtl::TStream& target, int64_t count);
  // Refused: raises EStreamError.
  int64_t Write(const void* buffer, int64_t count) override;
  // Reports the position, or moves it forward by decoding and dropping the
  // bytes between (not past the end); returns the new position. Raises
  // EStreamError for a move back, and what Read raises.
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;
  // The unpacked size the body declares; 0 when it declares 0 or less.
  int64_t Size() override { return size_; }
  // Refused: raises EStreamError.
  void SetSize(int64_t newSize) override;

 private:
  struct TState;
  // Hands the next count bytes to buffer, else to target, else drops them.
  int64_t Take(uint8_t* buffer, rtl::TStream* target, int64_t count);

  std::unique_ptr<TState> state_;
  int64_t size_ = 0;
  int64_t position_ = 0;
};

}  // namespace container
